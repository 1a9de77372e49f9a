// The printer messages between the X server and the root coprocess, shared
// by both sides.
//
//   "printerAdd"        str8 name, info, PPD file, URI tail, allowed users,
//                       URI head
//   "printerRem"        str8 name
//   "printerSetAllowed" str8 name, allowed users
//   "printerTidy"       (empty)
// Each is answered with
//   "printerResult"     u8 result (1 success, 0 failure), u16 IPP status
// (the low 16 bits of the last status).

#ifndef RIDO_PRINTERMESSAGES_H
#define RIDO_PRINTERMESSAGES_H

#include <cstdint>

namespace io {
class MsgIpc;
}

namespace print {

extern const char* const printerAddMsg;
extern const char* const printerRemMsg;
extern const char* const printerSetAllowedMsg;
extern const char* const printerTidyMsg;
extern const char* const printerResultMsg;

// The statuses that the coprocess sets itself; otherwise the status is
// CUPS's own.
enum : int32_t {
  // The device URI does not name the coprocess's user (or there is none).
  statusNotAuthorized = 0x0403,
  // "printerAdd" for a name that exists already, and any printer message
  // whose act waited for the names lock for its whole bound.
  statusBusy = 0x0507,
  // An error was raised while the message was handled.
  statusInternalError = 0x0500,
  // "printerAdd" when the channel, or the user across all sessions, has as
  // many queues as it may add.
  statusNotPossible = 0x0404,
};

void writePrinterResult(io::MsgIpc* channel, bool result, int32_t status);

}  // namespace print

#endif
