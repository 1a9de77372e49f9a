// Private views of the file system for a test's child process, which must see
// other system files (or none) without touching the machine's own.

#ifndef TESTS_SUPPORT_PRIVATEMOUNTS_H
#define TESTS_SUPPORT_PRIVATEMOUNTS_H

namespace testsupport {

// Gives the calling process (which must have one thread: a forked child, or
// a test program before it starts any) a mount namespace of its own in which
// mounts do not propagate back. False, with the reason on standard error,
// when that is not allowed.
bool enterPrivateMountNamespace();

// Inside the private namespace: an empty tmpfs of the given mode ("1777")
// over dir, mounted with flags (MS_NOSUID and so on).
bool mountTmpfs(const char* dir, const char* mode = "0755", unsigned long flags = 0);

// Inside the private namespace: file (or directory) shows the content of
// replacement.
bool bindFile(const char* replacement, const char* file);

}  // namespace testsupport

#endif
