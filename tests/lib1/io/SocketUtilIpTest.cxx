// The socket utilities that connect and bind to an io::IpInfo.

#include "lib1/io/unix/SocketUtil.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>

#include "lib1/io/IpInfo.h"
#include "lib1/plat/Exception.h"

namespace {

std::string failure(const std::function<void()>& fn)
{
  try {
    fn();
    return "none";
  } catch (plat::SystemException& e) {
    return e.text;
  }
}

TEST(SocketUtilIpTest, BindListenAndConnect)
{
  for (int family : {AF_INET, AF_INET6}) {
    SCOPED_TRACE(family);
    int listener = createBoundSocket(io::IpInfo(0, true, family), SOCK_STREAM);
    ASSERT_GE(listener, 0);
    EXPECT_NE(fcntl(listener, F_GETFD) & FD_CLOEXEC, 0);
    int reuse = 0;
    socklen_t len = sizeof(reuse);
    getsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &reuse, &len);
    EXPECT_EQ(reuse, 1);
    if (family == AF_INET6) {
      int v6only = 0;
      len = sizeof(v6only);
      getsockopt(listener, IPPROTO_IPV6, IPV6_V6ONLY, &v6only, &len);
      EXPECT_EQ(v6only, 1);
    }
    ASSERT_EQ(listen(listener, 4), 0);
    io::IpInfo bound(listener, true);

    // Blocking: connected when the call returns.
    int a = createConnectedSocket(bound, SOCK_STREAM, true);
    EXPECT_EQ(fcntl(a, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_TRUE(io::IpInfo(a, false).equals(bound));
    // Non-blocking: a connect under way counts as success.
    int b = createConnectedSocket(bound, SOCK_STREAM, false);
    EXPECT_NE(fcntl(b, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_NE(fcntl(b, F_GETFD) & FD_CLOEXEC, 0);
    close(a);
    close(b);

    // The port is taken now.
    int second = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_EQ(failure([&] { connectSocket(second, bound); }), "none");
    close(second);
    EXPECT_EQ(failure([&] { createBoundSocket(bound, SOCK_STREAM); }),
              "bind: Address already in use (98)");
    close(listener);
  }
  // UDP sockets get no SO_REUSEADDR.
  int udp = createBoundSocket(io::IpInfo(0, true, AF_INET), SOCK_DGRAM);
  int reuse = 1;
  socklen_t len = sizeof(reuse);
  getsockopt(udp, SOL_SOCKET, SO_REUSEADDR, &reuse, &len);
  EXPECT_EQ(reuse, 0);
  close(udp);
}

TEST(SocketUtilIpTest, FailuresCloseTheSocket)
{
  // Nobody listens on the port of a socket that was bound and closed.
  int probe = createBoundSocket(io::IpInfo(0, true, AF_INET), SOCK_STREAM);
  io::IpInfo unused(probe, true);
  close(probe);
  int before = dup(0);
  close(before);
  EXPECT_EQ(failure([&] { createConnectedSocket(unused, SOCK_STREAM, true); }),
            "connect: Connection refused (111)");
  EXPECT_EQ(failure([&] { createBoundSocket(io::IpInfo("192.0.2.1", 1), SOCK_STREAM); }),
            "bind: Cannot assign requested address (99)");
  EXPECT_EQ(failure([&] { createConnectedSocket(unused, 12345, true); }),
            "socket: Invalid argument (22)");
  // Every descriptor made on the way was closed again.
  int after = dup(0);
  close(after);
  EXPECT_EQ(after, before);
}

}  // namespace
