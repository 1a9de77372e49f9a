// Making one system call fail for the rest of a (child) process, to reach the
// paths a kernel without it or one that refuses it would take.

#ifndef TESTS_SUPPORT_SYSCALLFILTER_H
#define TESTS_SUPPORT_SYSCALLFILTER_H

namespace testsupport {

// Every later call of number nr in the calling process fails with err
// (through a seccomp filter, which cannot be lifted again: use it in a
// child). False when the filter cannot be installed.
bool failSystemCall(long nr, int err);

}  // namespace testsupport

#endif
