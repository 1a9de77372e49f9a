// An integer parameter whose values are the indices of a list of names; it is
// set and shown by name.

#ifndef LIB1_PLAT_ENUMPARAMETER_H
#define LIB1_PLAT_ENUMPARAMETER_H

#include "lib1/plat/IntParameter.h"

namespace plat {

class EnumParameter : public IntParameter {
public:
  // names is a null-terminated array that must outlive the parameter; it is
  // not copied. A default name that matches no entry leaves index 0.
  EnumParameter(const char* name, const char* description, const char* defaultName,
                const char* const* names, bool advanced = false, Configuration* set = nullptr);
  EnumParameter(const char* name, DescKey key, const char* defaultName,
                const char* const* names, bool advanced = false, Configuration* set = nullptr);
  ~EnumParameter() override;

  // The names match without regard to case.
  bool setFromString(const char* text, int priority) override;
  char* getActiveText() const override;
  std::map<int, String> getValues() const override;
  bool isEnum() const override;
  ConfigParameter* clone(Configuration* set) const override;

  // Owned, with its texts, when ownsStrings is set.
  const char* const* names;

protected:
  EnumParameter(const EnumParameter& other, Configuration* set);

private:
  void init(const char* defaultName);
  char* nameOf(int index) const;
};

}  // namespace plat

#endif
