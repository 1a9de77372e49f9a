// Visits the parameters of a set, and optionally of its children, breadth
// first: a set's own parameters (newest first), then those of its children in
// order. Parameters must not be added or removed during a walk.

#ifndef LIB1_PLAT_PARAMETERWALKER_H
#define LIB1_PLAT_PARAMETERWALKER_H

#include <deque>

namespace plat {

class ConfigParameter;
class Configuration;

class ParameterWalker {
public:
  // Stands on the first parameter, or on null when there is none.
  ParameterWalker(const Configuration* set, bool recursive);

  // Moves on and returns the parameter now stood on; null at the end.
  ConfigParameter* next();
  ConfigParameter* current() const { return cur; }

private:
  std::deque<const Configuration*> queue;
  ConfigParameter* cur;
  const Configuration* set;
  bool recursive;
};

}  // namespace plat

#endif
