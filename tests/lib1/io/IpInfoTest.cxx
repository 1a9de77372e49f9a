/*
 * Checks the value type that holds one IPv4 or IPv6 socket address with its port, and the list
 * type that pairs such addresses with a host. Addresses are built from raw bytes, numeric text, a
 * family, a sockaddr or an open socket, then compared through their texts, families and stored
 * bytes. Bad input has to be refused, either by an exception or by a failed assertion. Several
 * tests match the assertion's text or line number, so moving those assertions in the
 * implementation means updating the numbers here.
 */
#include "lib1/io/IpInfo.h"

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "lib1/io/GetAddrInfoException.h"
#include "lib1/io/IpInfoList.h"
#include "lib1/plat/Exception.h"

namespace {

// Resizes first so that data has room for the copy; the bytes go in as given, in network order.
void bytes(plat::MBuf<unsigned char>& buf, std::vector<unsigned char> b)
{
  buf.resize((int)b.size());
  memcpy(buf.data, b.data(), b.size());
}

// Goes through a sockaddr_in6 because the text constructor has no argument for scope or flow. Port
// and flow are converted to network order, while the scope id stays in host order. The result of
// inet_pton is not checked, so text must be a valid address without brackets.
io::IpInfo v6WithScope(const char* text, int port, uint32_t scope, uint32_t flow)
{
  sockaddr_in6 sa;
  memset(&sa, 0, sizeof(sa));
  sa.sin6_family = AF_INET6;
  sa.sin6_port = htons((uint16_t)port);
  inet_pton(AF_INET6, text, &sa.sin6_addr);
  sa.sin6_scope_id = scope;
  sa.sin6_flowinfo = htonl(flow);
  return io::IpInfo(reinterpret_cast<sockaddr*>(&sa), (int)sizeof(sa));
}

TEST(IpInfoTest, FromRawBytes)
{
  plat::MBuf<unsigned char> raw(false);
  bytes(raw, {0x7f, 0, 0, 1});
  io::IpInfo a(raw, 5900);
  EXPECT_EQ(a.family(), AF_INET);
  EXPECT_EQ(a.port(), 5900);
  // The length is that of the whole socket address, 16 for sockaddr_in and 28 for sockaddr_in6
  // below, not that of the 4 or 16 address bytes.
  EXPECT_EQ(a.addr.length, 16);
  EXPECT_TRUE(a.isLoopback());
  EXPECT_FALSE(a.isAny());
  EXPECT_STREQ(a.numericHost(), "127.0.0.1");
  EXPECT_STREQ(a.endpointText(), "127.0.0.1::5900");
  // The port is stored in network order where the socket calls expect it.
  EXPECT_EQ(a.addr.data[2], 0x17);
  // 5900 is 0x170c: the high byte 0x17 stands at offset 2, behind the two-byte family, and the low
  // byte 0x0c at offset 3.
  EXPECT_EQ(a.addr.data[3], 0x0c);

  bytes(raw, {0x7f, 0, 0, 2});
  // Being in the 127 block is not enough to count as loopback.
  EXPECT_FALSE(io::IpInfo(raw, 5900).isLoopback());

  bytes(raw, {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1});
  io::IpInfo b(raw, 5900);
  EXPECT_EQ(b.family(), AF_INET6);
  EXPECT_EQ(b.addr.length, 28);
  EXPECT_STREQ(b.endpointText(), "[2001:db8::1]::5900");
  const unsigned char* p;
  // Returns the length of the bare address and points p at it, leaving out family, port and scope.
  ASSERT_EQ(b.rawAddress(&p), 16);
  EXPECT_EQ(memcmp(p, raw.data, 16), 0);
}

TEST(IpInfoTest, WrongRawLengthIsFatal)
{
  // Five bytes fit neither the 4 of IPv4 nor the 16 of IPv6. The expected text is a regular
  // expression, hence the escaped parentheses and bars.
  EXPECT_DEATH(
      {
        plat::MBuf<unsigned char> raw(false);
        raw.resize(5);
        memset(raw.data, 0, 5);
        io::IpInfo a(raw, 1);
      },
      "Assertion 'binAddr.length\\(\\) == 4 \\|\\| \\(\\(binAddr.length\\(\\)\\) == 16\\)' "
      "failed at lib1/io/IpInfo:97");
}

TEST(IpInfoTest, FromNumericText)
{
  // Brackets are accepted around an IPv6 host and appear again in its texts, where they keep the
  // address's colons apart from the "::" before the port.
  io::IpInfo a("[::1]", 22);
  EXPECT_EQ(a.family(), AF_INET6);
  EXPECT_EQ(a.port(), 22);
  EXPECT_TRUE(a.isLoopback());
  EXPECT_STREQ(a.numericHost(), "[::1]");
  EXPECT_STREQ(a.endpointText(), "[::1]::22");

  io::IpInfo b("192.0.2.1", 5900);
  EXPECT_EQ(b.family(), AF_INET);
  EXPECT_STREQ(b.endpointText(), "192.0.2.1::5900");

  try {
    // Only numeric hosts are taken: even a name that the system knows fails with the lookup's own
    // error code.
    io::IpInfo c("localhost", 5900);
    ADD_FAILURE() << "a name was resolved";
  } catch (io::GetAddrInfoException& e) {
    EXPECT_EQ(e.code, EAI_NONAME);
    EXPECT_STREQ(e.type, "GetAddrInfo");
    EXPECT_EQ(std::string(e.text),
              std::string("getaddrinfo: '") + gai_strerror(EAI_NONAME) + "' (" +
                  std::to_string(EAI_NONAME) + ")");
  }
  try {
    io::IpInfo d("[::1", 5900);
    ADD_FAILURE() << "an unmatched bracket was accepted";
  } catch (plat::Exception& e) {
    EXPECT_STREQ(e.type, "EndpointInvalid");
  }
}

TEST(IpInfoTest, AnyAndLoopbackOfAFamily)
{
  io::IpInfo any6(5900, false, AF_INET6);
  EXPECT_TRUE(any6.isAny());
  EXPECT_FALSE(any6.isLoopback());
  EXPECT_STREQ(any6.numericHost(), "[::]");
  io::IpInfo lo4(5900, true, AF_INET);
  EXPECT_TRUE(lo4.isLoopback());
  EXPECT_STREQ(lo4.endpointText(), "127.0.0.1::5900");
  EXPECT_TRUE(io::IpInfo(1, false, AF_INET).isAny());
  EXPECT_STREQ(io::IpInfo(1, true, AF_INET6).numericHost(), "[::1]");

  try {
    // 7 is neither AF_INET (2) nor AF_INET6 (10). The assertion text shows these platform values
    // instead of the macro names.
    io::IpInfo bad(5900, true, 7);
    ADD_FAILURE() << "family 7 accepted";
  } catch (plat::AssertionFail& e) {
    EXPECT_STREQ(e.text, "Assertion 'family == 2 || ((family) == 10)' failed at lib1/io/IpInfo:58");
  }
}

TEST(IpInfoTest, FromSocketAddress)
{
  sockaddr_in sa;
  memset(&sa, 0, sizeof(sa));
  sa.sin_family = AF_INET;
  sa.sin_port = htons(80);
  // Each byte of the constant is one part of the dotted text: c0 is 192, 00 is 0, 02 is 2 and 01
  // is 1.
  sa.sin_addr.s_addr = htonl(0xc0000201);
  io::IpInfo a(reinterpret_cast<sockaddr*>(&sa), (int)sizeof(sa));
  EXPECT_STREQ(a.endpointText(), "192.0.2.1::80");

  sockaddr_un un;
  memset(&un, 0, sizeof(un));
  un.sun_family = AF_UNIX;
  try {
    // Passes the length of an IPv4 address on purpose, so that only the family can be the reason
    // for the refusal.
    io::IpInfo b(reinterpret_cast<sockaddr*>(&un), (int)sizeof(sa));
    ADD_FAILURE() << "AF_UNIX accepted";
  } catch (plat::AssertionFail& e) {
    EXPECT_STREQ(e.text,
                 "Assertion 'family() == 2 || ((family()) == 10)' failed at lib1/io/IpInfo:52");
  }
  try {
    // The reverse case: the family is valid, but 20 is neither 16 nor 28.
    io::IpInfo c(reinterpret_cast<sockaddr*>(&sa), 20);
    ADD_FAILURE() << "length 20 accepted";
  } catch (plat::AssertionFail& e) {
    EXPECT_STREQ(e.text,
                 "Assertion 'len == sizeof(sockaddr_in) || ((len) == sizeof(sockaddr_in6))' "
                 "failed at lib1/io/IpInfo:53");
  }
  // Too short to hold even a family: refused without reading past the bytes.
  try {
    io::IpInfo d(reinterpret_cast<sockaddr*>(&sa), 1);
    ADD_FAILURE() << "length 1 accepted";
  } catch (plat::AssertionFail& e) {
    EXPECT_EQ(e.line, 52u);
  }
}

TEST(IpInfoTest, FromConnectedSocket)
{
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in sa;
  memset(&sa, 0, sizeof(sa));
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port is still zero from the memset, so the kernel picks a free one; the address read back
  // from the listener tells which.
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  io::IpInfo bound(listener, true);
  EXPECT_TRUE(bound.isLoopback());
  EXPECT_NE(bound.port(), 0);

  int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(client, 0);
  // The stored bytes serve directly as the socket address. The connection completes in the listen
  // backlog, so no accept() is needed.
  ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(bound.addr.data), bound.addr.length), 0);
  io::IpInfo peer(client, false);
  EXPECT_TRUE(peer.equals(bound));
  io::IpInfo own(client, true);
  // Both ends have the loopback address, but the client's end has a port of its own.
  EXPECT_FALSE(own.equals(bound));

  try {
    io::IpInfo none(listener, false);
    ADD_FAILURE() << "a listening socket has a peer";
  } catch (plat::SystemException& e) {
    EXPECT_EQ(e.error, ENOTCONN);
    EXPECT_EQ(std::string(e.text).rfind("getpeername: ", 0), 0u) << e.text;
  }

  int un[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, un), 0);
  try {
    io::IpInfo local(un[0], true);
    ADD_FAILURE() << "a unix socket accepted";
  } catch (plat::AssertionFail& e) {
    EXPECT_EQ(e.line, 44u);
  }
  close(un[0]);
  close(un[1]);
  close(client);
  close(listener);
}

