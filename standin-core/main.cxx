// "Rido-core", the stand-in: see StandinCore.h.

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "standin-core/StandinCore.h"

int main(int argc, char** argv)
{
  if (argc == 2 && std::strcmp(argv[1], "-help") == 0) {
    std::fputs(StandinCore::usage(), stdout);
    return 0;
  }
  StandinCore core(STDIN_FILENO, stdout, stderr);
  // Reported before startFront, so the argument vector is shown even when those arguments turn out
  // wrong and the exit status is 1.
  core.reportStart(argc, argv);
  if (!core.startFront(argc, argv))
    return 1;
  return core.serve();
}
