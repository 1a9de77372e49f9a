/*
 * Builds the time-out exception with its fixed text and type.
 */
#include "lib1/rdr/TimedOut.h"

namespace plat {

TimedOut::TimedOut() : Exception("Timed out")
{
  setType("TimedOut");
}

}  // namespace plat
