#include "rido/RootHelper.h"

#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "lib1/io/FdIo.h"
#include "lib1/io/MsgIpc.h"
#include "lib1/io/unix/SocketUtil.h"
#include "lib1/os/Env.h"
#include "lib1/os/unix/Executable.h"
#include "lib1/plat/DString.h"
#include "lib1/plat/Exception.h"
#include "lib1/plat/Path.h"
#include "lib1/plat/Stderr.h"
#include "lib1/rdr/Exception.h"
#include "libs/product/AppInit.h"
#include "libs/sso/SsoMessages.h"
#include "libs/sso/unix/GaiDirect.h"
#include "libs/svr/unix/DirectChecks.h"
#include "rido/AddRemPrinterDirect.h"
#include "rido/CoprocessLoop.h"
#include "rido/RootCoprocessReaders.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

// Every process of this executable has the single sign-on texts, whichever
// part of it looks them up first.
struct SsoTexts {
  SsoTexts() { sso::ssoMessages(); }
} ssoTexts;

// The sanitizer build's leak check, made while the libraries loaded at run
// time (CUPS, PAM, GSSAPI) are still mapped: the end-of-process check runs
// after their handles are closed, when a leak inside one of them can no
// longer be told from a leak of this program.
void checkLeaksBeforeExit()
{
#if defined(__SANITIZE_ADDRESS__)
  __lsan_do_leak_check();
#endif
}

}  // namespace

void rootHelper(char** args)
{
  // The exec made the coprocess dumpable again; no core file or debugger
  // may see what it will hold (passwords, keys).
  if (prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0)
    throw plat::SystemException("prctl(PR_SET_DUMPABLE)", errno);
  if (geteuid() != 0 || getuid() != 0)
    throw plat::Exception("Must be fully root in rootHelper");
  // The standard error is the caller's: a pipe that nobody reads must not
  // stop the process before it sees its core go.
  plat::stopWaitingOnStderr();
  // Only the leading number counts, as strtol reads it: the launcher writes
  // both with "%d".
  int uid = static_cast<int>(std::strtol(args[0], nullptr, 10));
  int fd = static_cast<int>(std::strtol(args[1], nullptr, 10));
  if (uid == 0 || fd == 0)
    throw plat::Exception("Bad args to rootHelper");
  setInheritable(fd, false, false);

  char* own = nullptr;
  os::getExecutable(&own, nullptr, false, false);
  plat::String ownPath;
  ownPath.adopt(own);
  plat::String base;
  if (ownPath.get())
    plat::pathBaseName(base, ownPath.get());
  plat::DString appName("%s-root", base.get() ? base.get() : "");
  AppInit::init(ownPath.get(), appName.get(), nullptr, "*:stderr:0", true, true);

  // PAM modules, the CUPS and GSSAPI libraries and every later expansion of
  // a variable in a parameter find nothing of the caller's.
  os::clearEnv();

  // Neither is ever destroyed: the process ends with exit(), which closes
  // the descriptor.
  io::MsgIpc channel(nullptr, "RootCoprocess", true, true);
  channel.accept(new io::FdIo(fd, true, false, -1, -1, true));

  // Whatever in the coprocess asks the services' factories does the work
  // itself: the coprocess has no link of its own.
  svr::useDirectChecks();
  sso::useGaiDirect();
  print::useAddRemPrinterDirect();

  try {
    // The loop's timers outlive the readers that start them.
    CoprocessLoop loop(&channel);
    // Destroyed when the loop ends, so that the printers added for the
    // session go with them.
    RootCoprocessReaders readers(&channel, uid);
    for (;;)
      loop.step();
  } catch (rdr::EndOfStream&) {
    checkLeaksBeforeExit();
    std::exit(0);
  } catch (plat::Exception& e) {
    plat::putStderrLine(plat::DString("RootCoprocess: %s", e.text).get());
    std::exit(1);
  }
}
