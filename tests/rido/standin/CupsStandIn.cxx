// A stand-in for the CUPS client library: a small in-process print server
// that the binding loads in place of the real library.
//
// It keeps its printers in memory, answers the administration requests the
// way the CUPS server does, and records every request with its attributes in
// order, so that a test can see exactly what the binding sent. It has no
// httpAssembleURI, ippNewRequest or cupsLastErrorString, so the binding's
// fallbacks for older libraries are what runs against it. The functions
// prefixed "standin" let a test prepare and inspect it; the binding never
// calls them.

#include <cups/cups.h>
#include <cups/ppd.h>

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

// The public layouts of the library versions that the binding reads
// directly.
union StandInValue {
  // The attribute's value_tag says which member is live. Reading or freeing the wrong one would
  // take an integer for a pointer, so code here asks isText before it touches the string member.
  int integer;
  char boolean;
  ipp_uchar_t date[11];
  struct {
    char* language;
    char* text;
  } string;
  void* collection;
};

// The binding reads these fields straight from memory, so their order and types are a contract
// with it: moving or inserting one makes it read the wrong bytes.
struct _ipp_attribute_s {
  ipp_attribute_t* next;
  ipp_tag_t group_tag;
  ipp_tag_t value_tag;
  char* name;
  int num_values;
  // One slot is enough, because append sets num_values to 1 and nothing here stores a second
  // value.
  StandInValue values[1];
};

// As with the attribute, the layout is read from outside. Messages come from calloc, so the
// attribute list starts empty without further setup.
struct _ipp_s {
  ipp_state_t state;
  struct {
    ipp_uchar_t version[2];
    ipp_op_t operation_id;
    int request_id;
  } op;
  ipp_attribute_t* attrs;
  // The tail of the list, kept so that append can add at the end. That preserves the order in
  // which the binding added its attributes, which the log then shows.
  ipp_attribute_t* last;
};

struct _http_s {
  std::string host;
  int port;
};

