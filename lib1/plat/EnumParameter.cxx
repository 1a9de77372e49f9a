/*
 * Keeps a choice from a list of names as an integer index, turning text into an index when it is
 * set and the index back into text when it is shown. The two constructors that take a name list
 * finish in init, which takes the upper bound from the list and then applies the default through
 * the ordinary text setter. A clone takes its value from the source instead, and duplicates the
 * names only when strings are owned.
 */
#include "lib1/plat/EnumParameter.h"

#include <strings.h>

namespace plat {

EnumParameter::EnumParameter(const char* name_, const char* description_,
                             const char* defaultName, const char* const* names_,
                             bool advanced_, Configuration* set)
    : IntParameter(name_, description_, 0, advanced_, set, 0, 0), names(names_)
{
  init(defaultName);
}

EnumParameter::EnumParameter(const char* name_, DescKey key, const char* defaultName,
                             const char* const* names_, bool advanced_, Configuration* set)
    : IntParameter(name_, key, 0, advanced_, set, 0, 0), names(names_)
{
  init(defaultName);
}

EnumParameter::EnumParameter(const EnumParameter& other, Configuration* set)
    : IntParameter(other, set), names(other.names)
{
  // The destructor frees the array and its texts under the same flag, so an owning copy needs its
  // own set.
  if (ownsStrings && other.names) {
    int n = 0;
    while (other.names[n])
      n++;
    const char** copy = new const char*[n + 1];
    for (int i = 0; i < n; i++)
      copy[i] = strDup(other.names[i]);
    copy[n] = nullptr;
    names = copy;
  }
}

EnumParameter::~EnumParameter()
{
  if (ownsStrings && names) {
    for (int i = 0; names[i]; i++)
      delete[] names[i];
    delete[] names;
  }
}

void EnumParameter::init(const char* defaultName)
{
  int n = 0;
  while (names && names[n])
    n++;
  // Three names give a max of 2; an empty or null list gives -1, which makes nameOf fall back to
  // the number.
  max = n - 1;
  setFromString(defaultName, 100);
}

bool EnumParameter::setFromString(const char* text, int priority)
{
  if (!text || !names)
    return false;
  for (int i = 0; names[i]; i++) {
    // The first match wins, so of two names differing only in case the later cannot be chosen by
    // text.
    if (strcasecmp(names[i], text) == 0)
      return setFromInt(i, priority);
  }
  return false;
}

char* EnumParameter::nameOf(int index) const
{
  // Only an enumeration without names (whose index 0 names nothing) can
  // hold an index outside the list; show the number then.
  if (index >= 0 && index <= max && names)
    return strDup(names[index]);
  char buf[16] = "";
  return strDup(strAppendf(buf, "%d", index));
}

char* EnumParameter::getActiveText() const
{
  return nameOf(getInt());
}

std::map<int, String> EnumParameter::getValues() const
{
  std::map<int, String> result;
  for (const auto& v : values)
    result[v.first].adopt(nameOf(v.second));
  return result;
}

bool EnumParameter::isEnum() const
{
  return true;
}

ConfigParameter* EnumParameter::clone(Configuration* set) const
{
  return new EnumParameter(*this, set);
}

}  // namespace plat
