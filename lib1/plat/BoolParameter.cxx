/*
 * Keeps an on/off value per priority and converts it from and to text and integers. Both setters
 * end in setValue of the typed base, and getInt reads the active value through getBool.
 */
#include "lib1/plat/BoolParameter.h"

#include <strings.h>

#include "lib1/plat/LogWriter.h"

namespace plat {

BoolParameter::BoolParameter(const char* name_, const char* description_, bool defaultValue,
                             bool advanced_, Configuration* set)
    : TypedParameter<bool>(name_, description_, nullptr, advanced_, set, defaultValue)
{
}

BoolParameter::BoolParameter(const char* name_, DescKey key, bool defaultValue,
                             bool advanced_, Configuration* set)
    : TypedParameter<bool>(name_, nullptr, key.key, advanced_, set, defaultValue)
{
}

BoolParameter::BoolParameter(const BoolParameter& other, Configuration* set)
    : TypedParameter<bool>(other, set)
{
}

bool BoolParameter::setFromString(const char* text, int priority)
{
  // The null test must come first, as strcasecmp needs a real string. Taking null as true is what
  // makes a bare "-name" on the command line switch the parameter on.
  if (!text || !*text || strCompare(text, "1") == 0 || strcasecmp(text, "on") == 0 ||
      strcasecmp(text, "true") == 0 || strcasecmp(text, "yes") == 0)
    return setValue(true, priority);
  if (strCompare(text, "0") == 0 || strcasecmp(text, "off") == 0 ||
      strcasecmp(text, "false") == 0 || strcasecmp(text, "no") == 0)
    return setValue(false, priority);
  // A refused text leaves the stored values alone, since setValue is not reached.
  log().error("Bool parameter %s: invalid value '%s'", name, text);
  return false;
}

bool BoolParameter::setFromInt(int value, int priority)
{
  // Any non-zero number counts as true, so -1 is stored as true and getInt then gives 1.
  return setValue(value != 0, priority);
}

int BoolParameter::getInt() const
{
  return getBool() ? 1 : 0;
}

bool BoolParameter::isBool() const
{
  return true;
}

ConfigParameter* BoolParameter::clone(Configuration* set) const
{
  return new BoolParameter(*this, set);
}

}  // namespace plat
