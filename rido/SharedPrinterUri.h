// The device URI of a shared printer: "qel:/<head>/<owner>@<socket id>",
// where owner is the user ID of the desktop's owner and the socket id names
// the session's print socket; anything after a further "/" is ignored.

#ifndef RIDO_SHAREDPRINTERURI_H
#define RIDO_SHAREDPRINTERURI_H

#include "lib1/plat/String.h"

namespace print {

class SharedPrinterUri {
public:
  SharedPrinterUri() : owner(-1) {}

  // False for a null text, another form, or an owner that is not a user ID
  // in canonical decimal (no sign, no leading zero, within 32 bits): the
  // coprocess compares it with its own user ID, and "01750" or "0x3e8"
  // must not pass for 1000.
  bool parse(const char* uri);

  // The device URI "qel:/" head "/" tail.
  static plat::String make(const char* head, const char* tail);

  int owner;
  plat::String socketId;
};

}  // namespace print

#endif
