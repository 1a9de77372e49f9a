/*
 * Spends one credit per line let through; a call that finds credit below burst first adds one
 * credit per whole period elapsed.
 */
#include "libs/svr/LineLimit.h"

namespace svr {

LineLimit::LineLimit(int burst, int periodMs)
  : burst(burst), period(plat::Time(periodMs) * plat::ticksPerMs), credit(burst), refilled(0),
    heldBack(0)
{
}

bool LineLimit::allow(long* held)
{
  plat::Time now = plat::timeMonotonic();
  if (credit >= burst) {
    refilled = now;
  } else if (period > 0 && now - refilled >= period) {
    plat::Time periods = (now - refilled) / period;
    credit = periods >= burst - credit ? burst : credit + static_cast<int>(periods);
    // Moves on by whole periods only, so a remainder counts later: period 10 with 25 elapsed adds
    // 2 and keeps 5.
    refilled += periods * period;
  }
  if (credit == 0) {
    heldBack++;
    return false;
  }
  credit--;
  *held = heldBack;
  heldBack = 0;
  return true;
}

}  // namespace svr
