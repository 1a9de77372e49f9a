/*
 * Checks the process-wide application texts: reading an unset one is fatal, setting an equal one
 * keeps the stored pointer, and the display name is chosen from several sources. The values are
 * static, so they carry over from test to test.
 */
#include "lib1/os/AppInfo.h"

#include <gtest/gtest.h>

#include "lib1/loc/Localize.h"
#include "lib1/os/OsMessages.h"
#include "lib1/plat/StringParameter.h"

namespace {

TEST(AppInfoTest, ReadingUnsetValuesIsFatal)
{
  // These checks need values that nothing has set yet in this process, so they must run before the
  // tests that call set.
  EXPECT_DEATH(os::AppInfo::app(), "Assertion 'app' failed");
  EXPECT_DEATH(os::AppInfo::company(), "Assertion 'company' failed");
  EXPECT_DEATH(os::AppInfo::pathComponent(), "Assertion 'pathComponent' failed");
  EXPECT_DEATH(os::AppInfo::setApp(nullptr), "Assertion 'a' failed");
}

TEST(AppInfoTest, SetKeepsTextsThatDoNotChange)
{
  os::AppInfo::set("Rido", "Maker", "qel", nullptr, nullptr);
  EXPECT_STREQ(os::AppInfo::app(), "Rido");
  EXPECT_STREQ(os::AppInfo::company(), "Maker");
  EXPECT_STREQ(os::AppInfo::pathComponent(), "qel");
  const char* app = os::AppInfo::app();
  os::AppInfo::setApp("Rido");
  // Compares addresses: setting an equal text must leave pointers handed out earlier valid.
  EXPECT_EQ(os::AppInfo::app(), app);
  os::AppInfo::setApp("Rido-root");
  EXPECT_STREQ(os::AppInfo::app(), "Rido-root");

  // Null clears the optional texts.
  os::AppInfo::set("Rido", nullptr, "qel", nullptr, nullptr);
  EXPECT_DEATH(os::AppInfo::company(), "Assertion 'company' failed");
}

TEST(AppInfoTest, DisplayName)
{
  os::AppInfo::set("Rido", "Maker", "qel", nullptr, "Rido Server\xc2\xae");
  // The bytes c2 ae are the registered mark in UTF-8.
  EXPECT_STREQ(os::AppInfo::displayName(), "Rido Server\xc2\xae");
  EXPECT_STREQ(os::AppInfo::displayNameWithoutMark(), "Rido Server");

  os::AppInfo::set("Rido\xc2\xae-core\xc2\xae", "Maker", "qel", nullptr, nullptr);
  EXPECT_STREQ(os::AppInfo::displayName(), "Rido\xc2\xae-core\xc2\xae");
  // Without a display name the app text is used, and both marks go, the one in the middle as well
  // as the last.
  EXPECT_STREQ(os::AppInfo::displayNameWithoutMark(), "Rido-core");

  // A key wins over the display name and is translated.
  os::osMessages registered;
  loc::Localize::localeParam().setFromString("fr", 0);
  loc::Localize::instance().reload();
  os::AppInfo::set("Rido", "Maker", "qel", "os_websocket_connection_type", "Ignored");
  EXPECT_STREQ(os::AppInfo::displayName(), "WebSocket direct");
}

}  // namespace
