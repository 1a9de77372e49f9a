// The real CUPS client library, except that a request to delete a printer,
// and the answer to a look-up of one, wait at gates that the test holds.
//
// The binding looks every function up through this library's handle, which
// finds the real library's functions among its dependencies; only
// cupsDoFileRequest, which carries every request, is this library's own. So
// a test can stop a coprocess between the lookup of a queue and its delete
// for as long as it needs, and act on the queue meanwhile.
//
// The gate of printer NAME is the file NAME.closed in the directory named by
// RIDO_CUPS_GATE. While it exists, a delete of NAME makes NAME.paused there
// and waits until the file is gone; removing NAME.paused lets that one
// request through and keeps the gate closed for the next. The gate
// NAME.looked-up does the same for a look-up of NAME, once CUPS has
// answered it, so that what the caller learnt can be made stale. Without
// RIDO_CUPS_GATE nothing waits.

#include <cups/cups.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using DoFileRequest = ipp_t* (*)(http_t*, ipp_t*, const char*, const char*);

DoFileRequest realDoFileRequest()
{
  static DoFileRequest real =
      reinterpret_cast<DoFileRequest>(dlsym(RTLD_NEXT, "cupsDoFileRequest"));
  if (!real) {
    fprintf(stderr, "CupsDeleteGate: no cupsDoFileRequest after this library\n");
    abort();
  }
  return real;
}

// The printer that a request is about: the last part of its "printer-uri".
std::string printerOf(ipp_t* request)
{
  ipp_attribute_t* attr = ippFindAttribute(request, "printer-uri", IPP_TAG_URI);
  const char* uri = attr ? ippGetString(attr, 0, nullptr) : nullptr;
  if (!uri)
    return "";
  const char* slash = strrchr(uri, '/');
  return slash ? slash + 1 : uri;
}

void waitAtGate(const std::string& printer)
{
  const char* dir = getenv("RIDO_CUPS_GATE");
  if (!dir || printer.empty())
    return;
  std::string closed = std::string(dir) + "/" + printer + ".closed";
  if (access(closed.c_str(), F_OK) != 0)
    return;
  std::string paused = std::string(dir) + "/" + printer + ".paused";
  int fd = open(paused.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    perror(paused.c_str());
    abort();
  }
  close(fd);
  // A test that ends without opening the gate must not leave its
  // coprocess here: the process it was forked from has gone then.
  pid_t test = getppid();
  while (access(closed.c_str(), F_OK) == 0 && access(paused.c_str(), F_OK) == 0 &&
         getppid() == test)
    usleep(10 * 1000);
}

}  // namespace

extern "C" ipp_t* cupsDoFileRequest(http_t* http, ipp_t* request, const char* resource,
                                    const char* filename)
{
  // The request is freed with the call.
  ipp_op_t op = request ? ippGetOperation(request) : IPP_OP_CUPS_INVALID;
  std::string printer = request ? printerOf(request) : "";
  if (op == IPP_OP_CUPS_DELETE_PRINTER)
    waitAtGate(printer);
  ipp_t* response = realDoFileRequest()(http, request, resource, filename);
  if (op == IPP_OP_GET_PRINTER_ATTRIBUTES && !printer.empty())
    waitAtGate(printer + ".looked-up");
  return response;
}
