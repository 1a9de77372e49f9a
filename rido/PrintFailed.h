// A failure to print through CUPS, or to get a printer's PPD file.

#ifndef RIDO_PRINTFAILED_H
#define RIDO_PRINTFAILED_H

#include "lib1/plat/Exception.h"

namespace cups {

class PrintFailed : public plat::Exception {
public:
  explicit PrintFailed(const char* format, ...) __attribute__((format(printf, 2, 3)));
};

}  // namespace cups

#endif