TEST(IpInfoTest, Equality)
{
  // b differs from a only in scope and c only in flow; either alone makes two addresses unequal.
  io::IpInfo a = v6WithScope("fe80::1", 22, 1, 0);
  io::IpInfo b = v6WithScope("fe80::1", 22, 2, 0);
  io::IpInfo c = v6WithScope("fe80::1", 22, 1, 7);
  EXPECT_TRUE(a.equals(v6WithScope("fe80::1", 22, 1, 0)));
  EXPECT_FALSE(a.equals(b));
  EXPECT_FALSE(a.equals(c));

  EXPECT_FALSE(io::IpInfo("192.0.2.1", 1).equals(io::IpInfo("192.0.2.1", 2)));
  EXPECT_FALSE(io::IpInfo("192.0.2.1", 1).equals(io::IpInfo("192.0.2.2", 1)));
  EXPECT_TRUE(io::IpInfo("192.0.2.1", 1).equals(io::IpInfo("192.0.2.1", 1)));

  std::vector<io::IpInfo> left = {io::IpInfo("192.0.2.1", 1), a};
  std::vector<io::IpInfo> right = {b, io::IpInfo("192.0.2.1", 2)};
  EXPECT_FALSE(io::anyAddressInCommon(left, right));
  // Same address and port as a, but the text names no scope, so it does not match a's scope 1.
  right.push_back(io::IpInfo("[fe80::1]", 22));
  EXPECT_FALSE(io::anyAddressInCommon(left, right));
  right.push_back(a);
  EXPECT_TRUE(io::anyAddressInCommon(left, right));
}

