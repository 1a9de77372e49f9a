// A server of the RA2 security types on the loopback, for the tests that
// drive it with the independent client.
//
//   ra2_test_server KEYFILE VERSION TYPES [--handover]
//
// KEYFILE holds the server's private key in the key store's hexadecimal
// form; VERSION is the RFB version offered; TYPES the comma-separated
// security types offered. The server listens on 127.0.0.1 at a port of the
// kernel's choice, prints "port N", serves one client with the accounts
// alice ("wonderland") and bob ("builder"), and prints one line for what
// happened: "authenticated NAME", "closed TYPE FLAGS: TEXT" for an error
// or close, or "ended in the security phase" when the client's side of the
// connection ended before the security phase was through. After authentication it sends ServerInit (name "direct") and
// prints "client-init" when the ClientInit arrives.
//
// With --handover the connection's state is written out once the security
// phase has finished and a new process of this program takes the socket
// and that state ("--rebuild KEYFILE TYPES" with the socket as descriptor
// 3 and the state on standard input); it prints "rebuilt", continues both
// encrypted streams and sends ServerInit with the name "rebuilt".

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lib1/loc/LocaleSetter.h"
#include "lib1/plat/EnumParameter.h"
#include "lib1/plat/TimerManager.h"
#include "lib1/rdr/Exception.h"
#include "lib1/rdr/FdInStream.h"
#include "lib1/rdr/FdOutStream.h"
#include "lib1/rdr/MemInStream.h"
#include "lib1/rdr/MemOutStream.h"
#include "lib2/crypto/standalone/RsaPrivateKeyStoreFile.h"
#include "libs/rfb/SConnection.h"
#include "libs/rfb/SecTypes.h"
#include "libs/rfbsec/SSecTypeFactoryMgr.h"
#include "libs/rfbsec/SSecTypeRA2Factory.h"
#include "tests/libs/rfb/support/ServerFixture.h"
#include "tests/libs/rfbsec/support/AccountVerifier.h"
#include "tests/support/Deadline.h"

namespace {

void say(const std::string& line)
{
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

[[noreturn]] void die(const std::string& what)
{
  std::fprintf(stderr, "ra2_test_server: %s: %s\n", what.c_str(), std::strerror(errno));
  std::exit(2);
}

class Server : public testsupport::RecordingCallback {
public:
  Server(const char* keyFile, const char* types)
    : store(keyFile, nullptr, false, true), factory(&registry, &verifier, &store, nullptr)
  {
    registry.allow256 = true;
    rfb::parseSecTypes(types, registry.offers);
  }

  rfb::SSecTypeFactoryMgr* getSSecTypeFactoryMgr(rfb::SConnection*) override
  {
    return &registry;
  }
  void clientInit(rfb::SConnection* conn, bool shared) override
  {
    testsupport::RecordingCallback::clientInit(conn, shared);
    say("client-init");
  }

  testsupport::AccountVerifier verifier;
  crypto::RsaPrivateKeyStoreFile store;
  rfbsec::SSecTypeFactoryMgr registry;
  rfbsec::SSecTypeRA2Factory factory;
};

// Runs the connection until the client goes away, or only until the
// security phase has finished when untilAuthenticated.
void serve(testsupport::TestConnection& conn, int fd, bool untilAuthenticated)
{
  for (;;) {
    while (conn.state < rfb::SConnection::RFBSTATE_CLIENT_INIT || !untilAuthenticated) {
      if (!conn.processMsg())
        break;
    }
    if (conn.state == rfb::SConnection::RFBSTATE_CLOSING)
      return;
    if (untilAuthenticated && conn.state >= rfb::SConnection::RFBSTATE_CLIENT_INIT)
      return;
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, testsupport::childSeconds * 1000) != 1)
      throw plat::Exception("time-out");
  }
}

void report(testsupport::TestConnection& conn, Server& server, const plat::Exception& e)
{
  rfb::ConnClose cc = server.makeConnClose(e);
  say(std::string("closed ") + (cc.type[0] ? cc.type : "-") + " " + std::to_string(cc.flags) +
      ": " + cc.text);
  conn.close(cc);
}

void prepare(testsupport::TestConnection& conn, const char* name)
{
  conn.width = 1024;
  conn.height = 768;
  conn.name = name;
}

