// Fuzz target for the parameter file reader: the text that preference and
// policy files, read at start-up of the privileged process, pass through.
//
// Each input is read as a parameter file into a set of every parameter kind;
// failures must be plat::Exception and nothing else. Besides, the value
// escapes must round-trip: escaping the input's text and reading it back as
// a line gives the text again whenever trimming cannot touch it.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lib1/plat/BinaryParameter.h"
#include "lib1/plat/BoolParameter.h"
#include "lib1/plat/Configuration.h"
#include "lib1/plat/DString.h"
#include "lib1/plat/EnumParameter.h"
#include "lib1/plat/Exception.h"
#include "lib1/plat/FileConfig.h"
#include "lib1/plat/IntParameter.h"
#include "lib1/plat/String.h"
#include "lib1/plat/StringParameter.h"
#include "lib1/rdr/MemInStream.h"

namespace {

void check(bool ok, const char* what)
{
  if (!ok) {
    std::fprintf(stderr, "ParamFileFuzz: %s\n", what);
    std::abort();
  }
}

const char* const modes[] = {"off", "on", "auto", nullptr};

struct Params {
  plat::Configuration set{"Fuzz"};
  plat::BoolParameter flag{"Flag", "help", false, false, &set};
  plat::IntParameter number{"Number", "help", 5, false, &set, -10, 1000};
  plat::StringParameter text{"Text", "help", "", false, &set};
  plat::EnumParameter mode{"Mode", "help", "auto", modes, false, &set};
  plat::BinaryParameter blob{"Blob", "help", 0, nullptr, &set};
};

bool trimmable(char c)
{
  // White space that the escapes leave as it is.
  return c == ' ' || c == '\t' || c == '\v' || c == '\f';
}

void checkEscapeRoundTrip(const char* text)
{
  size_t len = std::strlen(text);
  if (len > 0 && (trimmable(text[0]) || trimmable(text[len - 1])))
    return;
  char* escaped = nullptr;
  plat::FileConfig::escape(&escaped, text);
  plat::String owned;
  owned.adopt(escaped);
  plat::DString line("x=%s", escaped);
  plat::FileConfig::unescapeLine(line.data);
  check(std::strncmp(line.get(), "x=", 2) == 0, "name lost");
  check(std::strcmp(line.get() + 2, text) == 0, "escaped value does not read back");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  static Params* params = new Params;
  for (plat::ConfigParameter* p = params->set.params; p; p = p->next) {
    p->unset(0, false);
    p->unset(50, false);
  }
  rdr::MemInStream in(data, static_cast<int>(size));
  try {
    plat::FileConfig::readParams(in, params->set, 50);
  } catch (plat::Exception&) {
    // Malformed files stop the read; that is the expected outcome.
  }

  std::string text(reinterpret_cast<const char*>(data), size);
  checkEscapeRoundTrip(text.c_str());
  return 0;
}
