// The private realm of the tests when another program holds the port that
// it picked first: the set-up moves to another port rather than failing.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/libs/sso/support/TestRealm.h"

namespace {

using ssotest::TestRealm;
using ::testing::HasSubstr;

// The sockets of another program on one loopback port, as a KDC would bind
// them; which of the two it holds is chosen.
class TakenPort {
public:
  TakenPort(bool holdTcp, bool holdUdp) : tcp(-1), udp(-1), port(0)
  {
    for (int tries = 0; tries < 20 && !port; tries++) {
      port = TestRealm::freePort();
      if (!port)
        continue;
      if ((holdTcp && !hold(SOCK_STREAM, tcp)) || (holdUdp && !hold(SOCK_DGRAM, udp))) {
        release();
        port = 0;
      }
    }
  }
  ~TakenPort() { release(); }
  TakenPort(const TakenPort&) = delete;
  TakenPort& operator=(const TakenPort&) = delete;

  int tcp;
  int udp;
  int port;

private:
  bool hold(int type, int& fd)
  {
    fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    return fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0 &&
           (type != SOCK_STREAM || listen(fd, 1) == 0);
  }
  void release()
  {
    for (int* fd : {&tcp, &udp})
      if (*fd >= 0) {
        close(*fd);
        *fd = -1;
      }
  }
};

std::string fileText(const std::string& path)
{
  std::ifstream in(path);
  std::string text;
  std::getline(in, text, '\0');
  return text;
}

struct Holder {
  const char* name;
  bool tcp;
  bool udp;
};

class TakenPortTest : public ::testing::TestWithParam<Holder> {};

TEST_P(TakenPortTest, TheKdcMovesToAnotherPort)
{
  TakenPort taken(GetParam().tcp, GetParam().udp);
  ASSERT_NE(taken.port, 0) << "cannot hold a port";
  TestRealm realm;
  int picks = 0;
  realm.pickPort = [&] { return picks++ == 0 ? taken.port : TestRealm::freePort(); };
  std::string error;
  ASSERT_TRUE(realm.start(error)) << error;
  EXPECT_EQ(picks, 2);
  EXPECT_NE(realm.port, taken.port);
  // The clients are sent to the port that the KDC holds.
  EXPECT_THAT(fileText(realm.krb5Conf),
              HasSubstr("kdc = 127.0.0.1:" + std::to_string(realm.port) + "\n"));
}

INSTANTIATE_TEST_SUITE_P(Holders, TakenPortTest,
                         ::testing::Values(Holder{"Both", true, true}, Holder{"Tcp", true, false},
                                           Holder{"Udp", false, true}),
                         [](const ::testing::TestParamInfo<Holder>& i) { return i.param.name; });

TEST(TestRealmTest, ARealmWhosePortsAreAllTakenFailsAndSaysWhy)
{
  TakenPort taken(true, true);
  ASSERT_NE(taken.port, 0) << "cannot hold a port";
  TestRealm realm;
  int picks = 0;
  realm.pickPort = [&] {
    picks++;
    return taken.port;
  };
  std::string error;
  EXPECT_FALSE(realm.start(error));
  EXPECT_EQ(picks, 4);
  EXPECT_THAT(error, HasSubstr("the KDC did not come up on any of 4 ports"));
  EXPECT_THAT(error, HasSubstr("port " + std::to_string(taken.port) + ": ")) << error;
}

}  // namespace
