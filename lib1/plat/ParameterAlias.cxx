/*
 * Keeps the list of parameter names an alias stands for, and expands a setting of the alias into
 * one map entry per target.
 */
#include "lib1/plat/ParameterAlias.h"

#include <strings.h>

#include "lib1/plat/ConfigParameter.h"
#include "lib1/plat/Configuration.h"

namespace plat {

bool ParameterAlias::NameLess::operator()(const String& a, const String& b) const
{
  // Null sorts first, as in strCompare; names are never null in practice.
  if (!a.get() || !b.get())
    return !a.get() && b.get();
  // "LogDir" and "logdir" compare equal, so a ValueMap holds one entry for both.
  return strcasecmp(a.get(), b.get()) < 0;
}

ParameterAlias::ParameterAlias(const char* aliasName, ConfigParameter* target,
                               Configuration* set)
{
  addTarget(target->name);
  (set ? *set : Configuration::global()).addAlias(aliasName, this);
}

ParameterAlias::ParameterAlias(const char* target1, const char* target2, const char* target3)
{
  for (const char* t : {target1, target2, target3}) {
    if (t)
      addTarget(t);
  }
}

ParameterAlias::~ParameterAlias()
{
}

void ParameterAlias::addTarget(const char* name)
{
  targetNames.emplace_back(name);
}

bool ParameterAlias::expand(const char*, const char* value, ValueMap& out)
{
  // Overwrites a value already in out for the same target; that entry keeps the spelling it was
  // first inserted with.
  for (const String& target : targetNames)
    out[target] = value;
  return true;
}

}  // namespace plat
