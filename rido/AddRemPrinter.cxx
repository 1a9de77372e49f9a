/*
 * Settles on first request which printer object the process uses, preferring the root helper link
 * over a registered maker.
 */
#include "rido/AddRemPrinter.h"

#include <memory>

#include "lib1/plat/Exception.h"
#include "libs/svr/unix/RootHelperIpc.h"
#include "rido/AddRemPrinterIpc.h"

namespace print {

namespace {

AddRemPrinter* (*directMaker)() = nullptr;

}  // namespace

AddRemPrinter::~AddRemPrinter() {}

void setAddRemPrinterDirectMaker(AddRemPrinter* (*maker)())
{
  directMaker = maker;
}

AddRemPrinter* getAddRemPrinter()
{
  static std::unique_ptr<AddRemPrinter> printer;
  // A throw leaves this null, so a later call chooses afresh; once it is set, a new maker changes
  // nothing.
  if (!printer) {
    if (io::MsgIpc* link = svr::getRootHelperIpc())
      printer.reset(new AddRemPrinterIpc(link));
    else if (directMaker)
      printer.reset(directMaker());
    else
      throw plat::Exception("No coprocess link for printer sharing");
  }
  return printer.get();
}

}  // namespace print
