// A parameter that holds a signed 32-bit integer within inclusive bounds.

#ifndef LIB1_PLAT_INTPARAMETER_H
#define LIB1_PLAT_INTPARAMETER_H

#include <climits>

#include "lib1/plat/TypedParameter.h"

namespace plat {

class IntParameter : public TypedParameter<int> {
public:
  // The default is stored as given, even outside the bounds; only later
  // values are checked against them.
  IntParameter(const char* name, const char* description, int defaultValue,
               bool advanced = false, Configuration* set = nullptr, int min = INT_MIN,
               int max = INT_MAX);
  IntParameter(const char* name, DescKey key, int defaultValue, bool advanced = false,
               Configuration* set = nullptr, int min = INT_MIN, int max = INT_MAX);

  // The whole text must be one integer in C syntax ("0x" hexadecimal, a
  // leading 0 octal), leading blanks and a sign allowed, within the bounds.
  bool setFromString(const char* text, int priority) override;
  bool setFromInt(int value, int priority) override;
  int getInt() const override;
  bool isInt() const override;
  ConfigParameter* clone(Configuration* set) const override;

  // False, storing nothing, outside min..max.
  bool setInt(int value, int priority);

  int min;
  int max;

protected:
  IntParameter(const IntParameter& other, Configuration* set);
};

}  // namespace plat

#endif
