/*
 * Builds, reads and compares socket addresses as raw bytes, so that one buffer serves both
 * families and goes straight to the socket calls. Constructors fill the buffer and the accessors
 * pick fields out at fixed offsets, choosing by the stored family. The two texts are computed on
 * first use and kept, so addr must not change after that.
 */
#include "lib1/io/IpInfo.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "lib1/io/Endpoint.h"
#include "lib1/io/GetAddrInfoException.h"
#include "lib1/io/unix/SocketUtil.h"
#include "lib1/plat/Exception.h"
#include "lib1/plat/LogWriter.h"

namespace io {

namespace {

plat::LogWriter vlog("IpInfo");

// The reports of these checks name this file and fixed lines, whatever the
// layout of the source.
const char* const checkFile = "lib1/io/IpInfo";

// Throws, so a caller can catch a bad address, unlike the fatal failAssertion of the first
// constructor.
void checkThrow(bool ok, const char* expr, unsigned line)
{
  if (!ok)
    throw plat::AssertionFail(expr, checkFile, line);
}

const int ipv4Size = (int)sizeof(sockaddr_in);
const int ipv6Size = (int)sizeof(sockaddr_in6);

// Offsets in the socket addresses.
const int portOffset = 2;
// In sockaddr_in the family takes bytes 0-1, the port 2-3 and the address 4-7.
const int ipv4AddrOffset = 4;
// In sockaddr_in6 the flow information takes bytes 4-7, the address 8-23 and the scope 24-27; the
// port stays at 2-3.
const int ipv6FlowOffset = 4;
const int ipv6AddrOffset = 8;
const int ipv6ScopeOffset = 24;

}  // namespace

IpInfo::IpInfo(const plat::MBuf<unsigned char>& binAddr, int port) : addr(false)
{
  if (!(binAddr.length == 4 || binAddr.length == 16))
    plat::failAssertion(plat::AssertionFail("binAddr.length() == 4 || ((binAddr.length()) == 16)",
                                            checkFile, 97));
  // The cast keeps the low 16 bits; 5900, which is 0x170C, is stored as the bytes 17 0C.
  uint16_t netPort = htons((uint16_t)port);
  if (binAddr.length == 4) {
    // Sizing also zeroes the buffer, so it must come before the copies.
    setStorageSize(ipv4Size);
    sa_family_t f = AF_INET;
    memcpy(addr.data, &f, sizeof(f));
    memcpy(addr.data + ipv4AddrOffset, binAddr.data, 4);
  } else {
    setStorageSize(ipv6Size);
    sa_family_t f = AF_INET6;
    memcpy(addr.data, &f, sizeof(f));
    memcpy(addr.data + ipv6AddrOffset, binAddr.data, 16);
  }
  memcpy(addr.data + portOffset, &netPort, 2);
}

IpInfo::IpInfo(const char* text, int port) : addr(false)
{
  initSocketUtil();
  plat::String host = stripBrackets(text);
  // Sixteen bytes hold any 32-bit int: the longest, -2147483648, needs 12 with its terminator.
  char service[16];
  snprintf(service, sizeof(service), "%d", port);
  struct addrinfo hints;
  memset(&hints, 0, sizeof(hints));
  // Makes getaddrinfo refuse a name with an error instead of looking it up.
  hints.ai_flags = AI_NUMERICHOST;
  // Without a socket type the same address could be listed once for each type; only the first
  // entry is used below.
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_family = AF_UNSPEC;
  struct addrinfo* result = nullptr;
  int rv = getAddrInfo(host.get(), service, &hints, &result);
  if (rv != 0)
    throw GetAddrInfoException("getaddrinfo", rv);
  setStorageSize((int)result->ai_addrlen);
  memcpy(addr.data, result->ai_addr, result->ai_addrlen);
  freeAddrInfo(result);
}

IpInfo::IpInfo(int port, bool loopback, int family) : addr(false)
{
  checkThrow(family == AF_INET || family == AF_INET6, "family == 2 || ((family) == 10)", 58);
  uint16_t netPort = htons((uint16_t)port);
  sa_family_t f = (sa_family_t)family;
  if (family == AF_INET) {
    // The any address is all zero bytes, which the zeroed buffer already holds, so only loopback
    // writes an address.
    setStorageSize(ipv4Size);
    if (loopback) {
      uint32_t a = htonl(INADDR_LOOPBACK);
      memcpy(addr.data + ipv4AddrOffset, &a, 4);
    }
  } else {
    setStorageSize(ipv6Size);
    if (loopback)
      memcpy(addr.data + ipv6AddrOffset, &in6addr_loopback, 16);
  }
  memcpy(addr.data, &f, sizeof(f));
  memcpy(addr.data + portOffset, &netPort, 2);
}

IpInfo::IpInfo(const sockaddr* sa, int len) : addr(false)
{
  initSocketUtil();
  // Without a copy the buffer stays empty, family() answers AF_UNSPEC and the check below throws.
  if (len > 0) {
    setStorageSize(len);
    memcpy(addr.data, sa, len);
  }
  checkThrow(family() == AF_INET || family() == AF_INET6, "family() == 2 || ((family()) == 10)",
             52);
  checkThrow(len == ipv4Size || len == ipv6Size,
             "len == sizeof(sockaddr_in) || ((len) == sizeof(sockaddr_in6))", 53);
}

IpInfo::IpInfo(int fd, bool local) : addr(false)
{
  setStorageSize(128);
  socklen_t slen = 128;
  sockaddr* sa = reinterpret_cast<sockaddr*>(addr.data);
  if (local ? getsockname(fd, sa, &slen) != 0 : getpeername(fd, sa, &slen) != 0)
    throw plat::SystemException(local ? "getsockname" : "getpeername", errno);
  // slen now holds the size the kernel reported, 16 for IPv4, and the buffer is cut to it because
  // addr.length later serves as the address size. The cut must keep the leading bytes, as family()
  // reads them next.
  if (slen < 128)
    addr.resize((int)slen);
  checkThrow(family() == AF_INET || family() == AF_INET6, "family() == 2 || ((family()) == 10)",
             44);
  checkThrow((int)slen == ipv4Size || (int)slen == ipv6Size,
             "slen == sizeof(sockaddr_in) || ((slen) == sizeof(sockaddr_in6))", 45);
}

// The cached texts stay valid in the copy because the address bytes come with them.
IpInfo::IpInfo(const IpInfo& other)
  : addr(false), endpointText_(other.endpointText_), hostText_(other.hostText_)
{
  addr.assign(other.addr);
}

IpInfo& IpInfo::operator=(const IpInfo& other)
{
  if (this != &other) {
    addr.assign(other.addr);
    endpointText_ = other.endpointText_;
    hostText_ = other.hostText_;
  }
  return *this;
}

int IpInfo::family() const
{
  // A buffer too short to hold the family holds no address at all.
  if (addr.length < (int)sizeof(sa_family_t))
    return AF_UNSPEC;
  sa_family_t f;
  memcpy(&f, addr.data, sizeof(f));
  return f;
}

int IpInfo::port() const
{
  uint16_t netPort;
  memcpy(&netPort, addr.data + portOffset, 2);
  return ntohs(netPort);
}

bool IpInfo::isAny() const
{
  const unsigned char* a;
  int len = rawAddress(&a);
  for (int i = 0; i < len; i++) {
    if (a[i])
      return false;
  }
  return true;
}

bool IpInfo::isLoopback() const
{
  const unsigned char* a;
  int len = rawAddress(&a);
  if (len == 16)
    return memcmp(a, &in6addr_loopback, 16) == 0;
  static const unsigned char loopback4[4] = {127, 0, 0, 1};
  return memcmp(a, loopback4, 4) == 0;
}

int IpInfo::rawAddress(const unsigned char** out) const
{
  // The pointer handed out leads into addr, so it holds only until addr is resized or destroyed.
  if (family() == AF_INET6) {
    *out = addr.data + ipv6AddrOffset;
    return 16;
  }
  *out = addr.data + ipv4AddrOffset;
  return 4;
}

const char* IpInfo::numericHost()
{
  if (hostText_.get())
    return hostText_.get();
  char host[1025];
  int rv = getnameinfo(reinterpret_cast<const sockaddr*>(addr.data), (socklen_t)addr.length,
                       host, sizeof(host), nullptr, 0, NI_NUMERICHOST);
  // A failure leaves hostText_ unset, so a later call tries again.
  if (rv != 0)
    throw GetAddrInfoException("getnameinfo", rv);
  hostText_ = bracketHost(host);
  return hostText_.get();
}

const char* IpInfo::endpointText()
{
  if (endpointText_.get())
    return endpointText_.get();
  endpointText_ = formatEndpoint(numericHost(), port(), -1, -1);
  return endpointText_.get();
}

bool IpInfo::equals(const IpInfo& other) const
{
  if (port() != other.port())
    return false;
  const unsigned char* a;
  const unsigned char* b;
  int lenA = rawAddress(&a);
  int lenB = other.rawAddress(&b);
  // Comparing the lengths first keeps memcmp from running 16 bytes over an IPv4 address.
  if (lenA != lenB || memcmp(a, b, lenA) != 0)
    return false;
  // A link-local address such as fe80::1 can exist on two interfaces; the scope tells them apart.
  if (lenA == 16) {
    return memcmp(addr.data + ipv6ScopeOffset, other.addr.data + ipv6ScopeOffset, 4) == 0 &&
           memcmp(addr.data + ipv6FlowOffset, other.addr.data + ipv6FlowOffset, 4) == 0;
  }
  return true;
}

void IpInfo::setStorageSize(int n)
{
  initSocketUtil();
  addr.resize(n);
  memset(addr.data, 0, n);
}

bool anyAddressInCommon(const std::vector<IpInfo>& a, const std::vector<IpInfo>& b)
{
  // equals includes the port, so the same host on two ports is no match. An empty list on either
  // side gives false.
  for (const IpInfo& x : a) {
    for (const IpInfo& y : b) {
      if (x.equals(y))
        return true;
    }
  }
  return false;
}

}  // namespace io
