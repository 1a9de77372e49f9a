/*
 * Defines the printer message names and sends a request's outcome as one framed message.
 */
#include "rido/PrinterMessages.h"

#include "lib1/io/MsgIpc.h"

namespace print {

const char* const printerAddMsg = "printerAdd";
const char* const printerRemMsg = "printerRem";
const char* const printerSetAllowedMsg = "printerSetAllowed";
const char* const printerTidyMsg = "printerTidy";
const char* const printerResultMsg = "printerResult";

void writePrinterResult(io::MsgIpc* channel, bool result, int32_t status)
{
  rdr::FramedOutStream* os = channel->startMessage(printerResultMsg);
  os->writeU8(result ? 1 : 0);
  // The mask wraps what 16 bits cannot hold: 0x0507 passes unchanged, -1 arrives as 65535.
  os->writeU16(static_cast<uint16_t>(status & 0xffff));
  os->endMsg(true);
}

}  // namespace print
