// The test's handle on the stand-in CUPS library that the test build makes
// (its path is CUPS_STANDIN): its control functions, looked up in the same
// loaded copy that the binding uses.

#ifndef TESTS_RIDO_SUPPORT_CUPSSTANDIN_H
#define TESTS_RIDO_SUPPORT_CUPSSTANDIN_H

#include <cups/cups.h>

#include <string>

namespace ridotest {

class CupsStandIn {
public:
  // The stand-in's path.
  static const char* path();
  // Points the binding at the stand-in; call first in a fresh child.
  static void use();
  // Points the binding at a library that does not exist.
  static void useNone();

  static void reset();
  static std::string log();
  static void clearLog();
  static void fail(const char* what);
  static void addPrinter(const char* name, const char* uri);
  // Removes the printer as if someone else had deleted the queue.
  static void removePrinter(const char* name);
  static void addOption(const char* printer, const char* name, const char* value);
  static void setDefault(const char* name);
  // A printer's "uri", "info", "users", "ppd" or "ppdLength" (decimal);
  // null without the printer.
  static const char* printer(const char* name, const char* field);
  static int printerCount();
  static cups_password_cb_t passwordCb();
  static int live(const char* what);

private:
  static void* fn(const char* name);
};

}  // namespace ridotest

#endif
