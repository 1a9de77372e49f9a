#include "lib1/os/Env.h"

#include <cstdlib>

extern char** environ;

namespace os {

int setEnv(const char* name, const char* value)
{
  return setenv(name, value, 1);
}

int unsetEnv(const char* name)
{
  return unsetenv(name);
}

void clearEnv()
{
  // Emptying the array in place (rather than replacing environ) keeps every
  // copy of the pointer, the C library's included, looking at an empty list.
  if (environ)
    environ[0] = nullptr;
}

}  // namespace os
