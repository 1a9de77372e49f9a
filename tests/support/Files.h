// Real files for tests: whole-file reads and writes and the removal of a
// tree, with the test failing where a fixture cannot be written.

#ifndef TESTS_SUPPORT_FILES_H
#define TESTS_SUPPORT_FILES_H

#include <string>
#include <vector>

#include "tests/support/Deadline.h"

namespace testsupport {

// Creates or truncates path, writes content and gives the file mode
// (whatever the umask); a file that cannot be written is a test failure.
void writeFile(const std::string& path, const std::string& content, int mode = 0644);
// The content of path; "<missing>" when it cannot be opened.
std::string readFile(const std::string& path);
// Everything readable from fd until end of file. When the end has not come
// after `seconds` (a child that keeps a pipe open), the test fails and what
// came so far is returned.
std::string readAll(int fd, int seconds = childSeconds);
// Writes to fd (a pipe, terminal or socket) through a description of its
// own with O_NONBLOCK until nothing more fits, as a caller who never reads
// its end would leave it; fd's own description stays as it was.
void fillUntilFull(int fd);
// What fd (a pipe, terminal or socket) has to read now; with `until`, also
// what comes until that text is among it or `seconds` have passed.
std::string readAvailable(int fd, const std::string& until = "", int seconds = childSeconds);
// Whether anything (a dangling link included) stands at path.
bool exists(const std::string& path);
// Removes path and everything below it, following no links.
void removeTree(const std::string& path);

// The lines of a text, without their line feeds; a last line without one
// counts too.
std::vector<std::string> splitLines(const std::string& text);

}  // namespace testsupport

#endif
