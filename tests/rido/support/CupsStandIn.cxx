#include "tests/rido/support/CupsStandIn.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

#include "rido/CupsApi.h"

namespace ridotest {

const char* CupsStandIn::path()
{
  return CUPS_STANDIN;
}

void CupsStandIn::use()
{
  cups::setLibrarySpec(path());
}

void CupsStandIn::useNone()
{
  cups::setLibrarySpec("/nonexistent/libcups-standin.so.2");
}

void* CupsStandIn::fn(const char* name)
{
  // The same handle as the binding's: the library is loaded once.
  static void* lib = dlopen(path(), RTLD_LAZY | RTLD_GLOBAL);
  if (!lib) {
    fprintf(stderr, "cannot load %s: %s\n", path(), dlerror());
    abort();
  }
  void* sym = dlsym(lib, name);
  if (!sym) {
    fprintf(stderr, "stand-in lacks %s\n", name);
    abort();
  }
  return sym;
}

void CupsStandIn::reset()
{
  reinterpret_cast<void (*)()>(fn("standinReset"))();
}

// Copies the text, so the result stays as it was when clearLog() runs later.
std::string CupsStandIn::log()
{
  return reinterpret_cast<const char* (*)()>(fn("standinLog"))();
}

void CupsStandIn::clearLog()
{
  reinterpret_cast<void (*)()>(fn("standinClearLog"))();
}

void CupsStandIn::fail(const char* what)
{
  reinterpret_cast<void (*)(const char*)>(fn("standinFail"))(what);
}

void CupsStandIn::addPrinter(const char* name, const char* uri)
{
  reinterpret_cast<void (*)(const char*, const char*)>(fn("standinAddPrinter"))(name, uri);
}

void CupsStandIn::removePrinter(const char* name)
{
  reinterpret_cast<void (*)(const char*)>(fn("standinRemovePrinter"))(name);
}

void CupsStandIn::addOption(const char* printer, const char* name, const char* value)
{
  reinterpret_cast<void (*)(const char*, const char*, const char*)>(fn("standinAddOption"))(
      printer, name, value);
}

void CupsStandIn::setDefault(const char* name)
{
  reinterpret_cast<void (*)(const char*)>(fn("standinSetDefault"))(name);
}

// Hands on the library's own pointer, null included, without a copy.
const char* CupsStandIn::printer(const char* name, const char* field)
{
  return reinterpret_cast<const char* (*)(const char*, const char*)>(fn("standinPrinter"))(name,
                                                                                         field);
}

int CupsStandIn::printerCount()
{
  return reinterpret_cast<int (*)()>(fn("standinPrinterCount"))();
}

cups_password_cb_t CupsStandIn::passwordCb()
{
  return reinterpret_cast<cups_password_cb_t (*)()>(fn("standinPasswordCb"))();
}

int CupsStandIn::live(const char* what)
{
  return reinterpret_cast<int (*)(const char*)>(fn("standinLive"))(what);
}

}  // namespace ridotest
