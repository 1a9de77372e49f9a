// A parameter that holds UTF-8 text.

#ifndef LIB1_PLAT_STRINGPARAMETER_H
#define LIB1_PLAT_STRINGPARAMETER_H

#include "lib1/plat/TypedParameter.h"

namespace plat {

class StringParameter : public TypedParameter<String> {
public:
  // The default is copied; a null default is a fatal assertion.
  StringParameter(const char* name, const char* description, const char* v,
                  bool advanced = false, Configuration* set = nullptr);
  StringParameter(const char* name, DescKey key, const char* v, bool advanced = false,
                  Configuration* set = nullptr);

  // Refuses no text; throws BadUtf8 for text that is not valid UTF-8.
  bool setFromString(const char* text, int priority) override;
  bool isString() const override;
  ConfigParameter* clone(Configuration* set) const override;

  // The active text itself, borrowed.
  const char* getValue() const { return activeValue().get(); }

protected:
  StringParameter(const StringParameter& other, Configuration* set);
};

}  // namespace plat

#endif
