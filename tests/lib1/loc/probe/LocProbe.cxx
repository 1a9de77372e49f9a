// A program that the localisation tests start with an environment of their
// choosing: a process reads its environment's locale only once, so every
// such case needs a fresh process. It prints what the named step found.
//
//   LocProbe userlocale          "<list>|<OS locale>|<class>"
//   LocProbe processlocale       the process OS locale before and after the
//                                environment is consulted, and the list
//   LocProbe reload [directory]  the catalogue's lists and a few lookups

#include <cstdio>
#include <cstring>
#include <string>

#include "lib1/loc/Locale.h"
#include "lib1/loc/Localize.h"
#include "lib1/loc/TransMap.h"

namespace {

std::string joined(const loc::LocaleList& list, const char* sep)
{
  std::string out;
  for (const plat::String& s : list) {
    if (!out.empty())
      out += sep;
    out += s.get();
  }
  return out;
}

}  // namespace

int main(int argc, char** argv)
{
  if (argc < 2)
    return 2;
  std::string out;
  if (std::strcmp(argv[1], "userlocale") == 0) {
    loc::LocaleInfo info;
    loc::LocaleList list;
    loc::userLocale(info, list);
    out = joined(list, ",") + "|" + info.name.get() + "|" + std::to_string(info.charset);
  } else if (std::strcmp(argv[1], "processlocale") == 0) {
    out = loc::processLocale().name.get();
    loc::LocaleList list;
    loc::setProcessLocaleFromEnvironment(list);
    out += std::string("|") + loc::processLocale().name.get() + "|" + joined(list, ",");
  } else if (std::strcmp(argv[1], "reload") == 0) {
    loc::Localize& cat = loc::Localize::instance();
    cat.initialise({});
    if (argc > 2)
      cat.setDirectories({plat::String(argv[2])});
    out = joined(cat.locales, " ") + "|" + joined(loc::TransMap::process().locales, " ");
    out += std::string("|") + loc::translate("plat_usage_label", nullptr, 0, false);
    out += std::string("|") + loc::translate("plat_configuration_help_default", nullptr, 0, false);
    out += std::string("|") + loc::processLocale().name.get();
  } else {
    return 2;
  }
  std::fputs(out.c_str(), stdout);
  return 0;
}
