// The value-keeping part of every concrete parameter: one value of type T per
// priority.

#ifndef LIB1_PLAT_TYPEDPARAMETER_H
#define LIB1_PLAT_TYPEDPARAMETER_H

#include <map>

#include "lib1/plat/ConfigParameter.h"
#include "lib1/plat/MBuf.h"
#include "lib1/plat/String.h"

namespace plat {

// Instantiated for bool, int, String and MBuf<unsigned char> only.
template <class T>
class TypedParameter : public ConfigParameter {
public:
  ~TypedParameter() override;

  // Stores value at the priority, logs the change and tells the callbacks,
  // unless the priority already holds an equal value: then nothing happens.
  // Whether the priority is the active one makes no difference. Always true.
  bool setValue(const T& value, int priority);

  void unset(int priority, bool notify) override;
  char* getActiveText() const override;
  int getPriority() const override;
  std::map<int, String> getValues() const override;

  // Ascending by priority; always holds the default at 100.
  std::map<int, T> values;

protected:
  TypedParameter(const char* name, const char* description, const char* descKey,
                 bool advanced, Configuration* set, const T& defaultValue);
  TypedParameter(const TypedParameter& other, Configuration* set);

  const T& activeValue() const { return values.begin()->second; }
};

extern template class TypedParameter<bool>;
extern template class TypedParameter<int>;
extern template class TypedParameter<String>;
extern template class TypedParameter<MBuf<unsigned char> >;

}  // namespace plat

#endif
