/*
 * Stores the application's names in file-level strings and picks the one to show to users. setApp
 * and set fill them, and the getters hand out pointers into them rather than copies. displayName
 * prefers the translated key to the plain text, and displayNameWithoutMark filters its result into
 * a buffer of its own.
 */
#include "lib1/os/AppInfo.h"

#include "lib1/loc/Localize.h"
#include "lib1/plat/DString.h"
#include "lib1/plat/Exception.h"

namespace os {

namespace {

plat::String appName;
plat::String companyName;
plat::String pathWord;
const char* displayKey = nullptr;
plat::String displayText;
plat::DString displayBuffer;

// Replaces `value` by a copy of `text` unless they are already equal, so that
// a pointer handed out earlier stays valid when nothing changes.
void assignIfDifferent(plat::String& value, const char* text)
{
  if (plat::strCompare(value.get(), text) != 0)
    value = text;
}

}  // namespace

plat::String AppInfo::systemConfigDir;
plat::String AppInfo::userDir;
plat::String AppInfo::userConfigDir;
plat::String AppInfo::userConfigFile;

const char* AppInfo::app()
{
  const char* app = appName.get();
  PLAT_ASSERT(app);
  return app;
}

const char* AppInfo::company()
{
  const char* company = companyName.get();
  PLAT_ASSERT(company);
  return company;
}

const char* AppInfo::pathComponent()
{
  const char* pathComponent = pathWord.get();
  PLAT_ASSERT(pathComponent);
  return pathComponent;
}

void AppInfo::setApp(const char* a)
{
  PLAT_ASSERT(a);
  assignIfDifferent(appName, a);
}

void AppInfo::set(const char* app, const char* company, const char* pathComponent,
                  const char* displayNameKey, const char* displayName)
{
  // A null app ends in the assertion of setApp, before any other value has changed.
  setApp(app);
  assignIfDifferent(companyName, company);
  assignIfDifferent(pathWord, pathComponent);
  displayKey = displayNameKey;
  assignIfDifferent(displayText, displayName);
}

const char* AppInfo::displayName()
{
  if (displayKey)
    return loc::translate(displayKey, __FILE__, __LINE__, false);
  if (displayText.get())
    return displayText.get();
  // Read directly rather than through app(), so an unset name gives null instead of a fatal
  // assertion.
  return appName.get();
}

const char* AppInfo::displayNameWithoutMark()
{
  displayBuffer = plat::DString();
  const char* name = displayName();
  // The two bytes are one character in UTF-8, so they are removed as a pair; dropping just one
  // would leave invalid text.
  if (name)
    displayBuffer.appendReplacing(name, "\xc2\xae", "");
  return displayBuffer.get();
}

}  // namespace os
