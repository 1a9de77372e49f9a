#include "libs/product/AppInit.h"

#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "lib1/loc/Localize.h"
#include "lib1/os/AppInfo.h"
#include "lib1/os/Env.h"
#include "lib1/os/unix/Executable.h"
#include "lib1/os/unix/UserInfo.h"
#include "lib1/plat/Configuration.h"
#include "lib1/plat/DString.h"
#include "lib1/plat/Exception.h"
#include "lib1/plat/File.h"
#include "lib1/plat/Logger_file.h"
#include "lib1/plat/ParameterChangedCallback.h"
#include "lib1/plat/Path.h"
#include "lib1/plat/StringParameter.h"
#include "lib2/kzutil/ConfigStoreFile.h"
#include "libs/product/ProductMessages.h"
#include "libs/product/ProductTexts.h"

namespace {

productMessages productTexts;

const char* const maker = "Calvant";
const char* const pathComponent = "qel";
const char* const systemConfigDir = "/etc/qel";

// Keeps the product texts in the language that Locale chooses. It is told
// after the catalogue itself, which start-up registered first.
class VersionSetter : public plat::ParameterChangedCallback {
public:
  void parameterChanged(plat::ConfigParameter*, int) override { buildProductTexts(); }
};

std::unique_ptr<VersionSetter> versionSetter;
std::unique_ptr<kzutil::ConfigStoreFile> configStore;

void setIfDifferent(plat::String& value, const char* text)
{
  if (plat::strCompare(value.get(), text) != 0)
    value = text;
}

// The base name of the own executable without ".exe", the same for the
// whole process however often start-up runs.
const char* defaultAppName(const char* ownExe)
{
  static plat::String name;
  if (name.isNull())
    plat::pathBaseName(name, ownExe, ".exe");
  return name.get();
}

// The directory of translation files shipped with the product: the path
// component itself when it is absolute, else beside the own executable.
plat::String productDir()
{
  if (plat::pathIsAbsolute(pathComponent))
    return plat::String(pathComponent);
  char* dir = nullptr;
  os::getExecutableDir(&dir, nullptr, false, false);
  plat::String owned;
  owned.adopt(dir);
  const char* d = owned.get() ? owned.get() : "";
  if (!*d)
    return plat::String(plat::DString("/%s", pathComponent).get());
  if (plat::strEndsWith(d, "/"))
    return plat::String(plat::DString("%s%s", d, pathComponent).get());
  return plat::String(plat::DString("%s%c%s", d, '/', pathComponent).get());
}

void setDefault(const char* name, const char* value)
{
  plat::Configuration::global().setParam(name, value, 100);
}

}  // namespace

void AppInit::init(const char* exePath, const char* appName, const char* displayNameKey,
                   const char* logDefault, bool enableFileLogging, bool loadConfig)
{
  os::AppInfo::set(appName ? appName : (exePath ? exePath : ""), maker, pathComponent,
                   displayNameKey, nullptr);
  loc::Localize::instance().initialise(std::vector<plat::String>());

  os::setOwnExecutable(exePath);
  char* found = nullptr;
  os::getExecutable(&found, nullptr, false, false);
  plat::String ownExe;
  ownExe.adopt(found);
  if (ownExe.isNull())
    throw plat::Exception("Error: could not find program executable");

  if (!appName)
    os::AppInfo::setApp(defaultAppName(ownExe.get()));
  const char* app = os::AppInfo::app();

  // Root's HOME always comes from the password database: a set-user-ID
  // start inherits the caller's HOME, which must not choose root's files.
  uid_t euid = geteuid();
  if (!std::getenv("HOME") || euid == 0) {
    os::UserInfo user;
    user.lookup(nullptr, euid);
    os::setEnv("HOME", user.pw.pw_dir);
  }

  setIfDifferent(os::AppInfo::systemConfigDir, systemConfigDir);
  plat::DString userDirPattern("$HOME/.%s", pathComponent);
  plat::DString userDir(userDirPattern.get(), nullptr, true);
  setIfDifferent(os::AppInfo::userDir, userDir.get());
  plat::DString userConfigDir("%s/config.d", userDir.get());
  setIfDifferent(os::AppInfo::userConfigDir, userConfigDir.get());
  plat::DString userConfigFile("%s", userConfigDir.get());
  userConfigFile.appendf("/%s", app);
  setIfDifferent(os::AppInfo::userConfigFile, userConfigFile.get());

  std::vector<plat::String> translationDirs;
  translationDirs.push_back(os::AppInfo::systemConfigDir);
  translationDirs.push_back(productDir());

  // Left unexpanded: the file destination expands it when it opens a file.
  setDefault("LogDir", euid == 0 ? "/var/log" : plat::DString("$HOME/.%s", pathComponent).get());

  plat::mkDir(os::AppInfo::userDir.get(), true, true);
  plat::mkDir(os::AppInfo::userConfigDir.get(), true, true);

  loc::Localize::instance().setDirectories(translationDirs);

  if (!versionSetter) {
    versionSetter.reset(new VersionSetter);
    loc::Localize::localeParam().addCallback(versionSetter.get());
  }
  buildProductTexts();

  setDefault("LogFile", plat::DString("%s.log", app).get());
  plat::Logger_file::initStderr(app);
  plat::Logger_file::initFile(app);
  plat::Logger_file::enableFileLogging(false);
  setDefault("Log", logDefault ? logDefault : "*:stderr:10");

  if (loadConfig)
    loadConfigStore(nullptr);
  if (enableFileLogging)
    plat::Logger_file::enableFileLogging(true);
}

void loadConfigStore(plat::Configuration* set)
{
  if (!configStore)
    configStore.reset(new kzutil::ConfigStoreFile);
  configStore->loadAll(true, set ? set : &plat::Configuration::global());
}
