// The unprivileged side of the check-message tests: started with
// ROOT_COPROCESS_FD as the X server is, it runs the checks named on its
// command line through the factories and prints one line per outcome.
//
//   svr_upc_client [-set Name=value]... [-link FD] [METHOD USER PASSWORD]...
//
// METHOD is pam, etcpasswd, uac or unix. -link prints what static
// initialisation left of the descriptor and the variable, and what
// getRootHelperIpc answers. Lines:
//   accepted <user> | refused | NotAvailable: <text>
//   AuthFailure <flags>: <text> | Exception [<type>]: <text>

#include <fcntl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lib1/io/MsgIpc.h"
#include "lib1/plat/Configuration.h"
#include "lib1/plat/Exception.h"
#include "lib1/plat/Logger_file.h"
#include "lib1/plat/String.h"
#include "libs/rfb/ConnClose.h"
#include "libs/svr/UserPasswdCheck.h"
#include "libs/svr/unix/RootHelperIpc.h"
#include "libs/svr/unix/DirectChecks.h"
#include "libs/svr/unix/UpcUnix.h"

namespace {

void printLink(int fd)
{
  const char* env = std::getenv("ROOT_COPROCESS_FD");
  int flags = fcntl(fd, F_GETFD);
  std::printf("env=%s\n", env ? env : "(unset)");
  std::printf("cloexec=%d\n", flags < 0 ? -1 : (flags & FD_CLOEXEC) ? 1 : 0);
  io::MsgIpc* first = svr::getRootHelperIpc();
  io::MsgIpc* second = svr::getRootHelperIpc();
  std::printf("ipc=%s\n", first ? first->getName() : "(null)");
  std::printf("same=%d\n", first == second ? 1 : 0);
  std::fflush(stdout);
}

svr::UserPasswdCheck* method(const char* name)
{
  static svr::UpcUnix unix;
  if (std::strcmp(name, "pam") == 0)
    return svr::getUpcPam();
  if (std::strcmp(name, "etcpasswd") == 0)
    return svr::getUpcEtcPasswd();
  if (std::strcmp(name, "uac") == 0)
    return svr::getUacPam();
  if (std::strcmp(name, "unix") == 0)
    return &unix;
  return nullptr;
}

void runCheck(const char* how, const char* userName, const char* password)
{
  try {
    svr::UserPasswdCheck* check = method(how);
    if (!check) {
      std::printf("no check\n");
      return;
    }
    plat::String user(userName);
    if (check->check(user.buf, password))
      std::printf("accepted %s\n", user.get());
    else
      std::printf("refused\n");
  } catch (svr::UserPasswdCheck::NotAvailable& e) {
    std::printf("NotAvailable: %s\n", e.text);
  } catch (rfb::ConnClose& e) {
    std::printf("%s %d: %s\n", e.type, e.flags, e.text);
  } catch (plat::Exception& e) {
    std::printf("Exception [%s]: %s\n", e.type, e.text);
  }
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv)
{
  // The "stderr" destination, as application start-up makes it.
  plat::Logger_file::initStderr("svr_upc_client");
  // Without a link (as root, say) the checks run here, as in the coprocess.
  svr::useDirectChecks();
  int i = 1;
  while (i < argc) {
    if (std::strcmp(argv[i], "-set") == 0 && i + 1 < argc) {
      std::string setting = argv[i + 1];
      size_t eq = setting.find('=');
      plat::Configuration::global().setParam(setting.substr(0, eq).c_str(),
                                             setting.substr(eq + 1).c_str(), 0);
      i += 2;
    } else if (std::strcmp(argv[i], "-link") == 0 && i + 1 < argc) {
      printLink(std::atoi(argv[i + 1]));
      i += 2;
    } else if (i + 2 < argc) {
      runCheck(argv[i], argv[i + 1], argv[i + 2]);
      i += 3;
    } else {
      std::fprintf(stderr, "bad arguments\n");
      return 2;
    }
  }
  return 0;
}
