// The configuration store over parameter files.
//
// Preference files (priority 50) and policy files (priority 0) are read from
// a list fixed when the store is built, in this order:
//   50: <product>/config.d, <system>/config.d, <user>/config.d
//    0: <product>/policy.d, <system>/policy.d
// where <product> is the directory of the running executable followed by the
// application's path component (left out when that directory is unknown),
// <system> the system configuration directory and <user> the user directory
// of os::AppInfo. Each directory contributes "common", then "common.custom"
// (only the product and system "config.d"), then the file named after the
// application. Later files of a priority override earlier ones; a missing
// file is skipped. Run-time changes go to os::AppInfo::userConfigFile.

#ifndef LIB2_KZUTIL_CONFIGSTOREFILE_H
#define LIB2_KZUTIL_CONFIGSTOREFILE_H

#include <map>
#include <vector>

#include "lib1/plat/String.h"
#include "lib2/kzutil/ConfigStore.h"

namespace kzutil {

class ConfigStoreFile : public ConfigStore {
public:
  // Builds the file list from the application's directories as they are
  // now and becomes ConfigStore::instance.
  ConfigStoreFile();
  ~ConfigStoreFile() override;

  // Appends the directory's files to the list of the priority.
  void addDir(int priority, const char* directory, bool withCustom);

  // A file that exists but cannot be read, or holds a malformed line, stops
  // the load with "Error reading %s: %s"; what was read before stays set.
  void load(int priority, plat::Configuration* set) override;
  void saveChanged(plat::Configuration* set, plat::Configuration* reference) override;
  void saveParam(plat::ConfigParameter* param) override;
  void removeParam(plat::ConfigParameter* param) override;

  // Priority to paths, in reading order.
  std::map<int, std::vector<plat::String> > paths;
};

}  // namespace kzutil

#endif
