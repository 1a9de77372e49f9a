// Fuzz target for the reader of the XML form of a parameter set.
//
// Each input is read as a document into a set, which builds the parameters
// it describes; failures must be plat::Exception and nothing else. A set
// that was read is written out again, and that document must be readable.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "lib1/plat/Configuration.h"
#include "lib1/plat/Exception.h"
#include "lib2/plat/XmlConfig.h"

namespace {

// Writing does not escape line breaks and control characters, which the
// parser then normalises or refuses, so only readability of documents
// without them is checked.
bool plain(const std::string& doc)
{
  for (char c : doc) {
    if (static_cast<unsigned char>(c) < 0x20 && c != '\n')
      return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  std::string doc(reinterpret_cast<const char*>(data), size);
  plat::Configuration set("Fuzz");
  try {
    plat::XmlConfig::read(&set, doc.c_str(), nullptr);
  } catch (plat::Exception&) {
    return 0;
  }
  char* written = nullptr;
  plat::XmlConfig::write(&set, &written, true);
  std::string again(written);
  delete[] written;
  if (!plain(again))
    return 0;
  plat::Configuration copy("Copy");
  try {
    plat::XmlConfig::read(&copy, again.c_str(), nullptr);
  } catch (plat::Exception& e) {
    std::fprintf(stderr, "XmlConfigFuzz: written document unreadable: %s\n", e.text);
    std::abort();
  }
  return 0;
}
