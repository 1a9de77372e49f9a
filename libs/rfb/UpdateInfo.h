// What one framebuffer update sends: pixels that changed, and a region that
// the client copies from elsewhere on its own screen.

#ifndef LIBS_RFB_UPDATEINFO_H
#define LIBS_RFB_UPDATEINFO_H

#include "lib2/rfb/Point.h"
#include "lib2/rfb/Region.h"

namespace rfb {

struct UpdateInfo {
  Region changed;
  // Destination of the copy.
  Region copied;
  // From the copy's source to its destination.
  Point copyDelta;
};

}  // namespace rfb

#endif
