#include "standin-core/StandinCore.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <vector>

#include "lib1/io/FdIo.h"
#include "lib1/io/MsgIpc.h"
#include "lib1/plat/Exception.h"
#include "lib1/plat/String.h"
#include "libs/svr/UacPamIpc.h"
#include "libs/svr/UpcEtcPasswdIpc.h"
#include "libs/svr/UpcPamIpc.h"
#include "libs/svr/unix/RootHelperIpc.h"

namespace {

const char* const usageText =
    "Rido-core (stand-in for the X server core)\n"
    "\n"
    "Reports how it was started, then performs the requests that it reads\n"
    "from standard input, one a line, through the root coprocess, and prints\n"
    "one result line for each. At the end of its input it closes its link to\n"
    "the coprocess and exits.\n"
    "\n"
    "Report at start, one line each:\n"
    "  argv[N]: TEXT\n"
    "  uid: real R effective E saved S\n"
    "  gid: real R effective E saved S\n"
    "  link: fd N                 (or \"link: none\")\n"
    "  ROOT_COPROCESS_FD: unset   (or its value, when it was not taken)\n"
    "\n"
    "Requests:\n"
    "  upcpam USER        check USER's password through PAM (\"UpcPam\")\n"
    "  upcetcpasswd USER  check USER's password against the password file\n"
    "                     (\"UpcEtcPasswd\")\n"
    "  uacpam USER        apply the PAM account rules to USER (\"UacPam\")\n"
    "The password of upcpam and upcetcpasswd follows on a line of its own;\n"
    "it is never echoed.\n"
    "\n"
    "Results:\n"
    "  REQUEST: accepted NAME     NAME as the check gave it back\n"
    "  REQUEST: refused\n"
    "  REQUEST: not available: TEXT\n"
    "  REQUEST: auth failure: TEXT\n"
    "  REQUEST: error: TEXT\n";

// Turns echo off on a terminal for as long as it lives.
class NoEcho {
public:
  explicit NoEcho(int fd) : fd(fd), active(false)
  {
    if (!isatty(fd) || tcgetattr(fd, &saved) != 0)
      return;
    struct termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    active = tcsetattr(fd, TCSAFLUSH, &quiet) == 0;
  }
  ~NoEcho()
  {
    if (active)
      tcsetattr(fd, TCSAFLUSH, &saved);
  }

  int fd;
  bool active;
  struct termios saved;
};

}  // namespace

StandinCore::StandinCore(int inFd, FILE* out, FILE* err)
  : inFd(inFd), out(out), err(err), link(nullptr), pendingLen(0)
{}

StandinCore::~StandinCore()
{
  plat::wipe(pending, sizeof(pending));
}

const char* StandinCore::usage()
{
  return usageText;
}

void StandinCore::reportStart(int argc, char** argv)
{
  for (int i = 0; i < argc; i++)
    std::fprintf(out, "argv[%d]: %s\n", i, argv[i]);
  uid_t ruid, euid, suid;
  gid_t rgid, egid, sgid;
  getresuid(&ruid, &euid, &suid);
  getresgid(&rgid, &egid, &sgid);
  std::fprintf(out, "uid: real %u effective %u saved %u\n", static_cast<unsigned>(ruid),
               static_cast<unsigned>(euid), static_cast<unsigned>(suid));
  std::fprintf(out, "gid: real %u effective %u saved %u\n", static_cast<unsigned>(rgid),
               static_cast<unsigned>(egid), static_cast<unsigned>(sgid));

  try {
    link = svr::getRootHelperIpc();
  } catch (plat::Exception& e) {
    std::fprintf(out, "link: error: %s\n", e.text);
  }
  if (link && link->getIo() && link->getIo()->fdIo())
    std::fprintf(out, "link: fd %d\n", link->getIo()->fdIo()->getFd());
  else if (!link)
    std::fprintf(out, "link: none\n");

  const char* leftOver = std::getenv("ROOT_COPROCESS_FD");
  std::fprintf(out, "ROOT_COPROCESS_FD: %s\n", leftOver ? leftOver : "unset");
  std::fflush(out);
}

