/*
 * Turns the application's directories into a list of file paths for each priority and reads those
 * files into a configuration. The constructor fills paths through addDir and load walks one list
 * in the same order, so the order of the addDir calls decides which file overrides which. Saving
 * and removing bypass paths and go to the user file, whose name is looked up anew on each call.
 */
#include "lib2/kzutil/ConfigStoreFile.h"

#include <cerrno>

#include "lib1/os/AppInfo.h"
#include "lib1/os/unix/Executable.h"
#include "lib1/plat/ConfigParameter.h"
#include "lib1/plat/Configuration.h"
#include "lib1/plat/DString.h"
#include "lib1/plat/Exception.h"
#include "lib1/plat/FileConfig.h"

namespace kzutil {

namespace {

// The user configuration file, as start-up has set it now.
const char* userConfigFile()
{
  const char* path = os::AppInfo::userConfigFile.get();
  PLAT_CHECK(path);
  return path;
}

}  // namespace

ConfigStoreFile::ConfigStoreFile()
{
  char* exeDir = nullptr;
  os::getExecutableDir(&exeDir, nullptr, false, false);
  plat::String ownDir;
  // Takes over the string that getExecutableDir allocated. A pointer still null means the
  // directory is unknown, and both product entries are skipped.
  ownDir.adopt(exeDir);
  if (!ownDir.isNull()) {
    plat::DString product("%s/%s", ownDir.get(), os::AppInfo::pathComponent());
    addDir(50, plat::DString("%s/config.d", product.get()).get(), true);
    addDir(0, plat::DString("%s/policy.d", product.get()).get(), false);
  }
  // A directory that start-up has not set is left out like an unknown
  // product directory: formatted as it stands it would name "(null)/..."
  // relative to whatever the current directory is.
  const char* system = os::AppInfo::systemConfigDir.get();
  const char* user = os::AppInfo::userDir.get();
  if (system)
    addDir(50, plat::DString("%s/config.d", system).get(), true);
  if (user)
    addDir(50, plat::DString("%s/config.d", user).get(), false);
  if (system)
    addDir(0, plat::DString("%s/policy.d", system).get(), false);
  // Set last, so a constructor that throws leaves the earlier instance in place.
  instance = this;
}

ConfigStoreFile::~ConfigStoreFile()
{
  // A store built later may have taken the pointer over; destroying the older one must not clear
  // it.
  if (instance == this)
    instance = nullptr;
}

void ConfigStoreFile::addDir(int priority, const char* directory, bool withCustom)
{
  // The list is created by the first directory of its priority. With "/d/config.d", withCustom and
  // an application named "app", it gains "/d/config.d/common", "/d/config.d/common.custom" and
  // "/d/config.d/app".
  std::vector<plat::String>& list = paths[priority];
  list.emplace_back(plat::DString("%s/common", directory).get());
  if (withCustom)
    list.emplace_back(plat::DString("%s/common.custom", directory).get());
  list.emplace_back(plat::DString("%s/%s", directory, os::AppInfo::app()).get());
}

void ConfigStoreFile::load(int priority, plat::Configuration* set)
{
  // find adds no empty list for an unknown priority, as indexing would; such a priority loads
  // nothing.
  auto list = paths.find(priority);
  if (list == paths.end())
    return;
  plat::Configuration& target = set ? *set : plat::Configuration::global();
  for (const plat::String& path : list->second) {
    try {
      plat::FileConfig::readFile(target, path.get(), priority);
    } catch (plat::SystemException& e) {
      // SystemException is caught ahead of the general Exception so that its error number can tell
      // a missing file from a real failure.
      if (e.error == ENOENT)
        continue;
      throw plat::ExceptionFmt("Error reading %s: %s", path.get(), e.text);
    } catch (plat::Exception& e) {
      throw plat::ExceptionFmt("Error reading %s: %s", path.get(), e.text);
    }
  }
}

void ConfigStoreFile::saveChanged(plat::Configuration* set, plat::Configuration* reference)
{
  // Unlike load, this needs both pointers to be non-null, as it dereferences them.
  plat::FileConfig::saveChanged(*set, userConfigFile(), *reference);
}

void ConfigStoreFile::saveParam(plat::ConfigParameter* param)
{
  plat::String text;
  text.adopt(param->getActiveText());
  plat::FileConfig::setKey(userConfigFile(), param->name, text.get(), false);
}

void ConfigStoreFile::removeParam(plat::ConfigParameter* param)
{
  plat::FileConfig::removeKey(userConfigFile(), param->name, false);
}

}  // namespace kzutil
