// A bound on the log lines of one kind that outside peers can cause in
// bulk: a few lines at a time, then one line per period at most, each line
// let through telling how many were held back before it. Writing to the log
// costs root time and may fill a destination that someone else drains.

#ifndef LIBS_SVR_LINELIMIT_H
#define LIBS_SVR_LINELIMIT_H

#include "lib1/plat/Time.h"

namespace svr {

class LineLimit {
public:
  // burst lines at once, refilled at one per periodMs.
  LineLimit(int burst, int periodMs);

  // Whether a line may be written now. When it may, *held is how many were
  // held back since the last one that was, and the count starts again.
  bool allow(long* held);

private:
  int burst;
  plat::Time period;
  int credit;
  plat::Time refilled;
  long heldBack;
};

}  // namespace svr

#endif