TEST(IpInfoTest, CopiesKeepAddressAndTexts)
{
  io::IpInfo a("::1", 5900);
  const char* text = a.endpointText();
  io::IpInfo b(a);
  EXPECT_STREQ(b.endpointText(), text);
  // Compares pointers: the copy holds its text in storage other than a's.
  EXPECT_NE(b.endpointText(), text);
  io::IpInfo c("192.0.2.1", 1);
  // Assigns IPv6 over IPv4, so the stored address has to grow from 16 to 28 bytes.
  c = a;
  EXPECT_TRUE(c.equals(a));
  EXPECT_STREQ(c.numericHost(), "[::1]");
}

TEST(IpInfoTest, ListBracketsItsHost)
{
  // A host that is an IPv6 address gains brackets, while the name further down stays as it is.
  io::IpInfoList one(io::IpInfo("::1", 1), "::1");
  EXPECT_STREQ(one.host.get(), "[::1]");
  ASSERT_EQ(one.addresses.size(), 1u);
  std::vector<io::IpInfo> v = {io::IpInfo("::1", 1), io::IpInfo("127.0.0.1", 1)};
  io::IpInfoList two(v, "localhost");
  EXPECT_STREQ(two.host.get(), "localhost");
  EXPECT_EQ(two.addresses.size(), 2u);
}

}  // namespace
