#include "rido/PpdFile.h"

#include <unistd.h>

#include "rido/CupsApi.h"
#include "rido/PrintFailed.h"

namespace cups {

PpdFile::PpdFile(const char* printer) : ppd(nullptr)
{
  const char* fetched = cups::cupsGetPPD(printer);
  if (!fetched)
    throw PrintFailed("Failed to get PPD file for printer '%s'", printer);
  // The library's text is overwritten by its next call.
  path = fetched;
  try {
    ppd = cups::ppdOpenFile(path.get());
  } catch (...) {
    release();
    throw;
  }
  if (!ppd) {
    PrintFailed failure("Failed to open PPD file '%s' for printer '%s'", path.get(), printer);
    // The destructor will not run: the fetched copy would stay behind.
    release();
    throw failure;
  }
}

PpdFile::~PpdFile()
{
  release();
}

void PpdFile::release()
{
  if (ppd) {
    try {
      cups::ppdClose(ppd);
    } catch (plat::Exception&) {
    }
    ppd = nullptr;
  }
  if (!path.isNull()) {
    unlink(path.get());
    path = nullptr;
  }
}

float PpdFile::pageWidth(const char* pageSize)
{
  return cups::ppdPageWidth(ppd, pageSize);
}

float PpdFile::pageLength(const char* pageSize)
{
  return cups::ppdPageLength(ppd, pageSize);
}

}  // namespace cups
