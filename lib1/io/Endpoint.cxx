/*
 * Converts a host and port to and from a single line of text, and escapes or unescapes such text
 * byte by byte. Formatting brackets the host first, then picks the shortest port form that parsing
 * with the same base port and range reads back. Malformed input in the parsing, unescaping and
 * bracket-stripping paths ends in one helper that throws a localised EndpointInvalid. The
 * functions share no mutable state and can be called in any order.
 */
#include "lib1/io/Endpoint.h"

#include <cstring>

#include "lib1/io/IoMessages.h"
#include "lib1/loc/Localize.h"
#include "lib1/plat/DString.h"
#include "lib1/plat/Hex.h"

namespace io {

namespace {

// Registered before anything in this unit can translate one of the texts.
const ioMessages ioTexts;

[[noreturn]] void fail(const char* key, int line)
{
  throw EndpointInvalid(loc::translate(key, __FILE__, line, false));
}

// The bytes ':', '[', ']' and '%' are not in the set, so escaped text cannot be mistaken for
// endpoint syntax.
bool isEndpointSafe(unsigned char c)
{
  if (c >= 0x80)
    return true;
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
    return true;
  if (c >= 0x26 && c <= 0x2e)  // & ' ( ) * + , - .
    return true;
  // strchr also matches the terminator, so zero has to be excluded first.
  return c && strchr("!$;=_~ ", c) != nullptr;
}

plat::String fromBuffer(plat::DString& text)
{
  plat::String s;
  s.adopt(text.takeBuf());
  // A buffer that yields no text becomes "", so callers of this helper never get null.
  if (s.isNull())
    s = "";
  return s;
}

}  // namespace

EndpointInvalid::EndpointInvalid(const char* text) : plat::Exception(text)
{
  setType("EndpointInvalid");
}

plat::String bracketHost(const char* host)
{
  if (host && host[0] != '[' && strchr(host, ':')) {
    plat::DString out("[%s]", host);
    return fromBuffer(out);
  }
  return plat::String(host);
}

plat::String formatEndpoint(const char* host, int port, int basePort, int range)
{
  plat::String bracketed = bracketHost(host);
  plat::DString out;
  out.append(bracketed.get() ? bracketed.get() : "");
  // Widened so that base + range cannot overflow int for a high base port.
  long long base = basePort;
  if (port == basePort) {
    // The default port is implied.
  } else if (range == 0) {
    // With range 0 the parser takes no number as relative, so a single colon carries the absolute
    // port.
    out.appendf(":%d", port);
  } else if (port < basePort || port >= base + range) {
    out.appendf("::%d", port);
  } else {
    // With base 5900 and range 100, port 5901 gives ":1", while 6000 gives "::6000".
    out.appendf(":%d", port - basePort);
  }
  return fromBuffer(out);
}

plat::String escapeEndpoint(const char* text)
{
  plat::DString out;
  for (const unsigned char* p = (const unsigned char*)(text ? text : ""); *p; p++) {
    if (isEndpointSafe(*p))
      out.append((const char*)p, 1);
    else
      out.appendf("%%%.2X", *p);
  }
  return fromBuffer(out);
}

// Text from escapeEndpoint needs plusIsSpace false, because '+' is left unescaped there.
plat::String unescapeEndpoint(const char* text, bool plusIsSpace)
{
  if (!text)
    text = "";
  // Decoding never lengthens the text.
  plat::String result;
  result.adopt(new char[strlen(text) + 1]);
  char* o = result.buf;
  for (const char* p = text; *p; p++) {
    if (*p == '+' && plusIsSpace) {
      *o++ = ' ';
    } else if (*p == '%') {
      // Testing p[1] first keeps p[2] from being read past the terminator.
      if (!p[1] || !p[2])
        fail("io_error_endpoint_badescape", __LINE__);
      int byte = 0;
      if (!plat::addHexDigit(p[1], &byte) || !plat::addHexDigit(p[2], &byte))
        fail("io_error_endpoint_badescape", __LINE__);
      *o++ = (char)byte;
      p += 2;
    } else {
      *o++ = *p;
    }
  }
  *o = 0;
  return result;
}

const char* parseEndpoint(const char* text, plat::String* hostOut, int* portOut, int basePort,
                          int range)
{
  *hostOut = plat::String();
  if (!text)
    text = "";

  const char* hostEnd;
  bool bracketed = text[0] == '[';
  if (bracketed) {
    const char* close = strchr(text, ']');
    if (!close)
      fail("io_error_endpoint_bracket", __LINE__);
    if (close == text + 1)
      fail("io_error_endpoint_empty", __LINE__);
    hostEnd = close + 1;
  } else {
    // The first colon ends a bare host, so an IPv6 address must come in brackets: "fe80::1" reads
    // as host "fe80", port 1.
    hostEnd = strchr(text, ':');
    if (!hostEnd)
      hostEnd = text + strlen(text);
  }

  bool havePort = false;
  int port = 0;
  if (*hostEnd == ':') {
    bool absolute = hostEnd[1] == ':';
    const char* portText = hostEnd + (absolute ? 2 : 1);
    // A colon with nothing after it counts as no port, and the default applies.
    if (*portText) {
      int value;
      // Port text is also refused when the caller passed no portOut.
      if (!plat::strToIntWhole(&value, portText, 10) || !portOut)
        fail("io_error_endpoint_badport", __LINE__);
      // With base 5900 and range 100, ":1" gives 5901, but ":5901" is outside the range and is
      // taken as it stands.
      if (!absolute && basePort >= 0 && value >= 0 && value < range)
        port = basePort + value;
      else
        port = value;
      havePort = true;
    }
  } else if (*hostEnd) {
    fail("io_error_endpoint_general", __LINE__);
  }
  if (!havePort && portOut) {
    if (basePort < 0)
      fail("io_error_endpoint_badport", __LINE__);
    port = basePort;
  }
  if (portOut) {
    if (port < 1 || port > 65535)
      fail("io_error_endpoint_badport", __LINE__);
    *portOut = port;
  }

  int hostLen = (int)(hostEnd - text);
  if (hostLen == 0) {
    *hostOut = "localhost";
    return hostOut->get();
  }
  // Inside the brackets, or anywhere in a bare host, a bracket is malformed.
  const char* inner = bracketed ? text + 1 : text;
  const char* innerEnd = bracketed ? hostEnd - 1 : hostEnd;
  for (const char* q = inner; q < innerEnd; q++) {
    if (*q == '[' || *q == ']')
      fail("io_error_endpoint_general", __LINE__);
  }
  hostOut->adopt(plat::strDup(text, hostLen));
  // The pointer belongs to *hostOut and lasts only while that text is unchanged.
  return hostOut->get();
}

plat::String stripBrackets(const char* host)
{
  if (!host || host[0] != '[')
    return plat::String(host);
  int len = (int)strlen(host);
  if (len < 2 || host[len - 1] != ']')
    fail("io_error_endpoint_bracket", __LINE__);
  plat::String s;
  s.adopt(plat::strDup(host + 1, len - 2));
  return s;
}

}  // namespace io
