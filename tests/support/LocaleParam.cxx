/*
 * Sets the message language in the global configuration: EnglishTexts puts English at level 50,
 * and LocaleParam lays its value over that at level 0, which its destructor clears.
 */
#include "tests/support/LocaleParam.h"

#include "lib1/loc/Localize.h"
#include "lib1/plat/Configuration.h"
#include "lib1/plat/StringParameter.h"

namespace testsupport {

LocaleParam::LocaleParam(const char* value)
{
  plat::Configuration::global().setParam("Locale", value, 0);
}

LocaleParam::~LocaleParam()
{
  loc::Localize::localeParam().unset(0, true);
}

void EnglishTexts::SetUp()
{
  loc::Localize::instance().initialise({});
  plat::Configuration::global().setParam("Locale", "en", 50);
}

}  // namespace testsupport
