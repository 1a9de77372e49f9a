/*
 * Forwards calls to a CUPS client library that is loaded at run time, so the program starts
 * without one. Each wrapper looks its function up on its first call, then passes its arguments
 * straight through. A missing function raises DynamicFnLoadFailed, except for three that have a
 * fallback built here from older calls. Two private struct layouts serve the places where fields
 * are reached directly. The library's name can be changed only before the first lookup.
 */
#include "rido/CupsApi.h"

#include "lib1/plat/DynamicFn.h"
#include "lib1/plat/LogWriter.h"
#include "lib1/plat/String.h"

namespace cups {

plat::LogWriter cupsApiLog("CupsApi");

namespace {

// The name under which failures are reported, whatever a test loads instead.
const char* const reportedSpec = "cups[2]";

// A function-local static exists from its first use, so wrappers also work when called during the
// static initialization of another source file.
plat::String& librarySpec()
{
  static plat::String spec(reportedSpec);
  return spec;
}

// Set by the first lookup and never cleared; setLibrarySpec relies on it to detect a late call.
bool tableStarted = false;

// The library list for a table entry about to be made.
const char* specForLookup()
{
  tableStarted = true;
  return librarySpec().get();
}

[[noreturn]] void missing(const char* fnName)
{
  throw plat::DynamicFnLoadFailed(fnName, reportedSpec);
}

// The head of a request as the library versions without ippNewRequest
// publish it: the state, then the version, the operation and the request id.
// Later versions keep this layout for binary compatibility.
struct RequestHead {
  // Neither read nor written here; it is declared so that op lands at the right offset.
  ipp_state_t state;
  struct {
    ipp_uchar_t version[2];
    ipp_op_t operationId;
    int requestId;
  } op;
};

// The public layout of an attribute in the same library versions.
union AttributeValue {
  // Only string.text is read. The other members keep the union's size and alignment equal to the
  // library's, on which the offset of values in AttributeHead depends.
  int integer;
  char boolean;
  ipp_uchar_t date[11];
  struct {
    int xres;
    int yres;
    ipp_res_t units;
  } resolution;
  struct {
    int lower;
    int upper;
  } range;
  struct {
    char* language;
    char* text;
  } string;
  struct {
    int length;
    void* data;
  } unknown;
  ipp_t* collection;
};

// Field order and types must stay as they are. With 8-byte pointers and 4-byte ints and enums,
// values starts at offset 32 and the first text pointer lies at 40.
struct AttributeHead {
  ipp_attribute_t* next;
  ipp_tag_t groupTag;
  ipp_tag_t valueTag;
  char* name;
  int numValues;
  // Declared with one element, but numValues gives the real count, which may be zero.
  AttributeValue values[1];
};

}  // namespace

// One table entry, made on first use and kept until exit (its destructor
// then closes the library handle); null when the function is missing.
#define CUPS_ENTRY(fnName, Type)                                              \
  using FnType = Type;                                                        \
  static plat::DynamicFn entry(specForLookup(), #fnName);                     \
  FnType fn = entry.as<FnType>()

// For functions without a substitute. It declares entry and fn in the enclosing scope and ends in
// an open if statement that the caller's semicolon completes, so use it once per function body, as
// a statement of its own.
#define CUPS_FN(fnName, Type)                                                 \
  CUPS_ENTRY(fnName, Type);                                                   \
  if (!fn)                                                                    \
  missing(#fnName)

void setLibrarySpec(const char* spec)
{
  // Entries already made would keep the old library while later ones loaded the new one, and
  // handles from one would be passed to the other.
  PLAT_ASSERT(!tableStarted);
  librarySpec() = spec;
}

const char* cupsServer()
{
  CUPS_FN(cupsServer, const char* (*)());
  return fn();
}

int ippPort()
{
  CUPS_FN(ippPort, int (*)());
  return fn();
}

http_t* httpConnect(const char* host, int port)
{
  CUPS_FN(httpConnect, http_t* (*)(const char*, int));
  return fn(host, port);
}

void httpClose(http_t* http)
{
  CUPS_FN(httpClose, void (*)(http_t*));
  fn(http);
}

http_uri_status_t httpAssembleURI(http_uri_coding_t encoding, char* uri, int uriLen,
                                  const char* scheme, const char* username, const char* host,
                                  int port, const char* resource)
{
  typedef http_uri_status_t (*Fn)(http_uri_coding_t, char*, int, const char*, const char*,
                                  const char*, int, const char*);
  // A plain entry, because a null fn here selects the fallback and is no error.
  CUPS_ENTRY(httpAssembleURI, Fn);
  if (fn)
    return fn(encoding, uri, uriLen, scheme, username, host, port, resource);
  // The older libraries leave the URI to the caller; nothing is escaped
  // and the user name is not used.
  if (uriLen <= 0)
    return HTTP_URI_STATUS_OK;
  // strAppendf adds to the text already in the buffer, so it has to start out empty.
  uri[0] = '\0';
  plat::strAppendf(uri, uriLen, "%s://%s", scheme, host);
  if (port != 0)
    plat::strAppendf(uri, uriLen, ":%d", port);
  plat::strAppendf(uri, uriLen, "%s", resource);
  return HTTP_URI_STATUS_OK;
}

ipp_t* ippNewRequest(ipp_op_t op)
{
  CUPS_ENTRY(ippNewRequest, ipp_t* (*)(ipp_op_t));
  if (fn)
    return fn(op);
  cups_lang_t* language = cups::cupsLangGet(nullptr);
  ipp_t* request = cups::ippNew();
  if (!request)
    return nullptr;
  // This cast is reached only when the library lacks ippNewRequest, which is when RequestHead
  // describes its messages.
  RequestHead* head = reinterpret_cast<RequestHead*>(request);
  head->op.operationId = op;
  // IPP request ids must be greater than zero.
  head->op.requestId = 1;
  // IPP wants the charset first and the natural language second, ahead of other operation
  // attributes, so callers can add theirs only after this returns.
  cups::ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_CHARSET, "attributes-charset", nullptr,
               cups::cupsLangEncoding(language));
  cups::ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_LANGUAGE, "attributes-natural-language",
               nullptr, language ? language->language : "C");
  return request;
}

ipp_t* ippNew()
{
  CUPS_FN(ippNew, ipp_t* (*)());
  return fn();
}

cups_lang_t* cupsLangGet(const char* language)
{
  CUPS_FN(cupsLangGet, cups_lang_t* (*)(const char*));
  return fn(language);
}

const char* cupsLangEncoding(cups_lang_t* lang)
{
  CUPS_FN(cupsLangEncoding, const char* (*)(cups_lang_t*));
  return fn(lang);
}

ipp_attribute_t* ippAddString(ipp_t* ipp, ipp_tag_t group, ipp_tag_t valueTag, const char* name,
                              const char* language, const char* value)
{
  typedef ipp_attribute_t* (*Fn)(ipp_t*, ipp_tag_t, ipp_tag_t, const char*, const char*,
                                 const char*);
  CUPS_FN(ippAddString, Fn);
  return fn(ipp, group, valueTag, name, language, value);
}

ipp_attribute_t* ippAddInteger(ipp_t* ipp, ipp_tag_t group, ipp_tag_t valueTag, const char* name,
                               int value)
{
  typedef ipp_attribute_t* (*Fn)(ipp_t*, ipp_tag_t, ipp_tag_t, const char*, int);
  CUPS_FN(ippAddInteger, Fn);
  return fn(ipp, group, valueTag, name, value);
}

ipp_attribute_t* ippAddBoolean(ipp_t* ipp, ipp_tag_t group, const char* name, char value)
{
  typedef ipp_attribute_t* (*Fn)(ipp_t*, ipp_tag_t, const char*, char);
  CUPS_FN(ippAddBoolean, Fn);
  return fn(ipp, group, name, value);
}

// The response, null on failure, belongs to the caller and goes to ippDelete.
ipp_t* cupsDoFileRequest(http_t* http, ipp_t* request, const char* resource,
                         const char* filename)
{
  typedef ipp_t* (*Fn)(http_t*, ipp_t*, const char*, const char*);
  CUPS_FN(cupsDoFileRequest, Fn);
  return fn(http, request, resource, filename);
}

ipp_attribute_t* ippFindAttribute(ipp_t* ipp, const char* name, ipp_tag_t valueTag)
{
  typedef ipp_attribute_t* (*Fn)(ipp_t*, const char*, ipp_tag_t);
  CUPS_FN(ippFindAttribute, Fn);
  return fn(ipp, name, valueTag);
}

void ippDelete(ipp_t* ipp)
{
  CUPS_FN(ippDelete, void (*)(ipp_t*));
  fn(ipp);
}

// Every request replaces this status, so read it before sending another, including a mere lookup.
ipp_status_t cupsLastError()
{
  CUPS_FN(cupsLastError, ipp_status_t (*)());
  return fn();
}

const char* ippErrorString(ipp_status_t error)
{
  CUPS_FN(ippErrorString, const char* (*)(ipp_status_t));
  return fn(error);
}

const char* cupsLastErrorString()
{
  CUPS_ENTRY(cupsLastErrorString, const char* (*)());
  if (fn)
    return fn();
  // Without the detailed message the text comes from the status code alone: 0x0406 gives
  // client-error-not-found.
  return cups::ippErrorString(cups::cupsLastError());
}

void cupsSetPasswordCB(cups_password_cb_t cb)
{
  CUPS_FN(cupsSetPasswordCB, void (*)(cups_password_cb_t));
  fn(cb);
}

// The caller releases the array with cupsFreeDests, passing the count returned here.
int cupsGetDests(cups_dest_t** dests)
{
  CUPS_FN(cupsGetDests, int (*)(cups_dest_t**));
  return fn(dests);
}

void cupsFreeDests(int numDests, cups_dest_t* dests)
{
  CUPS_FN(cupsFreeDests, void (*)(int, cups_dest_t*));
  fn(numDests, dests);
}

// The result points into dests and dies with that array.
cups_dest_t* cupsGetDest(const char* name, const char* instance, int numDests,
                         cups_dest_t* dests)
{
  typedef cups_dest_t* (*Fn)(const char*, const char*, int, cups_dest_t*);
  CUPS_FN(cupsGetDest, Fn);
  return fn(name, instance, numDests, dests);
}

void cupsSetDests(int numDests, cups_dest_t* dests)
{
  CUPS_FN(cupsSetDests, void (*)(int, cups_dest_t*));
  fn(numDests, dests);
}

const char* cupsGetOption(const char* name, int numOptions, cups_option_t* options)
{
  typedef const char* (*Fn)(const char*, int, cups_option_t*);
  CUPS_FN(cupsGetOption, Fn);
  return fn(name, numOptions, options);
}

// Returns the new count and may move the array, so keep both. Start with 0 and a null array;
// setting the same name again replaces its value and leaves the count unchanged.
int cupsAddOption(const char* name, const char* value, int numOptions, cups_option_t** options)
{
  typedef int (*Fn)(const char*, const char*, int, cups_option_t**);
  CUPS_FN(cupsAddOption, Fn);
  return fn(name, value, numOptions, options);
}

void cupsFreeOptions(int numOptions, cups_option_t* options)
{
  CUPS_FN(cupsFreeOptions, void (*)(int, cups_option_t*));
  fn(numOptions, options);
}

// Returns the job id, or 0 when the job could not be created.
int cupsPrintFile(const char* name, const char* filename, const char* title, int numOptions,
                  cups_option_t* options)
{
  typedef int (*Fn)(const char*, const char*, const char*, int, cups_option_t*);
  CUPS_FN(cupsPrintFile, Fn);
  return fn(name, filename, title, numOptions, options);
}

// The name lies in storage that the library reuses, so copy it before the next call.
const char* cupsGetPPD(const char* name)
{
  CUPS_FN(cupsGetPPD, const char* (*)(const char*));
  return fn(name);
}

ppd_file_t* ppdOpenFile(const char* filename)
{
  CUPS_FN(ppdOpenFile, ppd_file_t* (*)(const char*));
  return fn(filename);
}

void ppdClose(ppd_file_t* ppd)
{
  CUPS_FN(ppdClose, void (*)(ppd_file_t*));
  fn(ppd);
}

// In points, 72 to the inch: A4 is about 595 wide. An unknown size gives 0.
float ppdPageWidth(ppd_file_t* ppd, const char* name)
{
  CUPS_FN(ppdPageWidth, float (*)(ppd_file_t*, const char*));
  return fn(ppd, name);
}

float ppdPageLength(ppd_file_t* ppd, const char* name)
{
  CUPS_FN(ppdPageLength, float (*)(ppd_file_t*, const char*));
  return fn(ppd, name);
}

// The value tag is not checked, so pass only attributes looked up with a text-like tag; an integer
// would be misread as a pointer. The text belongs to the message, so copy it before ippDelete.
const char* attributeText(ipp_attribute_t* attr)
{
  const AttributeHead* head = reinterpret_cast<const AttributeHead*>(attr);
  if (!head || head->numValues < 1)
    return nullptr;
  return head->values[0].string.text;
}

}  // namespace cups
