/*
 * Both constructors copy what they are given and bracket the host; the second makes a list of one.
 */
#include "lib1/io/IpInfoList.h"

#include "lib1/io/Endpoint.h"

namespace io {

IpInfoList::IpInfoList(const std::vector<IpInfo>& addresses_, const char* host_)
  : addresses(addresses_), host(bracketHost(host_))
{
}

IpInfoList::IpInfoList(const IpInfo& address, const char* host_)
  : addresses(1, address), host(bracketHost(host_))
{
}

}  // namespace io
