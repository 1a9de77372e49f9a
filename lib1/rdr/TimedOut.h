// The time-out of a wait on a descriptor.
//
// It belongs to the platform's exception family (namespace plat) but is
// raised only by the descriptor streams, which define it.

#ifndef LIB1_RDR_TIMEDOUT_H
#define LIB1_RDR_TIMEDOUT_H

#include "lib1/plat/Exception.h"

namespace plat {

class TimedOut : public Exception {
public:
  TimedOut();
};

}  // namespace plat

#endif
