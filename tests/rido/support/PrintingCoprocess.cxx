/*
 * Forks a child that answers printer requests over a socket pair, while the test process keeps the
 * other end as a message channel. Requests are written to that channel, and collect reads each
 * reply through the printer object registered on it. The child's standard error comes back through
 * a pipe. Closing the test's channel is what ends the child's loop, so finish hangs up before it
 * reads the pipe and reaps the child.
 */
#include "tests/rido/support/PrintingCoprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "lib1/io/FdIo.h"
#include "lib1/io/unix/SocketUtil.h"
#include "lib1/rdr/Exception.h"
#include "rido/RootCoprocessPrinting.h"
#include "tests/support/Files.h"
#include "tests/support/InChild.h"

namespace ridotest {

namespace {

[[noreturn]] void serve(int fd, int uid, const std::function<void(io::MsgIpc*)>& setup,
                        const std::function<void()>& atEnd)
{
  clearenv();
  io::MsgIpc ch(nullptr, "RootCoprocess", true);
  ch.accept(new io::FdIo(fd, true, false, -1, -1, true));
  if (setup)
    setup(&ch);
  // The inner block destroys the reader before atEnd runs; left to the end of the function it
  // would never be destroyed, since _exit runs no destructors.
  int code = 0;
  {
    print::RootCoprocessPrinting printing(&ch, uid);
    for (;;) {
      try {
        ch.readMessage();
      } catch (rdr::EndOfStream&) {
        // The test closing its end is the normal way out and leaves the exit code 0.
        break;
      } catch (plat::Exception& e) {
        fprintf(stderr, "RootCoprocess: %s\n", e.text);
        code = 1;
        break;
      }
    }
  }
  if (atEnd)
    atEnd();
  fflush(stdout);
  fflush(stderr);
  _exit(code);
}

}  // namespace

PrintingCoprocess::PrintingCoprocess(int uid, const std::function<void(io::MsgIpc*)>& setup,
                                     const std::function<void()>& atEnd)
  : pid(-1), errPipe(-1), fd(-1)
{
  int fds[2];
  createSocketPair(fds);
  int err[2];
  if (pipe2(err, O_CLOEXEC) != 0) {
    perror("pipe2");
    abort();
  }
  // Text still buffered here would be copied into the child and printed twice.
  fflush(stdout);
  fflush(stderr);
  pid = fork();
  if (pid < 0) {
    perror("fork");
    abort();
  }
  if (pid == 0) {
    // Only its own channel and standard error: a copy of another session's
    // end kept here would keep that session from ever seeing its channel
    // close.
    if (dup2(err[1], 2) < 0 || dup2(fds[1], 3) < 0) {
      perror("dup2");
      _exit(127);
    }
    // No exec follows, so close-on-exec flags would close nothing here.
    close_range(4, ~0U, 0);
    serve(3, uid, setup, atEnd);
  }
  close(fds[1]);
  // While the test held this copy, reading errPipe would never reach its end.
  close(err[1]);
  errPipe = err[0];
  fd = fds[0];
  channel.reset(new io::MsgIpc(nullptr, "root", true));
  channel->accept(new io::FdIo(fds[0], true, false, -1, -1, true));
  printer.reset(new print::AddRemPrinterIpc(channel.get()));
}

PrintingCoprocess::~PrintingCoprocess()
{
  if (pid > 0)
    finish();
}

namespace {

void writeRequest(io::MsgIpc* channel, const char* name, const std::vector<uint8_t>& body)
{
  rdr::FramedOutStream* os = channel->startMessage(name);
  if (!body.empty())
    os->writeBytes(body.data(), static_cast<int>(body.size()));
  os->endMsg(true);
}

std::vector<uint8_t> str8Body(const std::vector<std::string>& fields)
{
  std::vector<uint8_t> body;
  for (const std::string& f : fields) {
    // One length byte precedes each field, so a field may have at most 255 bytes: {"ab", ""}
    // becomes 02 61 62 00.
    body.push_back(static_cast<uint8_t>(f.size()));
    body.insert(body.end(), f.begin(), f.end());
  }
  return body;
}

}  // namespace

PrintingCoprocess::Reply PrintingCoprocess::send(const char* name,
                                                 const std::vector<std::string>& str8Fields)
{
  return sendRaw(name, str8Body(str8Fields));
}

PrintingCoprocess::Reply PrintingCoprocess::sendRaw(const char* name,
                                                    const std::vector<uint8_t>& body)
{
  writeRequest(channel.get(), name, body);
  return collect();
}

void PrintingCoprocess::post(const char* name, const std::vector<std::string>& str8Fields)
{
  writeRequest(channel.get(), name, str8Body(str8Fields));
}

PrintingCoprocess::Reply PrintingCoprocess::collect()
{
  channel->readMessage("printerResult");
  return Reply{printer->result ? 1 : 0, static_cast<int>(printer->lastStatus)};
}

bool PrintingCoprocess::replyArrived()
{
  // The zero timeout makes this a mere look; after hangUp the descriptor is -1 and the answer is
  // false.
  struct pollfd p = {fd, POLLIN, 0};
  return fd >= 0 && poll(&p, 1, 0) == 1;
}

void PrintingCoprocess::hangUp()
{
  // The printer object was given a plain pointer to the channel, so it goes first.
  printer.reset();
  channel.reset();
  fd = -1;
}

int PrintingCoprocess::finish()
{
  hangUp();
  // Reading to the end before waiting keeps a child with much to say from blocking on a full pipe.
  childErr += testsupport::readAll(errPipe);
  close(errPipe);
  errPipe = -1;
  int status = testsupport::waitChild(pid);
  // Tells the destructor that the child has already been reaped.
  pid = -1;
  if (!childErr.empty())
    fprintf(stderr, "[coprocess stderr]\n%s[end]\n", childErr.c_str());
  return status;
}

}  // namespace ridotest
