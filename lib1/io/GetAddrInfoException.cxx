/*
 * Wraps the system's address lookup and turns its EAI_* codes into an exception whose user text is
 * translated for three codes and otherwise the formatted message.
 */
#include "lib1/io/GetAddrInfoException.h"

#include <netdb.h>

#include "lib1/io/IoMessages.h"
#include "lib1/loc/Localize.h"

namespace io {

namespace {

// Built during static initialisation, so the texts are registered before userMessage looks one up.
const ioMessages ioTexts;

}  // namespace

// With glibc, EAI_NONAME from getaddrinfo gives "getaddrinfo: 'Name or service not known' (-2)".
GetAddrInfoException::GetAddrInfoException(const char* function, int code_)
  : plat::Exception(1, "%s: '%s' (%d)", function, gai_strerror(code_), code_), code(code_)
{
  setType("GetAddrInfo");
}

const char* GetAddrInfoException::userMessage() const
{
  switch (code) {
  case EAI_NODATA:
    return loc::translate("io_error_eai_nodata", __FILE__, __LINE__, false);
  case EAI_AGAIN:
    return loc::translate("io_error_eai_again", __FILE__, __LINE__, false);
  case EAI_NONAME:
    return loc::translate("io_error_eai_noname", __FILE__, __LINE__, false);
  default:
    return text;
  }
}

int getAddrInfo(const char* host, const char* service, const addrinfo* hints, addrinfo** result)
{
  return getaddrinfo(host, service, hints, result);
}

void freeAddrInfo(addrinfo* list)
{
  freeaddrinfo(list);
}

}  // namespace io
