// Socket and descriptor utilities: descriptors made here are close-on-exec
// unless a caller asks otherwise.

#ifndef LIB1_IO_UNIX_SOCKETUTIL_H
#define LIB1_IO_UNIX_SOCKETUTIL_H

// Clears (`inheritable`) or sets FD_CLOEXEC, keeping the other descriptor
// flags. Never throws: false with errno set on failure. When setting the
// flags fails and `closeOnFailure` is true the descriptor is closed (errno
// kept); when reading them fails it is left open.
bool trySetInheritable(int fd, bool inheritable, bool closeOnFailure);

#endif
