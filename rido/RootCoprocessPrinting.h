// The root coprocess's reader of the printer messages.
//
// It lets the X server create, remove or restrict only the CUPS queues
// whose device URI names the coprocess's own user ID, tidies the dead shared
// queues of every user, and removes the queues it created when it is
// destroyed, so that a session's printers go with its X server.

#ifndef RIDO_ROOTCOPROCESSPRINTING_H
#define RIDO_ROOTCOPROCESSPRINTING_H

#include "lib1/io/MsgIpc.h"
#include "rido/AddRemPrinterDirect.h"

namespace rdr {
class InStream;
}

namespace print {

// The shared queues that one user may have in CUPS, across all of the
// user's sessions, counted from the device URIs that CUPS holds. Each is a
// queue and a PPD file of up to maxPpdBytes that CUPS keeps until the
// session ends, and a user may run any number of sessions: so one user can
// make CUPS keep at most 128 MiB of PPD files. A desktop's viewers share far
// fewer printers.
const int maxSharedPrintersPerUser = 32;
// The queues that one channel may remember as added and not removed. The
// bound per user counts what CUPS holds; this one bounds what the coprocess
// itself holds, since a queue deleted behind the channel's back (by another
// session of the same user, say) stays remembered until the channel asks to
// remove it or the session ends.
const int maxSharedPrinters = 256;
// The longest PPD file that "printerAdd" hands to CUPS, which keeps a copy
// with the queue: the PPD files of real printers stay far below it.
const long maxPpdBytes = 4L << 20;

class RootCoprocessPrinting : private io::MsgIpc::Reader {
public:
  // Registers "printerAdd", "printerRem", "printerSetAllowed" and
  // "printerTidy" on the channel; uid is the desktop owner's user ID. A
  // "printerAdd" past maxSharedPrinters or maxSharedPrintersPerUser is
  // refused with statusNotPossible until a queue is removed.
  RootCoprocessPrinting(io::MsgIpc* channel, int uid);
  // Removes every queue added and not removed that still has the device
  // URI it was given, then leaves the channel.
  ~RootCoprocessPrinting() override;

private:
  // Handles one message and writes its reply; a failure of the work or of
  // reading the fields is answered, only a failure to reply escapes.
  bool readMsg(const char* name, rdr::FramedInStream* is, io::MsgIpc* channel) override;

  bool handleAdd(rdr::InStream* is);
  bool handleRemove(rdr::InStream* is);
  // Whether CUPS says it has no printer of that name; sets the status when
  // it has one, and raises an error when it cannot say.
  bool nameIsFree(const char* name);
  bool handleSetAllowed(rdr::InStream* is);
  // Whether uri is a shared printer's of this coprocess's user; sets the
  // status when it is not.
  bool ownedByUser(const char* uri);

  AddRemPrinterDirect printer;
  int uid;
};

}  // namespace print

#endif
