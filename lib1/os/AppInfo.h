// The identity of the running application and the directories derived from
// it.
//
// Every value is null until application start-up sets it and is freed at
// process exit. The values are set while the process has one thread and only
// read afterwards, so nothing here is locked.

#ifndef LIB1_OS_APPINFO_H
#define LIB1_OS_APPINFO_H

#include "lib1/plat/String.h"

namespace os {

class AppInfo {
public:
  // Each is a fatal assertion while its value was never set.
  static const char* app();
  static const char* company();
  static const char* pathComponent();

  // Copies `a` (which must not be null) unless it equals the current name.
  static void setApp(const char* a);
  // setApp(app), then copies of the other texts where they differ (null
  // clears). The key is kept by pointer: it must outlive the process's use.
  static void set(const char* app, const char* company, const char* pathComponent,
                  const char* displayNameKey, const char* displayName);

  // The translation of the display-name key, else the display name, else the
  // application name (null when that is unset too).
  static const char* displayName();
  // displayName() without any registered-trademark sign; valid until the
  // next call.
  static const char* displayNameWithoutMark();

  // Set by application start-up and read directly: "/etc/<pathComponent>",
  // the expansion of "$HOME/.<pathComponent>", its "config.d", and the file
  // in it named after the application, which receives run-time changes of
  // the configuration.
  static plat::String systemConfigDir;
  static plat::String userDir;
  static plat::String userConfigDir;
  static plat::String userConfigFile;
};

}  // namespace os

#endif
