// The texts built from the product catalogue: the name line, the about texts
// in a plain and a marked-up form, and the banner that heads every log file.
//
// Application start-up builds them, and they are built again whenever the
// parameter Locale changes, so that they follow the language. The fixed
// values (version, build date, web site) are those of the build.

#ifndef LIBS_PRODUCT_PRODUCTTEXTS_H
#define LIBS_PRODUCT_PRODUCTTEXTS_H

#include "lib1/plat/DString.h"

namespace plat {
class Configuration;
}

class ProductTexts {
public:
  // Empty until the first build; each stays valid until the next build.
  static const char* versionText();
  static const char* nameLine();
  static const char* webSite();
  static const char* noticesAddress();
  static const char* aboutMarkedUp();
  static const char* aboutPlain();
  static const char* banner();

  // "<display name> <version> x64 (<date>)" with every pair of adjacent
  // spaces made one, so that an empty field leaves a single space.
  static void formatNameLine(plat::DString& out, const char* displayName, const char* version,
                             const char* buildDate);
  // The plain about text made printable for a log file: the registered,
  // copyright and trademark signs spelt out, wrapped at 79 columns.
  static void formatBanner(plat::DString& out, const char* aboutText);
};

// Builds every text above in the current language, then the banner.
void buildProductTexts();
// Builds the banner from the plain about text and gives it to the "file"
// log destination, which writes it at the top of every file it opens.
void buildBanner();

// The help callback of the command-line parser: mode 2 prints the set's XML
// form, any other mode the banner and the usage text (mode 1 with every
// parameter); then the process ends with status 1. A null set is "Global".
[[noreturn]] void printUsageAndExit(int mode, plat::Configuration* set);
// The set's XML form on standard output.
void printConfigXml(plat::Configuration* set);

#endif