namespace {

// An empty uri counts as no device at all: a look-up then answers without "device-uri". The ppd
// string holds the contents of the uploaded file, not its path.
struct Printer {
  std::string name;
  std::string uri;
  std::string info;
  std::string users;
  std::string ppd;
  std::vector<std::pair<std::string, std::string>> options;
};

// Everything the server remembers between calls. The live counts rise when an object is handed out
// and fall when it is given back, so a test can find leaks by comparing them before and after.
struct State {
  std::vector<Printer> printers;
  std::string log;
  std::set<std::string> failing;
  std::string defaultDest;
  ipp_status_t lastError = IPP_STATUS_OK;
  cups_password_cb_t passwordCb = nullptr;
  int openConnections = 0;
  int liveMessages = 0;
  int liveDests = 0;
  int liveOptions = 0;
};

// The static inside the function is built on first use, so the state exists however early the
// first call comes.
State& state()
{
  static State s;
  return s;
}

// A step stays failing for every later call until standinReset clears the set; asking does not use
// the failure up.
bool failing(const char* what)
{
  return state().failing.count(what) != 0;
}

void logLine(const std::string& line)
{
  state().log += line;
  state().log += '\n';
}

// Names match without regard to case, so "Rido" finds "RIDO". The pointer goes into the vector and
// is good only until a printer is added or removed.
Printer* findPrinter(const std::string& name)
{
  for (Printer& p : state().printers)
    if (strcasecmp(p.name.c_str(), name.c_str()) == 0)
      return &p;
  return nullptr;
}

const char* tagName(ipp_tag_t tag)
{
  switch (tag) {
  case IPP_TAG_OPERATION:
    return "operation";
  case IPP_TAG_PRINTER:
    return "printer";
  case IPP_TAG_URI:
    return "uri";
  case IPP_TAG_KEYWORD:
    return "keyword";
  case IPP_TAG_NAME:
    return "name";
  case IPP_TAG_TEXT:
    return "text";
  case IPP_TAG_CHARSET:
    return "charset";
  case IPP_TAG_LANGUAGE:
    return "language";
  case IPP_TAG_ENUM:
    return "enum";
  case IPP_TAG_BOOLEAN:
    return "boolean";
  case IPP_TAG_INTEGER:
    return "integer";
  default:
    return "other";
  }
}

// The zeroed block gives a null next and an empty value, which the caller fills in. A null name
// becomes an empty string, so that the searches can pass every name to strcmp without a check.
ipp_attribute_t* append(ipp_t* ipp, ipp_tag_t group, ipp_tag_t tag, const char* name)
{
  ipp_attribute_t* a = static_cast<ipp_attribute_t*>(calloc(1, sizeof(ipp_attribute_t)));
  a->group_tag = group;
  a->value_tag = tag;
  a->name = strdup(name ? name : "");
  a->num_values = 1;
  if (ipp->last)
    ipp->last->next = a;
  else
    ipp->attrs = a;
  ipp->last = a;
  return a;
}

// Every tag except boolean, integer and enum is taken to use the string member. ippDelete frees by
// this answer, so an attribute added through ippAddInteger must carry the integer or enum tag.
bool isText(ipp_tag_t tag)
{
  return tag != IPP_TAG_BOOLEAN && tag != IPP_TAG_INTEGER && tag != IPP_TAG_ENUM;
}

// Gives the first text value of that name. A missing attribute and an empty one both yield "", so
// a caller that must tell them apart asks has first.
std::string text(ipp_t* ipp, const char* name)
{
  for (ipp_attribute_t* a = ipp->attrs; a; a = a->next)
    if (strcmp(a->name, name) == 0 && isText(a->value_tag) && a->values[0].string.text)
      return a->values[0].string.text;
  return "";
}

bool has(ipp_t* ipp, const char* name)
{
  for (ipp_attribute_t* a = ipp->attrs; a; a = a->next)
    if (strcmp(a->name, name) == 0)
      return true;
  return false;
}

std::string printerName(ipp_t* request)
{
  std::string uri = text(request, "printer-uri");
  size_t at = uri.find("/printers/");
  return at == std::string::npos ? std::string() : uri.substr(at + 10);
}

// Also sets the last error, so cupsLastError agrees with the status inside the response. The
// caller of the request owns the result and must pass it to ippDelete.
ipp_t* response(ipp_status_t status)
{
  ipp_t* r = ippNew();
  // A response carries its status where a request carries its operation.
  r->op.operation_id = static_cast<ipp_op_t>(status);
  state().lastError = status;
  return r;
}

bool readFile(const char* path, std::string* out)
{
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return false;
  char buf[4096];
  ssize_t n;
  // A read of 0 is the end of the file and a negative one an error, so the final value of n tells
  // success from failure. After an error, out may already hold part of the file.
  while ((n = read(fd, buf, sizeof(buf))) > 0)
    out->append(buf, n);
  close(fd);
  return n == 0;
}

void recordRequest(ipp_t* request, const char* resource, const char* filename)
{
  // The fixed buffer cuts a very long resource short. The file name is appended to the string
  // afterwards and so is kept whole.
  char head[128];
  snprintf(head, sizeof(head), "request 0x%04x id %d to %s", (unsigned)request->op.operation_id,
           request->op.request_id, resource);
  std::string line = head;
  if (filename) {
    line += " with ";
    line += filename;
  }
  logLine(line);
  for (ipp_attribute_t* a = request->attrs; a; a = a->next) {
    std::string attr = std::string("  ") + tagName(a->group_tag) + " " + tagName(a->value_tag) +
                       " " + a->name + " = ";
    if (isText(a->value_tag))
      attr += a->values[0].string.text ? a->values[0].string.text : "(null)";
    else if (a->value_tag == IPP_TAG_BOOLEAN)
      attr += a->values[0].boolean ? "true" : "false";
    else
      attr += std::to_string(a->values[0].integer);
    logLine(attr);
  }
}

}  // namespace

