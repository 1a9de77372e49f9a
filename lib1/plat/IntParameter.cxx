/*
 * An integer parameter confined to a range: text and integer input both end in setInt, which
 * checks the bounds before the base class is given the value.
 */
#include "lib1/plat/IntParameter.h"

namespace plat {

IntParameter::IntParameter(const char* name_, const char* description_, int defaultValue,
                           bool advanced_, Configuration* set, int min_, int max_)
    : TypedParameter<int>(name_, description_, nullptr, advanced_, set, defaultValue),
      min(min_), max(max_)
{
}

// The key goes into the base's third argument, with null in place of the description text.
IntParameter::IntParameter(const char* name_, DescKey key, int defaultValue, bool advanced_,
                           Configuration* set, int min_, int max_)
    : TypedParameter<int>(name_, nullptr, key.key, advanced_, set, defaultValue),
      min(min_), max(max_)
{
}

IntParameter::IntParameter(const IntParameter& other, Configuration* set)
    : TypedParameter<int>(other, set), min(other.min), max(other.max)
{
}

bool IntParameter::setFromString(const char* text, int priority)
{
  int value;
  // value is uninitialised until the conversion succeeds, so a refusal has to return before it is
  // used.
  if (!text || !strToIntWhole(&value, text, 0))
    return false;
  return setInt(value, priority);
}

bool IntParameter::setFromInt(int value, int priority)
{
  return setInt(value, priority);
}

bool IntParameter::setInt(int value, int priority)
{
  // Both bounds are allowed: with a range of 1 to 10, 10 passes and 11 gives false before setValue
  // is reached.
  if (value < min || value > max)
    return false;
  return setValue(value, priority);
}

int IntParameter::getInt() const
{
  return activeValue();
}

bool IntParameter::isInt() const
{
  return true;
}

ConfigParameter* IntParameter::clone(Configuration* set) const
{
  return new IntParameter(*this, set);
}

}  // namespace plat
