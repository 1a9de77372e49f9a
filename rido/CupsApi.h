// The CUPS client library, reached one function at a time at run time.
//
// The library is not linked: the program starts and runs on a machine
// without CUPS, and only the printing features fail there. Each function is
// looked up the first time it is called and kept for the rest of the process;
// a function that is missing stays missing. Every wrapper has the name,
// arguments and result of the library function it stands for and raises
// plat::DynamicFnLoadFailed when that function was not found, except
// httpAssembleURI, ippNewRequest and cupsLastErrorString, which fall back
// on the older calls.
//
// The CUPS headers are included for the types only.

#ifndef RIDO_CUPSAPI_H
#define RIDO_CUPSAPI_H

#include <cups/cups.h>
#include <cups/ppd.h>

namespace plat {
class LogWriter;
}

namespace cups {

// The log writer "CupsApi" of the binding and the facilities built on it.
extern plat::LogWriter cupsApiLog;

// The library list that the lookups use, "cups[2]" unless a test
// names a stand-in library. Only valid before the first lookup: a later
// change would leave the table half from one library and half from another.
void setLibrarySpec(const char* spec);

const char* cupsServer();
int ippPort();
http_t* httpConnect(const char* host, int port);
void httpClose(http_t* http);
http_uri_status_t httpAssembleURI(http_uri_coding_t encoding, char* uri, int uriLen,
                                  const char* scheme, const char* username, const char* host,
                                  int port, const char* resource);
ipp_t* ippNewRequest(ipp_op_t op);
ipp_t* ippNew();
cups_lang_t* cupsLangGet(const char* language);
const char* cupsLangEncoding(cups_lang_t* lang);
ipp_attribute_t* ippAddString(ipp_t* ipp, ipp_tag_t group, ipp_tag_t valueTag, const char* name,
                              const char* language, const char* value);
ipp_attribute_t* ippAddInteger(ipp_t* ipp, ipp_tag_t group, ipp_tag_t valueTag, const char* name,
                               int value);
ipp_attribute_t* ippAddBoolean(ipp_t* ipp, ipp_tag_t group, const char* name, char value);
ipp_t* cupsDoFileRequest(http_t* http, ipp_t* request, const char* resource,
                         const char* filename);
ipp_attribute_t* ippFindAttribute(ipp_t* ipp, const char* name, ipp_tag_t valueTag);
void ippDelete(ipp_t* ipp);
ipp_status_t cupsLastError();
const char* ippErrorString(ipp_status_t error);
const char* cupsLastErrorString();
void cupsSetPasswordCB(cups_password_cb_t cb);
int cupsGetDests(cups_dest_t** dests);
void cupsFreeDests(int numDests, cups_dest_t* dests);
cups_dest_t* cupsGetDest(const char* name, const char* instance, int numDests,
                         cups_dest_t* dests);
void cupsSetDests(int numDests, cups_dest_t* dests);
const char* cupsGetOption(const char* name, int numOptions, cups_option_t* options);
int cupsAddOption(const char* name, const char* value, int numOptions, cups_option_t** options);
void cupsFreeOptions(int numOptions, cups_option_t* options);
int cupsPrintFile(const char* name, const char* filename, const char* title, int numOptions,
                  cups_option_t* options);
const char* cupsGetPPD(const char* name);
ppd_file_t* ppdOpenFile(const char* filename);
void ppdClose(ppd_file_t* ppd);
float ppdPageWidth(ppd_file_t* ppd, const char* name);
float ppdPageLength(ppd_file_t* ppd, const char* name);

// The first value of an attribute as text. The library versions that this
// binding serves keep the attribute's public layout, which the old callers
// read directly; no accessor function is needed.
const char* attributeText(ipp_attribute_t* attr);

}  // namespace cups

#endif
