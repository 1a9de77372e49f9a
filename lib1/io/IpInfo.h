// One IPv4 or IPv6 socket address, held as the raw bytes that the socket
// calls take and return.

#ifndef LIB1_IO_IPINFO_H
#define LIB1_IO_IPINFO_H

#include <vector>

#include "lib1/plat/MBuf.h"
#include "lib1/plat/String.h"

struct sockaddr;

namespace io {

class IpInfo {
public:
  // 4 or 16 address bytes (any other length is a fatal assertion) and a
  // port.
  IpInfo(const plat::MBuf<unsigned char>& binAddr, int port);
  // A numeric address, "[::1]" accepted as "::1"; names are never looked up
  // (io::GetAddrInfoException).
  IpInfo(const char* text, int port);
  // The loopback or the any address of AF_INET or AF_INET6; another family
  // throws plat::AssertionFail.
  IpInfo(int port, bool loopback, int family);
  // A copy of a socket address of AF_INET or AF_INET6 and its exact size;
  // anything else throws plat::AssertionFail.
  IpInfo(const sockaddr* sa, int len);
  // The socket's own address (local) or its peer's.
  IpInfo(int fd, bool local);
  IpInfo(const IpInfo& other);
  IpInfo& operator=(const IpInfo& other);

  int family() const;
  // In host order.
  int port() const;
  bool isAny() const;
  // Exactly 127.0.0.1 or ::1.
  bool isLoopback() const;
  // The 16 address bytes of IPv6, otherwise the 4 of IPv4; returns the
  // length.
  int rawAddress(const unsigned char** out) const;
  // "192.0.2.1", "[2001:db8::1]"; kept once computed.
  const char* numericHost();
  // The numeric host and the absolute port: "192.0.2.1::5900".
  const char* endpointText();
  // Same port and address, and for IPv6 the same scope and flow information.
  bool equals(const IpInfo& other) const;
  // n zeroed bytes (n > 0).
  void setStorageSize(int n);

  // The socket address as the socket calls take it.
  plat::MBuf<unsigned char> addr;

private:
  plat::String endpointText_;
  plat::String hostText_;
};

bool anyAddressInCommon(const std::vector<IpInfo>& a, const std::vector<IpInfo>& b);

}  // namespace io

#endif
