// Where a program's configuration comes from: which parameter files it reads
// at start-up and at which priority, and the user file that records changes
// made at run time.

#ifndef LIB2_KZUTIL_CONFIGSTORE_H
#define LIB2_KZUTIL_CONFIGSTORE_H

namespace plat {
class ConfigParameter;
class Configuration;
}  // namespace plat

namespace kzutil {

class ConfigStore {
public:
  virtual ~ConfigStore() {}

  // Preferences (50), then with includePolicy the policy (0).
  virtual void loadAll(bool includePolicy, plat::Configuration* set);
  // Reads every file of the priority into set (null: "Global") at that
  // priority.
  virtual void load(int priority, plat::Configuration* set) = 0;
  // Records every parameter of set whose active text differs from that of
  // the same-named parameter of reference.
  virtual void saveChanged(plat::Configuration* set, plat::Configuration* reference) = 0;
  virtual void saveParam(plat::ConfigParameter* param) = 0;
  virtual void removeParam(plat::ConfigParameter* param) = 0;

  // The process's store, set when one is built; null when there is none.
  static ConfigStore* instance;
};

}  // namespace kzutil

#endif