int StandinCore::serve()
{
  std::string line;
  bool tooLong = false;
  while (readLine(line, &tooLong)) {
    if (tooLong) {
      result("?", "error: request too long");
      continue;
    }
    std::istringstream words(line);
    std::string request, user, extra;
    words >> request >> user >> extra;
    if (request.empty())
      continue;
    bool wellFormed = !user.empty() && extra.empty();
    if (request == "upcpam" && wellFormed)
      check("upcpam", "UpcPam", user, true);
    else if (request == "upcetcpasswd" && wellFormed)
      check("upcetcpasswd", "UpcEtcPasswd", user, true);
    else if (request == "uacpam" && wellFormed)
      check("uacpam", "UacPam", user, false);
    else
      result(request.c_str(), "error: unknown request or wrong arguments (see -help)");
  }
  // The coprocess ends when its peer goes.
  if (link)
    link->close(false);
  return 0;
}

bool StandinCore::readLine(std::string& line, bool* tooLong)
{
  char buf[1024];
  bool got = takeLine(buf, sizeof(buf), tooLong);
  line = got ? buf : "";
  plat::wipe(buf, sizeof(buf));
  return got;
}

bool StandinCore::takeLine(char* buf, size_t size, bool* tooLong)
{
  *tooLong = false;
  size_t len = 0;
  bool any = false;
  for (;;) {
    char* nl = static_cast<char*>(std::memchr(pending, '\n', pendingLen));
    size_t take = nl ? static_cast<size_t>(nl - pending) : pendingLen;
    size_t room = size - 1 - len;
    size_t copy = take < room ? take : room;
    std::memcpy(buf + len, pending, copy);
    len += copy;
    if (take > copy)
      *tooLong = true;
    size_t used = nl ? take + 1 : take;
    any = any || used > 0;
    std::memmove(pending, pending + used, pendingLen - used);
    plat::wipe(pending + pendingLen - used, used);
    pendingLen -= used;
    if (nl)
      break;
    ssize_t n = read(inFd, pending, sizeof(pending));
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0) {
      // A last line without its line feed still counts.
      if (!any)
        return false;
      break;
    }
    pendingLen = static_cast<size_t>(n);
  }
  buf[len] = 0;
  if (len > 0 && buf[len - 1] == '\r')
    buf[--len] = 0;
  return true;
}

void StandinCore::check(const char* request, const char* message, const std::string& user,
                        bool withPassword)
{
  char password[1024] = "";
  if (withPassword) {
    bool tooLong = false;
    bool got;
    {
      NoEcho quiet(inFd);
      if (quiet.active)
        std::fprintf(err, "Password: ");
      std::fflush(err);
      got = takeLine(password, sizeof(password), &tooLong);
      if (quiet.active)
        std::fprintf(err, "\n");
    }
    if (!got || tooLong) {
      plat::wipe(password, sizeof(password));
      result(request, got ? "error: password too long" : "error: no password line");
      return;
    }
  }
  if (!link) {
    plat::wipe(password, sizeof(password));
    result(request, "error: no coprocess link");
    return;
  }

  char* name = plat::strDup(user.c_str());
  try {
    bool accepted;
    if (std::strcmp(message, "UpcPam") == 0) {
      svr::UpcPamIpc ipc(link);
      accepted = ipc.check(name, password);
    } else if (std::strcmp(message, "UpcEtcPasswd") == 0) {
      svr::UpcEtcPasswdIpc ipc(link);
      accepted = ipc.check(name, password);
    } else {
      svr::UacPamIpc ipc(link);
      accepted = ipc.check(name, password);
    }
    if (accepted)
      result(request, "accepted %s", name);
    else
      result(request, "refused");
  } catch (svr::UserPasswdCheck::NotAvailable& e) {
    result(request, "not available: %s", e.text);
  } catch (plat::Exception& e) {
    if (std::strcmp(e.type, "AuthFailure") == 0)
      result(request, "auth failure: %s", e.text);
    else
      result(request, "error: %s", e.text);
  }
  delete[] name;
  plat::wipe(password, sizeof(password));
}

void StandinCore::result(const char* request, const char* format, ...)
{
  std::fprintf(out, "%s: ", request);
  va_list args;
  va_start(args, format);
  std::vfprintf(out, format, args);
  va_end(args);
  std::fprintf(out, "\n");
  std::fflush(out);
}
