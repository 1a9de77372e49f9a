/*
 * Prints the hex cells of a line as it goes and the text once the line is full or the data ends.
 */
#include "lib1/rdr/HexDump.h"

#include <cstdio>

namespace rdr {

namespace {

void putText(const uint8_t* line, int n)
{
  for (int i = 0; i < n; i++)
    std::fputc(line[i] >= 32 && line[i] <= 126 ? line[i] : '.', stderr);
  std::fputc('\n', stderr);
}

}  // namespace

void hexDump(const char* prefix, const char* contPrefix, const uint8_t* data, int len)
{
  std::fputs(prefix, stderr);
  int col = 0;
  for (int i = 0; i < len; i++) {
    if (col == 0 && i > 0)
      std::fputs(contPrefix, stderr);
    std::fprintf(stderr, "%02x ", data[i]);
    col++;
    if (col % 4 == 0)
      std::fputc(' ', stderr);
    if (col == 16) {
      putText(data + i - 15, 16);
      col = 0;
    }
  }
  if (col != 0) {
    // Pads a short last line so that its text lines up: after 3 bytes, cells 4 to 16 are blank,
    // each fourth one wider by the group gap.
    for (int pos = col + 1; pos <= 16; pos++)
      std::fputs(pos % 4 == 0 ? "    " : "   ", stderr);
    putText(data + len - col, col);
  }
  std::fflush(stderr);
}

}  // namespace rdr
