/*
 * Copies the program's bytes into a temporary directory, opens up the permissions of both and sets
 * path last.
 */
#include "tests/support/ProgramCopy.h"

#include <sys/stat.h>

#include <fstream>
#include <stdexcept>

namespace testsupport {

ProgramCopy::ProgramCopy(const char* from, const char* name) : dir("rido-program")
{
  std::string to = dir.file(name);
  {
    // The streams live only in this block, since a file still open for writing cannot be executed.
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary);
    out << in.rdbuf();
    if (!in || !out)
      throw std::runtime_error(std::string("cannot copy ") + from + " to " + to);
  }
  if (chmod(dir.path.c_str(), 0755) != 0 || chmod(to.c_str(), 0755) != 0)
    throw std::runtime_error("cannot make " + to + " usable by everyone");
  path = to;
}

}  // namespace testsupport
