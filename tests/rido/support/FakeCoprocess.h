// The root coprocess's end of the stand-in core's link, played by a test:
// it records each message that arrives and answers it with the messages
// that the test chose.
//
// The stand-in itself runs unprivileged with the link in ROOT_COPROCESS_FD,
// as the launcher starts it (StandinUnderTest).

#ifndef TESTS_RIDO_SUPPORT_FAKECOPROCESS_H
#define TESTS_RIDO_SUPPORT_FAKECOPROCESS_H

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "lib1/io/MsgIpc.h"
#include "tests/rido/support/LauncherRun.h"
#include "tests/support/TempDir.h"
#include "tests/support/WireBytes.h"

namespace ridotest {

typedef std::vector<uint8_t> Bytes;

using testsupport::str8;
Bytes str32(const std::string& s);
Bytes operator+(Bytes a, const Bytes& b);

class FakeCoprocess : private io::MsgIpc::Reader {
public:
  struct Reply {
    std::string name;
    Bytes body;
  };

  // Serves the names of the requests the stand-in sends.
  explicit FakeCoprocess(int fd);

  // Also serves messages of this name (a reply name of "SecIpc", say).
  void serveName(const std::string& name);
  // Handles the next message with the reply; false when none came.
  bool serve(const char* replyName, const Bytes& replyBody);
  // The same with any number of replies (none for a message that gets no
  // answer).
  bool serve(const std::vector<Reply>& replies);

  // Sends messages that nothing asked for, as a coprocess that ends a
  // security phase by itself does.
  void sendUnasked(const std::vector<Reply>& messages);

  // After the stand-in has ended: "end" when the link closed with no
  // message left on it, else the name of the message found.
  std::string rest();

  // The last message.
  std::string name;
  Bytes body;

private:
  bool readMsg(const char* msgName, rdr::FramedInStream* is, io::MsgIpc* ch) override;

  int fd;
  io::MsgIpc channel;
  std::list<std::string> names;
  std::vector<Reply> replies;
};

// The built stand-in core, copied where an unprivileged user can run it and
// started as one with the link to a FakeCoprocess.
class StandinUnderTest {
public:
  // args follow argv[0] and ":3". Fails the test when the stand-in does not
  // report its start. A linkSendBuffer other than 0 is asked for as the send
  // buffer of the stand-in's end of the link, so that what the link holds is
  // known.
  explicit StandinUnderTest(const std::vector<std::string>& args = {}, int linkSendBuffer = 0);
  ~StandinUnderTest();

  // The send buffer of the stand-in's end of the link as the kernel set it
  // (0 when left as it was).
  int linkSendBuffer = 0;

  // Views of the running stand-in through /proc, which leave it undisturbed:
  // the processor time that it has used, in seconds; whether it sleeps in
  // poll, and on how many descriptors (its loop polls several, a wait for
  // the coprocess's reply one); and the sockets that it holds.
  double cpuSeconds() const;
  bool sleepsInPoll(long* descriptors = nullptr) const;
  size_t sockets() const;
  std::unique_ptr<testsupport::TempDir> dir;
  std::unique_ptr<Run> run;
  std::unique_ptr<FakeCoprocess> coprocess;
};

}  // namespace ridotest

#endif
