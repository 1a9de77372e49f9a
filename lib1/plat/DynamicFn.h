// One function of a shared library that is loaded only when it is needed.
//
// PAM, the CUPS client library, libselinux, libaudit and the newer C library
// calls are optional at run time: the executable starts without them, and a
// missing library or function becomes an ordinary error where the function is
// used. Each such function has one DynamicFn, normally a function-local
// static, so the lookup happens once.
//
// The library list is a comma-separated list of candidates tried in
// order: an entry containing '/' is a path; "name[v1,v2]" stands for
// "libname.so.v1", then "libname.so.v2"; a bare name for "libname.so". With
// pathsOnly every entry is a path and '[' means nothing. The function names
// are comma-separated alternatives, tried in order in each opened library.

#ifndef LIB1_PLAT_DYNAMICFN_H
#define LIB1_PLAT_DYNAMICFN_H

#include "lib1/plat/Exception.h"

namespace plat {

// Raised by a caller that finds a function missing and has no fallback.
class DynamicFnLoadFailed : public Exception {
public:
  DynamicFnLoadFailed(const char* fnName, const char* libSpec);
};

class DynamicFn {
public:
  typedef void (*Fn)();

  // Never throws for a missing library or function: fn stays null.
  DynamicFn(const char* libSpec, const char* names, bool pathsOnly = false);
  ~DynamicFn();
  DynamicFn(const DynamicFn&) = delete;
  DynamicFn& operator=(const DynamicFn&) = delete;

  // The function as the caller's type; null when it was not found.
  template <class F>
  F as() const
  {
    return reinterpret_cast<F>(fn);
  }

  Fn fn;
  // The library holding fn, open until destruction; null when none.
  void* lib;

private:
  bool load(const char* file, const char* names);
};

}  // namespace plat

#endif
