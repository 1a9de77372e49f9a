/*
 * Holds one process-wide user ID for the coprocess's other code.
 */
#include "libs/svr/unix/DesktopOwner.h"

namespace svr {

namespace {

int ownerUid = -1;

}  // namespace

void setDesktopOwnerUid(int uid)
{
  ownerUid = uid;
}

int desktopOwnerUid()
{
  return ownerUid;
}

}  // namespace svr
