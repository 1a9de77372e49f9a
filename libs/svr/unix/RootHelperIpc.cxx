#include "libs/svr/unix/RootHelperIpc.h"

#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "lib1/io/FdIo.h"
#include "lib1/io/MsgIpc.h"
#include "lib1/io/unix/SocketUtil.h"
#include "lib1/plat/LogWriter.h"
#include "lib1/plat/String.h"

namespace svr {

namespace {

plat::LogWriter vlog("RootHelperIpc");

int coprocessFd = -1;

const bool fdTaken = (readRootCoprocessFd(), true);

}  // namespace

void readRootCoprocessFd()
{
  const char* value = std::getenv("ROOT_COPROCESS_FD");
  if (!value)
    return;
  int fd = -1;
  if (plat::strToIntWhole(&fd, value, 10) && fd >= 0 && trySetInheritable(fd, false, false))
    coprocessFd = fd;
  else
    coprocessFd = -1;
  unsetenv("ROOT_COPROCESS_FD");
}

io::MsgIpc* getRootHelperIpc()
{
  static bool computed = false;
  static io::MsgIpc* result = nullptr;
  static std::unique_ptr<io::MsgIpc> channel;
  static std::unique_ptr<plat::Exception> failure;

  if (failure)
    throw *failure;
  if (computed)
    return result;
  computed = true;

  if (geteuid() == 0)
    return nullptr;
  if (coprocessFd == -1) {
    vlog.info("No coprocess");
    return nullptr;
  }

  channel.reset(new io::MsgIpc(nullptr, "root", true, true));
  try {
    channel->accept(new io::FdIo(coprocessFd, true, false, -1, -1, true));
  } catch (plat::Exception& e) {
    // A request over a channel without a transport would be lost: refuse
    // every later use in the same way rather than fall back to checks that
    // cannot work without root.
    failure.reset(new plat::Exception(e));
    throw;
  }
  vlog.info("Coprocess on fd %d", coprocessFd);
  result = channel.get();
  return result;
}

}  // namespace svr
