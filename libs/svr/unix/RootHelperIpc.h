// The link from an unprivileged process to the root coprocess.
//
// The launcher hands the X server its end of the coprocess socket in
// ROOT_COPROCESS_FD. Static initialisation of this unit takes that
// descriptor (making it close-on-exec) and removes the variable, so that it
// never reaches another program. The first getRootHelperIpc opens the
// channel "root" on it; the factories of the privileged services then hand
// out their Ipc forms.

#ifndef LIBS_SVR_UNIX_ROOTHELPERIPC_H
#define LIBS_SVR_UNIX_ROOTHELPERIPC_H

namespace io {
class MsgIpc;
}

namespace svr {

// Runs during static initialisation.
void readRootCoprocessFd();

// The channel, or null when the Direct forms are to be used: in a process
// with effective user ID 0, or without a usable descriptor. The answer of
// the first call holds for the life of the process; when that call failed
// to set up the channel, every later call raises the same failure.
io::MsgIpc* getRootHelperIpc();

}  // namespace svr

#endif