extern "C" {

// The test's side.

void standinReset()
{
  // Live counts are left alone, because objects handed out before the reset can still be given
  // back after it.
  State& s = state();
  s.printers.clear();
  s.log.clear();
  s.failing.clear();
  s.defaultDest.clear();
  s.lastError = IPP_STATUS_OK;
  s.passwordCb = nullptr;
}

const char* standinLog()
{
  // The pointer is into the log itself and may go stale with the next logged line, so a test
  // should copy the text if it goes on making calls.
  return state().log.c_str();
}

void standinClearLog()
{
  state().log.clear();
}

// Makes one step fail: "connect", "request" (no response at all),
// "delete" (no response to a deletion), "print", "getppd", "openppd".
void standinFail(const char* what)
{
  state().failing.insert(what);
}

void standinAddPrinter(const char* name, const char* uri)
{
  Printer p;
  p.name = name;
  p.uri = uri ? uri : "";
  state().printers.push_back(p);
}

// As an administrator would remove it, past whoever added it.
void standinRemovePrinter(const char* name)
{
  std::vector<Printer>& all = state().printers;
  for (size_t i = 0; i < all.size(); i++) {
    // The name must match exactly here, case included, unlike in findPrinter.
    if (all[i].name == name) {
      all.erase(all.begin() + i);
      return;
    }
  }
}

void standinAddOption(const char* printer, const char* name, const char* value)
{
  if (Printer* p = findPrinter(printer))
    p->options.push_back({name, value});
}

void standinSetDefault(const char* name)
{
  state().defaultDest = name ? name : "";
}

// The printer's field ("uri", "info", "users", "ppd", or "ppdLength" in
// decimal), or null when there is no such printer.
const char* standinPrinter(const char* name, const char* field)
{
  // The strings returned belong to the printer, so they last only until it is changed or removed.
  Printer* p = findPrinter(name);
  if (!p)
    return nullptr;
  std::string f = field;
  if (f == "uri")
    return p->uri.c_str();
  if (f == "info")
    return p->info.c_str();
  if (f == "users")
    return p->users.c_str();
  if (f == "ppd")
    return p->ppd.c_str();
  // The file may contain zero bytes, at which the "ppd" string would seem to end; the length shows
  // its true size. The static string is overwritten by the next request for a length.
  if (f == "ppdLength") {
    static std::string length;
    length = std::to_string(p->ppd.size());
    return length.c_str();
  }
  return nullptr;
}

int standinPrinterCount()
{
  return (int)state().printers.size();
}

cups_password_cb_t standinPasswordCb()
{
  return state().passwordCb;
}

// Objects handed out and not given back: connections, IPP messages,
// destination lists and option lists.
int standinLive(const char* what)
{
  std::string w = what;
  if (w == "connections")
    return state().openConnections;
  if (w == "messages")
    return state().liveMessages;
  if (w == "dests")
    return state().liveDests;
  if (w == "options")
    return state().liveOptions;
  return -1;
}

// The library's side.

const char* cupsServer()
{
  return "/run/cups/cups.sock";
}

int ippPort()
{
  return 631;
}

http_t* httpConnect(const char* host, int port)
{
  // Logged before the failure check, so a refused attempt shows up in the log too. It is not
  // counted as open, since the caller gets nothing to close.
  logLine(std::string("connect ") + host + " " + std::to_string(port));
  if (failing("connect"))
    return nullptr;
  state().openConnections++;
  http_t* http = new http_t;
  http->host = host;
  http->port = port;
  return http;
}

void httpClose(http_t* http)
{
  if (!http)
    return;
  state().openConnections--;
  delete http;
}

ipp_t* ippNew()
{
  ipp_t* ipp = static_cast<ipp_t*>(calloc(1, sizeof(ipp_t)));
  ipp->op.version[0] = 1;
  ipp->op.version[1] = 1;
  state().liveMessages++;
  return ipp;
}

void ippDelete(ipp_t* ipp)
{
  if (!ipp)
    return;
  state().liveMessages--;
  for (ipp_attribute_t* a = ipp->attrs; a;) {
    ipp_attribute_t* next = a->next;
    // Only text attributes own heap strings. In the others the same bytes hold a number or a flag,
    // which must not reach free.
    if (isText(a->value_tag)) {
      free(a->values[0].string.language);
      free(a->values[0].string.text);
    }
    free(a->name);
    free(a);
    a = next;
  }
  free(ipp);
}

cups_lang_t* cupsLangGet(const char*)
{
  // One shared object, rewritten with the same values at each call and not counted as live. The
  // language asked for is ignored, so the binding sees German and UTF-8 whatever the environment
  // says.
  static cups_lang_t lang;
  strcpy(lang.language, "de");
  lang.encoding = CUPS_UTF8;
  return &lang;
}

const char* cupsLangEncoding(cups_lang_t* lang)
{
  return lang ? "utf-8" : "us-ascii";
}

ipp_attribute_t* ippAddString(ipp_t* ipp, ipp_tag_t group, ipp_tag_t valueTag, const char* name,
                              const char* language, const char* value)
{
  ipp_attribute_t* a = append(ipp, group, valueTag, name);
  // Both strings are copied, so the caller may release its own at once. Null stays null and is
  // logged as "(null)".
  a->values[0].string.language = language ? strdup(language) : nullptr;
  a->values[0].string.text = value ? strdup(value) : nullptr;
  return a;
}

ipp_attribute_t* ippAddInteger(ipp_t* ipp, ipp_tag_t group, ipp_tag_t valueTag, const char* name,
                               int value)
{
  ipp_attribute_t* a = append(ipp, group, valueTag, name);
  a->values[0].integer = value;
  return a;
}

ipp_attribute_t* ippAddBoolean(ipp_t* ipp, ipp_tag_t group, const char* name, char value)
{
  ipp_attribute_t* a = append(ipp, group, IPP_TAG_BOOLEAN, name);
  a->values[0].boolean = value;
  return a;
}

ipp_attribute_t* ippFindAttribute(ipp_t* ipp, const char* name, ipp_tag_t valueTag)
{
  // IPP_TAG_ZERO matches a value of any type. A null message simply finds nothing, so a failed
  // request's response can be searched without a check.
  for (ipp_attribute_t* a = ipp ? ipp->attrs : nullptr; a; a = a->next)
    if (strcmp(a->name, name) == 0 && (valueTag == IPP_TAG_ZERO || a->value_tag == valueTag))
      return a;
  return nullptr;
}

ipp_status_t cupsLastError()
{
  return state().lastError;
}

const char* ippErrorString(ipp_status_t error)
{
  // The buffer is shared, so the next call overwrites the text. Status 0x0406 gives
  // "status-0x0406".
  static char text[32];
  snprintf(text, sizeof(text), "status-0x%04x", (unsigned)error);
  return text;
}

// The library owns the request from here on, whatever happens.
ipp_t* cupsDoFileRequest(http_t* http, ipp_t* request, const char* resource,
                         const char* filename)
{
  // Recorded before any failure is decided, so the log holds requests that got no response as
  // well.
  recordRequest(request, resource, filename);
  ipp_op_t op = request->op.operation_id;
  std::string name = printerName(request);
  ipp_t* result = nullptr;
  std::string ppd;
  // The order of the cases matters: a dead connection comes before the file is read, and a failing
  // "delete" before the ordinary deletion. The failures that leave result null set only the last
  // error, whereas an unknown printer gets a real response with an error status.
  if (!http || failing("request")) {
    state().lastError = IPP_STATUS_ERROR_SERVICE_UNAVAILABLE;
  } else if (filename && !readFile(filename, &ppd)) {
    // As the library does for a file it cannot read: no request at all.
    state().lastError = IPP_STATUS_ERROR_NOT_FOUND;
  } else if (op == IPP_OP_GET_PRINTER_ATTRIBUTES) {
    Printer* p = findPrinter(name);
    if (!p) {
      result = response(IPP_STATUS_ERROR_NOT_FOUND);
    } else {
      result = response(IPP_STATUS_OK);
      if (!p->uri.empty())
        ippAddString(result, IPP_TAG_PRINTER, IPP_TAG_URI, "device-uri", nullptr, p->uri.c_str());
    }
  } else if (op == IPP_OP_CUPS_ADD_MODIFY_PRINTER) {
    Printer* p = findPrinter(name);
    // Adding and modifying are one operation, so an unknown name makes a new printer. It was
    // pushed at the end, and the pointer is taken after the push because growing the vector moves
    // its elements.
    if (!p) {
      standinAddPrinter(name.c_str(), nullptr);
      p = &state().printers.back();
    }
    // Presence is tested rather than content: an attribute sent empty clears the field, while one
    // left out keeps the old value.
    if (has(request, "device-uri"))
      p->uri = text(request, "device-uri");
    if (has(request, "printer-info"))
      p->info = text(request, "printer-info");
    if (has(request, "requesting-user-name-allowed"))
      p->users = text(request, "requesting-user-name-allowed");
    if (filename)
      p->ppd = ppd;
    result = response(IPP_STATUS_OK);
  } else if (op == IPP_OP_CUPS_DELETE_PRINTER && failing("delete")) {
    state().lastError = IPP_STATUS_ERROR_SERVICE_UNAVAILABLE;
  } else if (op == IPP_OP_CUPS_DELETE_PRINTER) {
    std::vector<Printer>& all = state().printers;
    size_t before = all.size();
    for (size_t i = 0; i < all.size(); i++) {
      if (strcasecmp(all[i].name.c_str(), name.c_str()) == 0) {
        all.erase(all.begin() + i);
        break;
      }
    }
    result = response(all.size() < before ? IPP_STATUS_OK : IPP_STATUS_ERROR_NOT_FOUND);
  } else {
    result = response(IPP_STATUS_ERROR_OPERATION_NOT_SUPPORTED);
  }
  ippDelete(request);
  return result;
}

void cupsSetPasswordCB(cups_password_cb_t cb)
{
  logLine("password callback");
  state().passwordCb = cb;
}

int cupsGetDests(cups_dest_t** dests)
{
  // The extra element keeps the list from being a zero-sized allocation when there are no
  // printers. cupsFreeDests ignores null, and the live count would then never come down.
  std::vector<Printer>& all = state().printers;
  *dests = static_cast<cups_dest_t*>(calloc(all.size() + 1, sizeof(cups_dest_t)));
  for (size_t i = 0; i < all.size(); i++) {
    cups_dest_t* d = &(*dests)[i];
    d->name = strdup(all[i].name.c_str());
    d->is_default = strcasecmp(all[i].name.c_str(), state().defaultDest.c_str()) == 0;
    d->num_options = (int)all[i].options.size();
    d->options = static_cast<cups_option_t*>(calloc(all[i].options.size() + 1,
                                                    sizeof(cups_option_t)));
    for (size_t j = 0; j < all[i].options.size(); j++) {
      d->options[j].name = strdup(all[i].options[j].first.c_str());
      d->options[j].value = strdup(all[i].options[j].second.c_str());
    }
  }
  state().liveDests++;
  return (int)all.size();
}

void cupsFreeDests(int numDests, cups_dest_t* dests)
{
  if (!dests)
    return;
  state().liveDests--;
  for (int i = 0; i < numDests; i++) {
    free(dests[i].name);
    for (int j = 0; j < dests[i].num_options; j++) {
      free(dests[i].options[j].name);
      free(dests[i].options[j].value);
    }
    free(dests[i].options);
  }
  free(dests);
}

cups_dest_t* cupsGetDest(const char* name, const char* instance, int numDests,
                         cups_dest_t* dests)
{
  for (int i = 0; i < numDests; i++) {
    // A null name asks for the default destination. The instance plays no part in the search.
    if (name ? strcasecmp(dests[i].name, name) == 0 : dests[i].is_default)
      return &dests[i];
  }
  return nullptr;
}

void cupsSetDests(int numDests, cups_dest_t* dests)
{
  // The default stays as it was if no destination is marked; if several are, the last one wins.
  for (int i = 0; i < numDests; i++)
    if (dests[i].is_default)
      state().defaultDest = dests[i].name;
}

const char* cupsGetOption(const char* name, int numOptions, cups_option_t* options)
{
  for (int i = 0; i < numOptions; i++)
    if (strcasecmp(options[i].name, name) == 0)
      return options[i].value;
  return nullptr;
}

int cupsAddOption(const char* name, const char* value, int numOptions, cups_option_t** options)
{
  // A list counts as one live object from its first option on, however many follow. The matching
  // decrement is in cupsFreeOptions.
  if (numOptions == 0)
    state().liveOptions++;
  for (int i = 0; i < numOptions; i++) {
    if (strcasecmp((*options)[i].name, name) == 0) {
      free((*options)[i].value);
      (*options)[i].value = strdup(value);
      return numOptions;
    }
  }
  // The block may move, so the new address is written back through options. With two options
  // stored, the new one goes to index 2 and 3 is returned; replacing an existing value above
  // leaves the count unchanged.
  cups_option_t* grown =
      static_cast<cups_option_t*>(realloc(*options, (numOptions + 1) * sizeof(cups_option_t)));
  grown[numOptions].name = strdup(name);
  grown[numOptions].value = strdup(value);
  *options = grown;
  return numOptions + 1;
}

void cupsFreeOptions(int numOptions, cups_option_t* options)
{
  if (!options)
    return;
  state().liveOptions--;
  for (int i = 0; i < numOptions; i++) {
    free(options[i].name);
    free(options[i].value);
  }
  free(options);
}

int cupsPrintFile(const char* name, const char* filename, const char* title, int numOptions,
                  cups_option_t* options)
{
  std::string line = std::string("print ") + name + " " + filename + " '" + title + "'";
  for (int i = 0; i < numOptions; i++)
    line += std::string(" ") + options[i].name + "=" + options[i].value;
  logLine(line);
  // Zero is the library's sign of failure and any other result is a job number, so the fixed 42
  // means success. The line is logged either way.
  if (failing("print")) {
    state().lastError = IPP_STATUS_ERROR_NOT_POSSIBLE;
    return 0;
  }
  return 42;
}

const char* cupsGetPPD(const char* name)
{
  if (failing("getppd"))
    return nullptr;
  static char path[64];
  // mkstemp writes the chosen name over the X's, so the template must be restored on each call.
  // The caller gets this same buffer and should use the path before asking for another.
  strcpy(path, "/tmp/standin-ppd-XXXXXX");
  int fd = mkstemp(path);
  if (fd < 0)
    return nullptr;
  static const char body[] = "*PPD-Adobe: \"4.3\"\n";
  if (write(fd, body, sizeof(body) - 1) < 0) {
    close(fd);
    return nullptr;
  }
  close(fd);
  return path;
}

ppd_file_t* ppdOpenFile(const char* filename)
{
  if (failing("openppd"))
    return nullptr;
  // The file is not read: the caller gets a zeroed structure, which it hands back to ppdClose.
  return static_cast<ppd_file_t*>(calloc(1, sizeof(ppd_file_t)));
}

void ppdClose(ppd_file_t* ppd)
{
  free(ppd);
}

float ppdPageWidth(ppd_file_t*, const char* name)
{
  // Sizes are in points, 595 by 842 for A4. Any other name, or null, gives 0, as for a page size
  // the printer does not know.
  return name && strcmp(name, "A4") == 0 ? 595.0f : 0.0f;
}

float ppdPageLength(ppd_file_t*, const char* name)
{
  return name && strcmp(name, "A4") == 0 ? 842.0f : 0.0f;
}

}  // extern "C"
