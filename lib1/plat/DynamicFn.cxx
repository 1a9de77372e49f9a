#include "lib1/plat/DynamicFn.h"

#include <dlfcn.h>
#include <pthread.h>

#include <cstring>

#include "lib1/plat/DString.h"
#include "lib1/plat/LogWriter.h"
#include "lib1/plat/Mutex.h"
#include "lib1/plat/String.h"

namespace plat {

namespace {

LogWriter vlog("DynamicFn");

// dlopen and dlerror keep process-wide state, and a lookup may run while
// another one is half done on a different thread.
class LoadLock {
public:
  LoadLock() { pthread_mutex_init(&mutex, recursiveMutexAttr()); }
  ~LoadLock() { pthread_mutex_destroy(&mutex); }

  pthread_mutex_t mutex;
};

pthread_mutex_t* loadMutex()
{
  // Built on first use, so that a lookup made from another unit's static
  // initialiser finds it ready.
  static LoadLock lock;
  return &lock.mutex;
}

class Held {
public:
  explicit Held(pthread_mutex_t* m) : m(m) { pthread_mutex_lock(m); }
  ~Held() { pthread_mutex_unlock(m); }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;

private:
  pthread_mutex_t* m;
};

}  // namespace

DynamicFnLoadFailed::DynamicFnLoadFailed(const char* fnName, const char* libSpec)
  : Exception(1, "Function %s not found in %s library", fnName, libSpec)
{
  setType("DynamicFnLoadFailed");
}

DynamicFn::DynamicFn(const char* libSpec, const char* names, bool pathsOnly)
  : fn(nullptr), lib(nullptr)
{
  String spec(libSpec ? libSpec : "");
  char* cursor = spec.buf;
  while (cursor && *cursor) {
    char* entry = cursor;
    char* versions = nullptr;
    char* p = entry;
    while (*p && *p != ',' && (pathsOnly || *p != '['))
      p++;
    if (*p == '[') {
      *p++ = '\0';
      versions = p;
      while (*p && *p != ']')
        p++;
      if (*p)
        *p++ = '\0';
      // Whatever follows the versions up to the next entry means nothing.
      while (*p && *p != ',')
        p++;
    }
    if (*p == ',')
      *p++ = '\0';
    cursor = p;

    // An empty entry names nothing; dlopen("") would instead hand out the
    // program's own global scope.
    if (!*entry)
      continue;
    if (pathsOnly || strchr(entry, '/')) {
      if (load(entry, names))
        return;
    } else if (versions) {
      char* vcursor = versions;
      while (char* version = strSplit(&vcursor, ',')) {
        DString file("lib%s.so.%s", entry, version);
        if (load(file.get(), names))
          return;
      }
    } else {
      DString file("lib%s.so", entry);
      if (load(file.get(), names))
        return;
    }
  }
}

DynamicFn::~DynamicFn()
{
  if (lib) {
    Held held(loadMutex());
    dlclose(lib);
  }
}

bool DynamicFn::load(const char* file, const char* names)
{
  Held held(loadMutex());
  void* handle = dlopen(file, RTLD_LAZY | RTLD_GLOBAL);
  if (!handle) {
    vlog.verbose(" [DynFnOpen(%s) failed]", file);
    return false;
  }
  String alternatives(names ? names : "");
  char* cursor = alternatives.buf;
  while (char* name = strSplit(&cursor, ',')) {
    void* sym = dlsym(handle, name);
    if (sym) {
      fn = reinterpret_cast<Fn>(sym);
      lib = handle;
      vlog.verbose("found '%s' in '%s'", name, file);
      return true;
    }
    vlog.verbose("  [DynFnFind(%s) failed]", name);
  }
  dlclose(handle);
  return false;
}

}  // namespace plat
