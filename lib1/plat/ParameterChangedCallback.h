// The interface through which a module observes changes of a parameter.

#ifndef LIB1_PLAT_PARAMETERCHANGEDCALLBACK_H
#define LIB1_PLAT_PARAMETERCHANGEDCALLBACK_H

namespace plat {

class ConfigParameter;

class ParameterChangedCallback {
public:
  virtual ~ParameterChangedCallback() {}

  // Runs synchronously inside the change. The priority is the one whose
  // value was stored or removed, which need not be the active one: an
  // observer that needs the active value reads it from the parameter.
  virtual void parameterChanged(ConfigParameter* param, int priority) = 0;
};

}  // namespace plat

#endif
