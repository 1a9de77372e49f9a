// Runs another program (exec, never a forked copy of the test) with given
// standard input and collects its standard output, for independent reference
// implementations and helper programs.

#ifndef TESTS_SUPPORT_RUNPROGRAM_H
#define TESTS_SUPPORT_RUNPROGRAM_H

#include <string>
#include <vector>

namespace testsupport {

// argv[0] is the program's path. Returns its standard output; *status
// receives the exit status (128 plus the signal when one ended it, -1 when
// it could not be started). Standard error passes through to the test's.
std::string runProgram(const std::vector<std::string>& argv, const std::string& input,
                       int* status);

// The interpreter of Debian's own Python, which sees Debian's packages.
extern const char* const debianPython;

// The text as one word of a /bin/sh command line, whatever it holds (a
// path of the checkout may hold spaces).
std::string shellWord(const std::string& text);

}  // namespace testsupport

#endif
