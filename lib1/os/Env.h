// The process environment.
//
// None of these is safe against getenv in another thread; they are used
// while the process has one thread. Callers ignore the results.

#ifndef LIB1_OS_ENV_H
#define LIB1_OS_ENV_H

namespace os {

// Always overwrites an existing value.
int setEnv(const char* name, const char* value);
int unsetEnv(const char* name);
// Empties the environment in place: every later getenv finds nothing.
void clearEnv();

}  // namespace os

#endif
