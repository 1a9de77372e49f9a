#include "tests/rido/support/CoprocessChannel.h"

#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include <gtest/gtest.h>

#include "lib1/io/FdIo.h"

namespace ridotest {

CoprocessChannel::CoprocessChannel(const std::string& launcher)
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
  run.reset(new Run(spec));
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
  unsigned header = static_cast<unsigned>(payload.size()) | (last ? 0x8000u : 0u);
  frame += static_cast<char>(header >> 8);
  frame += static_cast<char>(header & 0xff);
  frame += payload;
  ASSERT_EQ(static_cast<ssize_t>(frame.size()), write(fd, frame.data(), frame.size()));
}

std::string CoprocessChannel::seen(const std::string& path) const
{
  return "/proc/" + std::to_string(run->pid) + "/root" + path;
}

}  // namespace ridotest
