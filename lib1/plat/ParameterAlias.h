// A second name under which one or more parameters of a set can be set.
// An alias is not a parameter: setting it sets its targets.

#ifndef LIB1_PLAT_PARAMETERALIAS_H
#define LIB1_PLAT_PARAMETERALIAS_H

#include <map>
#include <vector>

#include "lib1/plat/String.h"

namespace plat {

class ConfigParameter;
class Configuration;

class ParameterAlias {
public:
  // Orders parameter and alias names without regard to case.
  struct NameLess {
    bool operator()(const String& a, const String& b) const;
  };
  // Parameter names to values.
  using ValueMap = std::map<String, String, NameLess>;

  // Stands for target and registers under aliasName in set ("Global" when
  // null).
  ParameterAlias(const char* aliasName, ConfigParameter* target, Configuration* set);
  // Stands for the given names (nulls skipped) and registers nowhere: the
  // owner registers it with Configuration::addAlias.
  explicit ParameterAlias(const char* target1 = nullptr, const char* target2 = nullptr,
                          const char* target3 = nullptr);
  virtual ~ParameterAlias();
  ParameterAlias(const ParameterAlias&) = delete;
  ParameterAlias& operator=(const ParameterAlias&) = delete;

  void addTarget(const char* name);
  // Sets the entry of every target in out to a copy of value. Always true.
  virtual bool expand(const char* aliasName, const char* value, ValueMap& out);

  std::vector<String> targetNames;
};

}  // namespace plat

#endif
