#include "rido/AddRemPrinter.h"

namespace print {

AddRemPrinter::~AddRemPrinter() {}

}  // namespace print
