// A parameter that is on or off.

#ifndef LIB1_PLAT_BOOLPARAMETER_H
#define LIB1_PLAT_BOOLPARAMETER_H

#include "lib1/plat/TypedParameter.h"

namespace plat {

class BoolParameter : public TypedParameter<bool> {
public:
  BoolParameter(const char* name, const char* description, bool defaultValue,
                bool advanced = false, Configuration* set = nullptr);
  BoolParameter(const char* name, DescKey key, bool defaultValue, bool advanced = false,
                Configuration* set = nullptr);

  // Accepts "1", "on", "true", "yes", the empty text and no text at all (a
  // name given without a value) as true, and "0", "off", "false", "no" as
  // false; the words in any case. Anything else is logged and refused.
  bool setFromString(const char* text, int priority) override;
  bool setFromInt(int value, int priority) override;
  int getInt() const override;
  bool isBool() const override;
  ConfigParameter* clone(Configuration* set) const override;

  bool getBool() const { return activeValue(); }

protected:
  BoolParameter(const BoolParameter& other, Configuration* set);
};

}  // namespace plat

#endif
