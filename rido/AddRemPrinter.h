// The printers that a desktop session publishes in the local CUPS service.
//
// A shared printer is a CUPS queue whose device URI names the session's
// owner and a print socket of the session ("qel:/<head>/<uid>@<socket>").
// Adding, removing and restricting queues needs root: the unprivileged X
// server uses the messaging form, which asks the root coprocess, and the
// coprocess uses the direct form, which talks to CUPS.

#ifndef RIDO_ADDREMPRINTER_H
#define RIDO_ADDREMPRINTER_H

#include <cstdint>

namespace print {

class AddRemPrinter {
public:
  AddRemPrinter() : lastStatus(0) {}

  // Creates the queue name with the device URI "qel:/" uriHead "/" uriTail,
  // the description info, the PPD file at ppdFile and the users allowed to
  // print.
  virtual bool add(const char* name, const char* info, const char* ppdFile, const char* uriTail,
                   const char* allowedUsers, const char* uriHead) = 0;
  virtual bool remove(const char* name) = 0;
  // Replaces the queue's list of allowed users.
  virtual bool setAllowed(const char* name, const char* users) = 0;
  // Removes shared queues whose print socket no longer answers, and dead
  // print sockets.
  virtual void tidy() = 0;
  virtual ~AddRemPrinter();

  AddRemPrinter(const AddRemPrinter&) = delete;
  AddRemPrinter& operator=(const AddRemPrinter&) = delete;

  // The IPP status of the last operation.
  int32_t lastStatus;
};

// The process's printers, made on first use and kept until exit: the Ipc
// form when the process has a link to the root coprocess, else the Direct
// form, which removes the queues it added when it goes at exit. The Direct
// form is root-side code, which the unprivileged X server does not link: a
// process that may do the work itself hands it over with
// useAddRemPrinterDirect (AddRemPrinterDirect.h); without it and without a
// link this raises plat::Exception.
AddRemPrinter* getAddRemPrinter();

// Makes the Direct form; null takes it away again.
void setAddRemPrinterDirectMaker(AddRemPrinter* (*maker)());

}  // namespace print

#endif
