#include "rido/CupsAdmin.h"

#include "lib1/plat/DString.h"
#include "lib1/plat/DynamicFn.h"
#include "lib1/plat/LogWriter.h"
#include "lib1/plat/String.h"
#include "rido/CupsApi.h"
#include "rido/SharedPrinterUri.h"

namespace cups {

namespace {

// IPP's successful statuses lie below it; informational and error ones
// start here.
const int firstUnsuccessfulStatus = 0x0100;

// The connection of one request. A wrapper that fails while the request is
// being built must not leave the connection open; a missing httpClose can
// only be ignored here.
class Connection {
public:
  Connection() : http(nullptr)
  {
    // The port is asked for before the host.
    int port = cups::ippPort();
    const char* host = cups::cupsServer();
    http = cups::httpConnect(host, port);
  }
  ~Connection()
  {
    if (!http)
      return;
    try {
      cups::httpClose(http);
    } catch (plat::Exception&) {
    }
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  http_t* http;
};

// An IPP message owned until it is handed to the library or freed.
class Message {
public:
  explicit Message(ipp_t* ipp) : ipp(ipp) {}
  ~Message()
  {
    if (!ipp)
      return;
    try {
      cups::ippDelete(ipp);
    } catch (plat::Exception&) {
    }
  }
  Message(const Message&) = delete;
  Message& operator=(const Message&) = delete;

  ipp_t* release()
  {
    ipp_t* m = ipp;
    ipp = nullptr;
    return m;
  }

  ipp_t* ipp;
};

// A new request for operation op on the printer name, with its
// "printer-uri"; null when the library makes no request.
ipp_t* newPrinterRequest(ipp_op_t op, const char* name)
{
  Message request(cups::ippNewRequest(op));
  if (!request.ipp)
    return nullptr;
  plat::DString resource("/printers/%s", name);
  char uri[1024];
  uri[0] = '\0';
  cups::httpAssembleURI(HTTP_URI_CODING_ALL, uri, sizeof(uri), "ipp", nullptr, "localhost", 0,
                  resource.get());
  cups::ippAddString(request.ipp, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
  return request.release();
}

// A request for operation op on the printer name, over a connection of its
// own that is made first; ready() when the library gave both.
class PrinterRequest {
public:
  PrinterRequest(ipp_op_t op, const char* name)
      : request(conn.http ? newPrinterRequest(op, name) : nullptr)
  {
  }

  bool ready() const { return conn.http && request.ipp; }

  // Sends the request to the administration resource; true when CUPS
  // answered with a successful status. A refusal is a response too: taking
  // it for success would have the caller remember a queue that CUPS never
  // made. The library takes the request over whatever happens.
  bool sendAdmin(const char* ppdPath)
  {
    Message response(cups::cupsDoFileRequest(conn.http, request.release(), "/admin/", ppdPath));
    return response.ipp != nullptr && cups::cupsLastError() < firstUnsuccessfulStatus;
  }

  Connection conn;
  Message request;
};

}  // namespace

char* cupsGetDeviceUri(const char* name, bool* notFound)
{
  if (notFound)
    *notFound = false;
  PrinterRequest req(IPP_OP_GET_PRINTER_ATTRIBUTES, name);
  if (!req.ready())
    return nullptr;
  cups::ippAddString(req.request.ipp, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                     nullptr, "device-uri");
  Message response(cups::cupsDoFileRequest(req.conn.http, req.request.release(), "/", nullptr));
  if (!response.ipp)
    return nullptr;
  ipp_attribute_t* attr = cups::ippFindAttribute(response.ipp, "device-uri", IPP_TAG_URI);
  const char* uri = attr ? cups::attributeText(attr) : nullptr;
  if (uri)
    return plat::strDup(uri);
  if (notFound && !attr)
    *notFound = cups::cupsLastError() == IPP_STATUS_ERROR_NOT_FOUND;
  return nullptr;
}

bool cupsSetAllowedUsers(const char* name, const char* users)
{
  cupsApiLog.info("Setting allowed users for '%s' to '%s'", name, users);
  PrinterRequest req(IPP_OP_CUPS_ADD_MODIFY_PRINTER, name);
  if (!req.ready())
    return false;
  cups::ippAddString(req.request.ipp, IPP_TAG_PRINTER, IPP_TAG_NAME,
                     "requesting-user-name-allowed", nullptr, users);
  return req.sendAdmin(nullptr);
}

bool cupsRemovePrinter(const char* name)
{
  cupsApiLog.info("Removing printer %s", name);
  PrinterRequest req(IPP_OP_CUPS_DELETE_PRINTER, name);
  if (!req.ready())
    return false;
  return req.sendAdmin(nullptr);
}

bool cupsAddPrinter(const char* name, const char* info, const char* ppdPath, const char* uriTail,
                    const char* allowedUsers, const char* uriHead)
{
  cupsApiLog.info("Adding printer %s", name);
  PrinterRequest req(IPP_OP_CUPS_ADD_MODIFY_PRINTER, name);
  if (!req.ready())
    return false;
  ipp_t* ipp = req.request.ipp;
  plat::String deviceUri = print::SharedPrinterUri::make(uriHead, uriTail);
  cups::ippAddString(ipp, IPP_TAG_PRINTER, IPP_TAG_URI, "device-uri", nullptr, deviceUri.get());
  cups::ippAddBoolean(ipp, IPP_TAG_PRINTER, "printer-is-accepting-jobs", 1);
  cups::ippAddInteger(ipp, IPP_TAG_PRINTER, IPP_TAG_ENUM, "printer-state", IPP_PSTATE_IDLE);
  cups::ippAddString(ipp, IPP_TAG_PRINTER, IPP_TAG_TEXT, "printer-info", nullptr, info);
  cups::ippAddString(ipp, IPP_TAG_PRINTER, IPP_TAG_NAME, "printer-error-policy", nullptr,
                     "abort-job");
  cups::ippAddString(ipp, IPP_TAG_PRINTER, IPP_TAG_NAME, "requesting-user-name-allowed", nullptr,
                     allowedUsers);
  return req.sendAdmin(ppdPath);
}

bool isCupsAvailable()
{
  try {
    cups::cupsServer();
  } catch (plat::DynamicFnLoadFailed&) {
    return false;
  }
  return true;
}

void reportCupsNotFound(plat::LogWriter* log, const char* text)
{
  log->debug("%s", text);
  log->info("CUPS not found - print functionality will be disabled");
}

const char* emptyPassword(const char*)
{
  return "";
}

}  // namespace cups
