#include "tests/rido/support/FakeCoprocess.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include <gtest/gtest.h>

#include "lib1/io/FdIo.h"
#include "lib1/io/unix/SocketUtil.h"
#include "lib1/rdr/Exception.h"
#include "lib1/rdr/MemOutStream.h"
#include "lib1/rdr/TimedOut.h"
#include "tests/support/Deadline.h"

namespace ridotest {

// The string is copied into a vector of its final size: appending to a
// vector built from an initialiser list makes GCC 12 at -O3 warn about a
// copy out of bounds that cannot happen.
Bytes str32(const std::string& s)
{
  uint32_t n = static_cast<uint32_t>(s.size());
  Bytes b(4 + s.size());
  for (int i = 0; i < 4; i++)
    b[i] = static_cast<uint8_t>(n >> (24 - 8 * i));
  std::copy(s.begin(), s.end(), b.begin() + 4);
  return b;
}

Bytes operator+(Bytes a, const Bytes& b)
{
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

FakeCoprocess::FakeCoprocess(int fd_) : fd(fd_), channel(nullptr, "RootCoprocess", true)
{
  ipc = &channel;
  io::FdIo* transport = new io::FdIo(fd, true, false, -1, -1, true);
  // A message may already wait in the channel's buffer, where polling the
  // descriptor would not see it: reading waits instead, up to a limit.
  transport->setTimeout(testsupport::childSeconds * 1000);
  channel.accept(transport);
  for (const char* n : {"gss", "printerAdd", "printerRem", "printerSetAllowed", "printerTidy",
                        "GetPublicKey", "GeneratePrivateKey", "SecIpc"})
    serveName(n);
}

void FakeCoprocess::serveName(const std::string& n)
{
  names.push_back(n);
  channel.registerReader(names.back().c_str(), this);
}

bool FakeCoprocess::serve(const char* replyName, const Bytes& replyBody)
{
  return serve(std::vector<Reply>{{replyName, replyBody}});
}

bool FakeCoprocess::serve(const std::vector<Reply>& replies_)
{
  replies = replies_;
  try {
    channel.readMessage();
  } catch (plat::TimedOut&) {
    return false;
  }
  return true;
}

std::string FakeCoprocess::rest()
{
  name.clear();
  try {
    if (!serve(std::vector<Reply>{}))
      return "nothing";
  } catch (rdr::EndOfStream&) {
    return "end";
  }
  return name;
}

bool FakeCoprocess::readMsg(const char* msgName, rdr::FramedInStream* is, io::MsgIpc* ch)
{
  name = msgName;
  rdr::MemOutStream all;
  is->copyToEnd(&all);
  body.assign(all.data(), all.data() + all.length());
  sendUnasked(replies);
  return true;
}

void FakeCoprocess::sendUnasked(const std::vector<Reply>& messages)
{
  for (const Reply& reply : messages) {
    rdr::FramedOutStream* os = channel.startMessage(reply.name.c_str());
    if (!reply.body.empty())
      os->writeBytes(reply.body.data(), static_cast<int>(reply.body.size()));
    os->endMsg(true);
  }
}

StandinUnderTest::StandinUnderTest(const std::vector<std::string>& args, int sendBuffer)
{
  dir.reset(new testsupport::TempDir("/tmp", "rido-standin", 0755));
  std::string core = dir->path + "/Rido-core";
  installFile(builtCore(), core, getuid(), getgid(), 0755);

  int fds[2];
  createSocketPair(fds);
  if (sendBuffer) {
    socklen_t size = sizeof(linkSendBuffer);
    EXPECT_EQ(0, setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof(sendBuffer)));
    EXPECT_EQ(0, getsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &linkSendBuffer, &size));
  }
  RunSpec spec;
  spec.path = core;
  spec.argv = {core, ":3"};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.env = {"ROOT_COPROCESS_FD=3"};
  // As root the stand-in would take no link: it runs as nobody then.
  spec.uid = geteuid() == 0 ? 65534 : getuid();
  spec.gid = geteuid() == 0 ? 65534 : getgid();
  spec.passFd = fds[1];
  run.reset(new Run(spec));
  close(fds[1]);
  coprocess.reset(new FakeCoprocess(fds[0]));
  EXPECT_NE("", run->waitForLine("ROOT_COPROCESS_FD:")) << run->stderrText;
  EXPECT_NE(std::string::npos, run->stdoutText.find("\nlink: fd 3\n")) << run->stdoutText;
}

double StandinUnderTest::cpuSeconds() const
{
  // User and system time, fields 14 and 15 of the status line.
  std::vector<std::string> stat = procStat(run->pid);
  if (stat.size() < 13)
    return -1;
  return static_cast<double>(std::stoull(stat[11]) + std::stoull(stat[12])) /
         static_cast<double>(sysconf(_SC_CLK_TCK));
}

bool StandinUnderTest::sleepsInPoll(long* descriptors) const
{
  std::string path = "/proc/" + std::to_string(run->pid) + "/syscall";
  int f = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (f < 0)
    return false;
  char text[256];
  ssize_t n = read(f, text, sizeof(text) - 1);
  close(f);
  if (n <= 0)
    return false;
  text[n] = '\0';
  // The call's number, then its arguments: poll and ppoll both take the
  // count of descriptors second.
  long nr = -1;
  unsigned long fds = 0, count = 0;
  if (std::sscanf(text, "%ld %lx %lx", &nr, &fds, &count) != 3)
    return false;
  bool inPoll = nr == SYS_ppoll;
#ifdef SYS_poll
  inPoll = inPoll || nr == SYS_poll;
#endif
  if (inPoll && descriptors)
    *descriptors = static_cast<long>(count);
  return inPoll;
}

size_t StandinUnderTest::sockets() const
{
  std::vector<std::pair<int, std::string>> fds = fdList(run->pid);
  return static_cast<size_t>(
      std::count_if(fds.begin(), fds.end(), [](const std::pair<int, std::string>& fd) {
        return fd.second.compare(0, 7, "socket:") == 0;
      }));
}

StandinUnderTest::~StandinUnderTest()
{
  if (run && run->status == -1)
    run->finish();
}

}  // namespace ridotest
