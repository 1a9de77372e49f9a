/*
 * Assembles the product's texts from build constants, the display name and translated notices, and
 * keeps them in one shared Texts object that the getters read. buildProductTexts fills it in order
 * of dependence: version before name line, web site before notices address, all of these before
 * the plain about text, and the banner last. A rebuild replaces strings in place, so a pointer
 * from a getter must not be held across it.
 */
#include "libs/product/ProductTexts.h"

#include <cstdio>
#include <cstdlib>

#include "lib1/loc/Localize.h"
#include "lib1/os/AppInfo.h"
#include "lib1/plat/Configuration.h"
#include "lib1/plat/Logger_file.h"
#include "lib2/plat/XmlConfig.h"
#include "libs/product/ProductMessages.h"

#ifndef RIDO_BUILD_DATE
// Used when the build does not define a date itself.
#define RIDO_BUILD_DATE ""
#endif

namespace {

productMessages productTexts;

// Fixed values of the build. The notices live under a path per major and
// minor version, which are the first three characters of the version.
const char* const productVersion = "1.0.0 (r1)";
const char* const buildDate = RIDO_BUILD_DATE;
const char* const productWebSite = "https://www.calvant.example";
// The precision .3 cuts "1.0.0 (r1)" to "1.0", which works only while major and minor are single
// digits.
const char* const noticesFormat = "%s/legal/%.3s/third-party-notices";

struct Texts {
  plat::DString version;
  plat::DString nameLine;
  plat::DString webSite;
  plat::DString notices;
  plat::DString aboutMarkedUp;
  plat::DString aboutPlain;
  plat::DString banner;
};

// Built on first use, so that a text asked for during another unit's static
// initialisation exists; freed at exit.
Texts& texts()
{
  static Texts t;
  return t;
}

// An unchanged value is left alone, so pointers to it survive a rebuild. One without data is
// assigned even if the comparison finds it equal.
void setIfDifferent(plat::DString& value, const char* text)
{
  if (plat::strCompare(value.get(), text) == 0 && value.data)
    return;
  value = plat::DString("%s", text);
}

const char* tr(const char* key)
{
  // File and line are those of this helper, not of the code that asked for the text.
  return loc::translate(key, __FILE__, __LINE__, false);
}

}  // namespace

const char* ProductTexts::versionText()
{
  return texts().version.get();
}

const char* ProductTexts::nameLine()
{
  return texts().nameLine.get();
}

const char* ProductTexts::webSite()
{
  return texts().webSite.get();
}

const char* ProductTexts::noticesAddress()
{
  return texts().notices.get();
}

const char* ProductTexts::aboutMarkedUp()
{
  return texts().aboutMarkedUp.get();
}

const char* ProductTexts::aboutPlain()
{
  return texts().aboutPlain.get();
}

const char* ProductTexts::banner()
{
  return texts().banner.get();
}

void ProductTexts::formatNameLine(plat::DString& out, const char* displayName, const char* version,
                                  const char* date)
{
  // Cleared first because appendf adds to what is there; the arguments must therefore not point
  // into out.
  out = plat::DString();
  out.appendf("%s %s %s (%s)", displayName ? displayName : "", version ? version : "", "x64",
              date ? date : "");
  out.replaceAll("  ", " ");
}

void ProductTexts::formatBanner(plat::DString& out, const char* aboutText)
{
  out = plat::DString();
  out.append(aboutText ? aboutText : "");
  // These are the UTF-8 bytes of the three signs. They are replaced before wrapping, since "(TM)"
  // takes more columns than the sign it stands for.
  out.replaceAll("\xC2\xAE", "(R)");
  out.replaceAll("\xC2\xA9", "(C)");
  out.replaceAll("\xE2\x84\xA2", "(TM)");
  out.wordWrap(79, 0);
}

void buildProductTexts()
{
  Texts& t = texts();
  setIfDifferent(t.version, productVersion);
  // The display name is fetched on each build, so the name line follows the current language along
  // with the notices.
  ProductTexts::formatNameLine(t.nameLine, os::AppInfo::displayName(), t.version.get(), buildDate);

  setIfDifferent(t.webSite, productWebSite);
  t.notices = plat::DString(noticesFormat, t.webSite.get(), productVersion);

  t.aboutMarkedUp = plat::DString();
  t.aboutMarkedUp.appendf("%s\n\n%s\n\n%s\n\n%s", tr("product_copyright"), tr("product_trademarks"),
                          tr("product_patents"), tr("product_info_marked_up"));

  t.aboutPlain = plat::DString();
  t.aboutPlain.appendf("%s\n%s\n%s\n%s\n%s\n%s\n%s", t.nameLine.get(), tr("product_copyright"),
                       tr("product_trademarks"), tr("product_patents"), tr("product_further_info"),
                       tr("product_ack_intro"), t.notices.get());

  buildBanner();
}

// Uses the plain about text as last built, so it has to run after that text is complete.
void buildBanner()
{
  Texts& t = texts();
  ProductTexts::formatBanner(t.banner, t.aboutPlain.get());
  plat::Logger_file::setBanner(t.banner.get());
}

void printUsageAndExit(int mode, plat::Configuration* set)
{
  plat::Configuration& params = set ? *set : plat::Configuration::global();
  if (mode == 2) {
    printConfigXml(&params);
  } else {
    // Passed as an argument, not as the format, so a percent sign in the banner is printed
    // literally.
    std::printf("%s\n\n", ProductTexts::banner());
    params.printUsage(mode == 1, true);
  }
  std::fflush(stdout);
  std::exit(1);
}

void printConfigXml(plat::Configuration* set)
{
  char* xml = nullptr;
  plat::XmlConfig::write(set ? set : &plat::Configuration::global(), &xml, false);
  plat::String owned;
  // owned takes over the buffer that write returned, so it needs no separate release. If none was
  // returned, nothing is printed.
  owned.adopt(xml);
  std::fputs(owned.get() ? owned.get() : "", stdout);
}
