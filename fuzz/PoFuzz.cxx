// Fuzz target for the translation file reader: the PO lines of a file in a
// translation directory, and the quoted strings within them.
//
// Besides running under the sanitizers, each input is checked against
// properties that must hold for any bytes; a broken one aborts.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lib1/loc/Localize.h"
#include "lib1/loc/PoFile.h"
#include "lib1/plat/DString.h"
#include "lib1/plat/Exception.h"
#include "lib1/plat/Utf8.h"
#include "lib1/rdr/MemInStream.h"

namespace {

void check(bool ok, const char* what)
{
  if (!ok) {
    std::fprintf(stderr, "PoFuzz: %s\n", what);
    std::abort();
  }
}

// The quoted form of bytes, every byte that is not plain printable text
// written as a three-digit octal escape.
std::string quote(const char* bytes)
{
  std::string q = "\"";
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes); *p; p++) {
    if (*p >= 0x20 && *p < 0x7f && *p != '"' && *p != '\\') {
      q += static_cast<char>(*p);
    } else {
      char esc[5];
      std::snprintf(esc, sizeof(esc), "\\%03o", *p);
      q += esc;
    }
  }
  return q + "\"";
}

void checkQuoted(const char* text)
{
  plat::DString decoded(0);
  try {
    loc::parseQuotedString(text, decoded);
  } catch (const plat::Exception& e) {
    check(e.text[0] != 0, "error without a text");
    return;
  }
  // What was decoded, quoted again, decodes to the same bytes.
  std::string again = quote(decoded.get());
  plat::DString redecoded(0);
  try {
    loc::parseQuotedString(again.c_str(), redecoded);
  } catch (const plat::Exception&) {
    check(false, "re-quoted string refused");
  }
  check(std::strcmp(decoded.get(), redecoded.get()) == 0, "quoting does not round-trip");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  if (size > 1 << 20)
    return 0;
  loc::Localize& catalogue = loc::Localize::instance();

  rdr::MemInStream in(data, static_cast<int>(size));
  try {
    loc::parsePoFile(in, "fuzz.po", "fz_FUZZ", catalogue);
  } catch (const plat::Exception&) {
    // Only a line longer than the limit ends the file early.
  }
  auto stored = catalogue.catalogue.find("fz_FUZZ");
  if (stored != catalogue.catalogue.end()) {
    for (const auto& entry : stored->second) {
      check(*entry.first.text != 0, "entry with an empty key");
      check(entry.first.owned && entry.second.owned, "file entry not copied");
      check(plat::isValidUtf8(entry.second.str), "stored text is not valid UTF-8");
    }
    // Each input starts from an empty locale.
    catalogue.catalogue.erase(stored);
  }

  // Every line of the input as a quoted string on its own.
  std::string text(reinterpret_cast<const char*>(data), size);
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos)
      end = text.size();
    std::string line = text.substr(start, end - start);
    checkQuoted(line.c_str());
    start = end + 1;
  }
  return 0;
}
