/*
 * Checks text on its way into a parameter. checkedDefault demands only that a default is not null,
 * while setFromString also demands valid UTF-8 before it passes an owned copy to setValue.
 */
#include "lib1/plat/StringParameter.h"

#include "lib1/plat/Exception.h"
#include "lib1/plat/Utf8.h"

namespace plat {

// Runs before the parameter registers in its set, so that a parameter with a
// null value is never reachable.
static String checkedDefault(const char* name, const char* v)
{
  PLAT_ASSERT_MSG_AT(v, "lib1/plat/ConfigParameter", __LINE__,
                     "Default value <null> for %s not allowed", name);
  return String(v);
}

StringParameter::StringParameter(const char* name_, const char* description_, const char* v,
                                 bool advanced_, Configuration* set)
    : TypedParameter<String>(name_, description_, nullptr, advanced_, set,
                             checkedDefault(name_, v))
{
}

StringParameter::StringParameter(const char* name_, DescKey key, const char* v, bool advanced_,
                                 Configuration* set)
    : TypedParameter<String>(name_, nullptr, key.key, advanced_, set, checkedDefault(name_, v))
{
}

StringParameter::StringParameter(const StringParameter& other, Configuration* set)
    : TypedParameter<String>(other, set)
{
}

// Null returns false and bad UTF-8 throws, both before setValue runs, so a refused text leaves the
// active value as it was.
bool StringParameter::setFromString(const char* text, int priority)
{
  if (!text)
    return false;
  if (!isValidUtf8(text))
    throw BadUtf8(1, "Bad UTF-8 string for %s", name);
  return setValue(String(text), priority);
}

bool StringParameter::isString() const
{
  return true;
}

// A derived class that does not override this is cloned as a plain StringParameter, without its
// own behaviour.
ConfigParameter* StringParameter::clone(Configuration* set) const
{
  return new StringParameter(*this, set);
}

}  // namespace plat
