/*
 * Starts the launcher as a root-helper coprocess on one end of a socket pair and lets a test talk
 * to it from the other, through a MsgIpc channel or with frames written by hand. Collector keeps
 * the bodies of incoming messages, and relayPhase uses it to send a client's bytes and sort the
 * reply into an Answer. LauncherWithParameters prepares a launcher with its own parameter file,
 * which has to exist before a channel starts it.
 */
#include "tests/rido/support/CoprocessChannel.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "lib1/io/FdIo.h"
#include "lib1/rdr/FramedInStream.h"
#include "lib1/rdr/FramedOutStream.h"

namespace ridotest {

std::string launcherCopy()
{
  // Made on the first call and shared by all later ones, so the returned path stays the same for
  // the life of the test process.
  static testsupport::ProgramCopy copy(builtLauncher().c_str(), "Rido");
  return copy.path;
}

CoprocessChannel::CoprocessChannel(const std::string& launcher, bool privateRunDir, int seconds,
                                   const std::vector<std::pair<std::string, std::string>>& binds)
{
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
    throw std::runtime_error("socketpair");
  RunSpec spec;
  spec.path = launcher;
  spec.argv = {spec.path, "-rootHelper", "4242", "3"};
  spec.env = {"PATH=/usr/bin:/bin", "LANG=C"};
  spec.passFd = sv[1];
  spec.privateRootHome = true;
  spec.seconds = seconds;
  spec.privateRunDir = privateRunDir;
  spec.binds = binds;
  run.reset(new Run(spec));
  // The parent must drop its copy of the coprocess's end; while it stayed open, reading from fd
  // would not report the end of the stream when the coprocess exits.
  close(sv[1]);
  fd = sv[0];
  channel.reset(new io::MsgIpc(nullptr, "test", true, false));
  channel->accept(new io::FdIo(fd, true, false, -1, -1, true));
}

int CoprocessChannel::end()
{
  channel->close(false);
  return run->finish();
}

void CoprocessChannel::sendFrame(const std::string& payload, bool last)
{
  std::string frame;
  // The low 15 bits carry the length and the top bit marks the last frame, high byte first. A last
  // frame of 300 bytes gives 0x812c, sent as 0x81 0x2c. The payload must stay below 0x8000 bytes,
  // or its length would run into the mark.
  unsigned header = static_cast<unsigned>(payload.size()) | (last ? 0x8000u : 0u);
  frame += static_cast<char>(header >> 8);
  frame += static_cast<char>(header & 0xff);
  frame += payload;
  ASSERT_EQ(static_cast<ssize_t>(frame.size()), write(fd, frame.data(), frame.size()));
}

std::string CoprocessChannel::seen(const std::string& path) const
{
  // Looks through the coprocess's own root, so the test sees the files and mounts that the
  // coprocess sees. The path must begin with a slash, and the process must still exist.
  return "/proc/" + std::to_string(run->pid) + "/root" + path;
}

LauncherWithParameters::LauncherWithParameters(const std::string& lines)
    : copy(builtLauncher().c_str(), "Rido")
{
  std::string dir = copy.path.substr(0, copy.path.rfind('/'));
  std::string product = dir + "/qel";
  EXPECT_EQ(0, mkdir(product.c_str(), 0755));
  EXPECT_EQ(0, mkdir((product + "/config.d").c_str(), 0755));
  // The temporary stream closes at the end of the statement, so the lines are in the file when the
  // constructor returns.
  std::ofstream(product + "/config.d/Rido-root") << lines;
}

Collector::Collector(io::MsgIpc* ch, const char* name) : io::MsgIpc::Reader(ch)
{
  ch->registerReader(name, this);
}

bool Collector::readMsg(const char*, rdr::FramedInStream* in, io::MsgIpc*)
{
  bodies.push_back(svrtest::restOf(in));
  return true;
}

void send(io::MsgIpc* ch, const char* name, const Bytes& body)
{
  rdr::FramedOutStream* out = ch->startMessage(name);
  if (!body.empty())
    out->writeBytes(body.data(), static_cast<int>(body.size()));
  out->endMsg(true);
}

svrtest::Answer relayPhase(CoprocessChannel& c, const std::string& replyName, const Bytes& client)
{
  return relayPhase(c.channel.get(), replyName, client);
}

svrtest::Answer relayPhase(io::MsgIpc* channel, const std::string& replyName, const Bytes& client)
{
  // Registered before anything is sent, so the reply finds its reader.
  Collector replies(channel, replyName.c_str());
  Bytes body{0};
  body.insert(body.end(), client.begin(), client.end());
  send(channel, replyName.c_str(), body);
  svrtest::Answer a;
  channel->readMessage(replyName.c_str());
  const Bytes& answer = replies.bodies.at(0);
  a.answered = true;
  // The first byte tells whether the phase is over and the rest is for the client: {1, 5, 6} means
  // finished, with {5, 6} to pass on. Only then does a second message follow, whose first byte is
  // the outcome. An empty message makes at() throw, which fails the test.
  a.finished = answer.at(0) != 0;
  a.forClient.assign(answer.begin() + 1, answer.end());
  if (a.finished) {
    channel->readMessage(replyName.c_str());
    const Bytes& outcome = replies.bodies.at(1);
    a.hasOutcome = true;
    a.outcome = outcome.at(0);
    a.outcomeBody.assign(outcome.begin() + 1, outcome.end());
  }
  return a;
}

}  // namespace ridotest
