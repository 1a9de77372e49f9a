// The root coprocess's program.
//
// It serves the unprivileged X server over one named-message channel on the
// descriptor that the launcher gave it, one message at a time, until the X
// server closes its end.

#ifndef RIDO_ROOTHELPER_H
#define RIDO_ROOTHELPER_H

// args: the user-ID text and the descriptor text that follow
// "-rootHelper". Throws for failures before the readers exist; after that it
// ends the process itself: status 0 when the X server closes the channel,
// else "RootCoprocess: %s\n" on standard error and status 1.
[[noreturn]] void rootHelper(char** args);

#endif
