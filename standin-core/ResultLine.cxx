#include "standin-core/ResultLine.h"

void printResultLine(FILE* out, const std::string& line)
{
  for (const char* p = line.c_str(); *p; p++) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c < 0x20 || c == 0x7f)
      std::fprintf(out, "\\x%02x", c);
    else
      std::fputc(c, out);
  }
  std::fprintf(out, "\n");
  std::fflush(out);
}
