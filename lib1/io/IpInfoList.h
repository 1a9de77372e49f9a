// The addresses that one host name stands for.

#ifndef LIB1_IO_IPINFOLIST_H
#define LIB1_IO_IPINFOLIST_H

#include <vector>

#include "lib1/io/IpInfo.h"
#include "lib1/plat/String.h"

namespace io {

class IpInfoList {
public:
  // The host is kept bracketed when it contains ':'.
  IpInfoList(const std::vector<IpInfo>& addresses, const char* host);
  IpInfoList(const IpInfo& address, const char* host);

  std::vector<IpInfo> addresses;
  plat::String host;
};

}  // namespace io

#endif
