#include "lib1/plat/ConfigParameter.h"

#include "lib1/loc/Localize.h"
#include "lib1/plat/Configuration.h"
#include "lib1/plat/Exception.h"
#include "lib1/plat/LogWriter.h"
#include "lib1/plat/ParameterChangedCallback.h"

namespace plat {

// Built on first use: parameters are defined at namespace scope in many units
// and may log while their unit is initialised, before this one.
static LogWriter& configParameterLog()
{
  static LogWriter vlog("ConfigParameter");
  return vlog;
}

// ...and built during this unit's initialisation at the latest, so that it is
// listed and configured like every other writer.
static LogWriter& initLog = configParameterLog();

LogWriter& ConfigParameter::log()
{
  return configParameterLog();
}

ConfigParameter::ConfigParameter(const char* name_, const char* description_,
                                 const char* descKey_, bool advanced_, Configuration* set)
    : next(nullptr), name(name_), description(description_), descKey(descKey_),
      advanced(advanced_), ownsStrings(false)
{
  if (!set)
    set = &Configuration::global();
  next = set->params;
  set->params = this;
}

ConfigParameter::ConfigParameter(const ConfigParameter& other, Configuration* set)
    : next(nullptr), name(other.name), description(other.description),
      descKey(other.descKey), advanced(other.advanced), ownsStrings(other.ownsStrings)
{
  PLAT_ASSERT(set);
  if (ownsStrings) {
    name = strDup(other.name);
    description = strDup(other.description);
    descKey = strDup(other.descKey);
  }
  next = set->params;
  set->params = this;
}

ConfigParameter::~ConfigParameter()
{
  if (ownsStrings) {
    delete[] name;
    delete[] description;
    delete[] descKey;
  }
}

bool ConfigParameter::setFromInt(int, int)
{
  return false;
}

int ConfigParameter::getInt() const
{
  return 0;
}

bool ConfigParameter::isBool() const
{
  return false;
}

bool ConfigParameter::isInt() const
{
  return false;
}

bool ConfigParameter::isString() const
{
  return false;
}

bool ConfigParameter::isEnum() const
{
  return false;
}

bool ConfigParameter::isBinary() const
{
  return false;
}

const char* ConfigParameter::getDescription() const
{
  if (description)
    return description;
  return descKey ? loc::translate(descKey, __FILE__, __LINE__, false) : "";
}

void ConfigParameter::addCallback(ParameterChangedCallback* cb)
{
  callbacks.push_back(cb);
}

void ConfigParameter::assign(const ConfigParameter& other)
{
  if (&other == this)
    return;
  for (const auto& value : getValues())
    unset(value.first, true);
  for (const auto& value : other.getValues())
    setFromString(value.second.get(), value.first);
}

void ConfigParameter::resetToDefault()
{
  unset(50, false);
  unset(0, false);
}

bool ConfigParameter::isSetByPolicy() const
{
  return getPriority() < 50;
}

void ConfigParameter::notifyIfDefault()
{
  if (getPriority() == 100)
    notifyCallbacks(100);
}

void ConfigParameter::notifyCallbacks(int priority)
{
  // By index: an observer may add further callbacks while it is told.
  for (size_t i = 0; i < callbacks.size(); i++)
    callbacks[i]->parameterChanged(this, priority);
}

}  // namespace plat
