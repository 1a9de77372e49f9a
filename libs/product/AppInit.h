// Application start-up: the one routine that a program built from these
// libraries runs before anything else.
//
// It names the application, finds the program's own executable, fixes HOME,
// the product's system and user directories and the translation
// directories, gives the logging parameters their defaults, builds the
// product texts, sets up the "stderr" and "file" log destinations and loads
// the parameter files. Nothing is caught here: every failure reaches the
// caller.

#ifndef LIBS_PRODUCT_APPINIT_H
#define LIBS_PRODUCT_APPINIT_H

namespace plat {
class Configuration;
}

class AppInit {
public:
  // exePath: how the program was started (searched along PATH when it has
  // no '/'). appName: null for the executable's base name without ".exe".
  // displayNameKey: kept by pointer, may be null. logDefault: the default
  // of Log, null for "*:stderr:10". Throws "Error: could not find program
  // executable" when exePath names no executable file.
  static void init(const char* exePath, const char* appName, const char* displayNameKey,
                   const char* logDefault, bool enableFileLogging, bool loadConfig);
};

// Preference files (priority 50) and then policy files (priority 0) into
// set (null: "Global"), through the process's configuration store, which is
// built from the application's directories on first use.
void loadConfigStore(plat::Configuration* set);

#endif
