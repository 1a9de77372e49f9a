/*
 * Merges the destination's own options with the job's and submits the file to CUPS; failures leave
 * as exceptions.
 */
#include "rido/PrintPS.h"

#include "lib1/plat/LogWriter.h"
#include "rido/CupsApi.h"
#include "rido/DestList.h"
#include "rido/OptionList.h"
#include "rido/PrintFailed.h"

namespace cups {

void printPS(const char* printer, const char* file, const char* title, bool fitToPage)
{
  DestList dests;
  cups_dest_t* dest = dests.find(printer);
  if (!dest) {
    cupsApiLog.error("printPS: unknown printer '%s'", printer);
    throw PrintFailed("Failed to print '%s' to unknown printer '%s'", title, printer);
  }
  OptionList options;
  options.addAll(dest);
  // Comes after addAll because cupsAddOption replaces an option of the same name: a
  // document-format set on the destination would otherwise win.
  options.add("document-format", "application/postscript");
  if (fitToPage)
    options.add("fitplot", "true");
  int job = cups::cupsPrintFile(printer, file, title, options.count, options.options);
  if (job == 0)
    throw PrintFailed("Failed to print '%s' to printer '%s': %s", title, printer,
                      cups::cupsLastErrorString());
}

}  // namespace cups
