// Real files for tests: whole-file reads and writes and the removal of a
// tree, with the test failing where a fixture cannot be written.

#ifndef TESTS_SUPPORT_FILES_H
#define TESTS_SUPPORT_FILES_H

#include <string>

namespace testsupport {

// Creates or truncates path, writes content and gives the file mode
// (whatever the umask); a file that cannot be written is a test failure.
void writeFile(const std::string& path, const std::string& content, int mode = 0644);
// The content of path; "<missing>" when it cannot be opened.
std::string readFile(const std::string& path);
// Everything readable from fd until end of file.
std::string readAll(int fd);
// Whether anything (a dangling link included) stands at path.
bool exists(const std::string& path);
// Removes path and everything below it, following no links.
void removeTree(const std::string& path);

}  // namespace testsupport

#endif
