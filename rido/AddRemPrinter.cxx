#include "rido/AddRemPrinter.h"

#include <memory>

#include "libs/svr/unix/RootHelperIpc.h"
#include "rido/AddRemPrinterDirect.h"
#include "rido/AddRemPrinterIpc.h"

namespace print {

AddRemPrinter::~AddRemPrinter() {}

AddRemPrinter* getAddRemPrinter()
{
  static std::unique_ptr<AddRemPrinter> printer;
  if (!printer) {
    if (io::MsgIpc* link = svr::getRootHelperIpc())
      printer.reset(new AddRemPrinterIpc(link));
    else
      printer.reset(new AddRemPrinterDirect());
  }
  return printer.get();
}

}  // namespace print