// Hands the socket and the state to a new process of this program.
int handOver(const char* self, const char* keyFile, const char* types, int fd,
             rdr::MemOutStream& state)
{
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0)
    die("pipe");
  pid_t pid = fork();
  if (pid < 0)
    die("fork");
  if (pid == 0) {
    if (dup2(pipeFds[0], 0) < 0 || (fd == 3 ? fcntl(fd, F_SETFD, 0) : dup2(fd, 3)) < 0)
      _exit(127);
    execl(self, self, "--rebuild", keyFile, types, static_cast<char*>(nullptr));
    _exit(127);
  }
  close(pipeFds[0]);
  close(fd);
  const uint8_t* p = state.data();
  size_t left = static_cast<size_t>(state.length());
  while (left > 0) {
    ssize_t n = write(pipeFds[1], p, left);
    if (n <= 0)
      die("write");
    p += n;
    left -= static_cast<size_t>(n);
  }
  close(pipeFds[1]);
  int status;
  if (waitpid(pid, &status, 0) != pid)
    die("waitpid");
  return WIFEXITED(status) ? WEXITSTATUS(status) : 2;
}

int rebuild(const char* keyFile, const char* types)
{
  std::vector<uint8_t> bytes;
  uint8_t buf[4096];
  ssize_t n;
  while ((n = read(0, buf, sizeof(buf))) > 0)
    bytes.insert(bytes.end(), buf, buf + n);
  int fd = 3;
  fcntl(fd, F_SETFD, FD_CLOEXEC);

  plat::TimerManager timers(false);
  Server server(keyFile, types);
  rdr::FdInStream in(fd, -1, -1, false, true);
  rdr::FdOutStream out(fd, testsupport::childSeconds * 1000);
  testsupport::TestConnection conn(&server);
  prepare(conn, "rebuilt");
  conn.is = &in;
  conn.os = &out;
  try {
    rdr::MemInStream state(bytes.data(), static_cast<int>(bytes.size()));
    conn.unserialize(state);
    conn.name = "rebuilt";
    say("rebuilt");
    serve(conn, fd, false);
  } catch (rdr::EndOfStream&) {
  } catch (plat::Exception& e) {
    report(conn, server, e);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv)
{
  signal(SIGPIPE, SIG_IGN);
  // The texts that the tests compare are the English ones.
  loc::LocaleSetter english("en");
  if (argc == 4 && std::strcmp(argv[1], "--rebuild") == 0)
    return rebuild(argv[2], argv[3]);
  if (argc != 4 && !(argc == 5 && std::strcmp(argv[4], "--handover") == 0)) {
    std::fprintf(stderr, "usage: ra2_test_server KEYFILE VERSION TYPES [--handover]\n");
    return 2;
  }
  const char* keyFile = argv[1];
  const char* types = argv[3];
  bool handover = argc == 5;

  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(addr);
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
      listen(listener, 1) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    die("listen");
  say("port " + std::to_string(ntohs(addr.sin_port)));
  pollfd p = {listener, POLLIN, 0};
  if (poll(&p, 1, testsupport::childSeconds * 1000) != 1)
    die("no client");
  int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0)
    die("accept");
  close(listener);

  plat::TimerManager timers(false);
  Server server(keyFile, types);
  rfb::SConnection::protocolVersion().setFromString(argv[2], 0);
  rdr::MemOutStream state;
  {
    rdr::FdInStream in(fd, -1, -1, false, true);
    rdr::FdOutStream out(fd, testsupport::childSeconds * 1000);
    testsupport::TestConnection conn(&server);
    prepare(conn, "direct");
    conn.is = &in;
    conn.os = &out;
    try {
      conn.start();
      serve(conn, fd, true);
      if (conn.state >= rfb::SConnection::RFBSTATE_CLIENT_INIT)
        say(std::string("authenticated ") + (conn.session ? conn.session->getName() : "?"));
      if (!handover)
        serve(conn, fd, false);
      else if (conn.state >= rfb::SConnection::RFBSTATE_CLIENT_INIT)
        conn.serialize(state);
    } catch (rdr::EndOfStream&) {
      if (conn.state < rfb::SConnection::RFBSTATE_CLIENT_INIT)
        say("ended in the security phase");
    } catch (plat::Exception& e) {
      report(conn, server, e);
    }
  }
  if (handover && state.length() > 0)
    return handOver(argv[0], keyFile, types, fd, state);
  close(fd);
  return 0;
}
