// The state of a protocol object as a pointer to one of its member functions.
//
// A state function takes no arguments and returns true when it made progress
// (it has then set the next state itself) or false when it needs more input.
// After progress the object's input stream takes a checkpoint, so a later
// state that runs out of input rewinds only to there.

#ifndef LIB1_RDR_STATEMACHINE_H
#define LIB1_RDR_STATEMACHINE_H

#include "lib1/plat/Exception.h"
#include "lib1/rdr/Exception.h"
#include "lib1/rdr/InStream.h"

namespace rdr {

template <class T>
class StateMachine {
public:
  typedef bool (T::*StateFn)();

  explicit StateMachine(StateFn initial = nullptr) : stateFn(initial) {}

  // Null when no state is set (the exchange has finished).
  StateFn getState() const { return stateFn; }
  void setState(StateFn fn) { stateFn = fn; }

  // Runs the current state of obj once. True: it made progress and in has
  // taken a checkpoint. False: it needs more input, whether it said so or its
  // read would have blocked (a rewindable stream then stands at its last
  // checkpoint, and the state runs again from there next time).
  bool step(T* obj, InStream* in)
  {
    PLAT_ASSERT_AT(stateFn, "lib1/rdr/StateMachine", 77);
    try {
      if (!(obj->*stateFn)())
        return false;
    } catch (BlockException&) {
      return false;
    }
    in->checkpoint();
    return true;
  }

  StateFn stateFn;
};

}  // namespace rdr

#endif
