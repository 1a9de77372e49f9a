/*
 * Runs a CUPS server of the test's own inside a private mount namespace and runs command-line
 * tools against it. Starting goes from checks to mounts, then to the configuration files, the fork
 * and a wait until the socket accepts connections; each failed step puts its reason in the
 * caller's string and returns false. The calling process itself enters the namespace, so it and
 * the children it forks later see the private directories. The server's process ID is kept for
 * stopping it and is -1 once it has been reaped.
 */
#include "tests/rido/support/PrivateCupsd.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "tests/support/Files.h"
#include "tests/support/InChild.h"
#include "tests/support/PrivateMounts.h"

namespace ridotest {

// Lies on the tmpfs that start mounts over /tmp, so these paths must not be used before that
// mount.
const char* const PrivateCupsd::dir = "/tmp/cupsd";
const char* const PrivateCupsd::ppd = "/tmp/cupsd/test.ppd";

namespace {

const char* const socketPath = "/run/cups/cups.sock";

const char* const ppdText =
    "*PPD-Adobe: \"4.3\"\n"
    "*FormatVersion: \"4.3\"\n"
    "*FileVersion: \"1.0\"\n"
    "*LanguageVersion: English\n"
    "*LanguageEncoding: ISOLatin1\n"
    "*PCFileName: \"QELTEST.PPD\"\n"
    "*Manufacturer: \"Test\"\n"
    "*Product: \"(Test)\"\n"
    "*ModelName: \"Test Printer\"\n"
    "*ShortNickName: \"Test Printer\"\n"
    "*NickName: \"Test Printer\"\n"
    "*PSVersion: \"(3010.000) 0\"\n"
    "*LanguageLevel: \"3\"\n"
    "*ColorDevice: False\n"
    "*DefaultColorSpace: Gray\n"
    "*FileSystem: False\n"
    "*Throughput: \"1\"\n"
    "*LandscapeOrientation: Plus90\n"
    "*TTRasterizer: Type42\n"
    "*OpenUI *PageSize: PickOne\n"
    "*DefaultPageSize: A4\n"
    "*PageSize A4/A4: \"<</PageSize[595 842]>>setpagedevice\"\n"
    "*CloseUI: *PageSize\n"
    "*DefaultPageRegion: A4\n"
    "*PageRegion A4/A4: \"<</PageSize[595 842]>>setpagedevice\"\n"
    "*DefaultImageableArea: A4\n"
    "*ImageableArea A4/A4: \"0 0 595 842\"\n"
    "*DefaultPaperDimension: A4\n"
    "*PaperDimension A4/A4: \"595 842\"\n";

// The backends only have to exist: cupsd refuses a device URI whose scheme
// has none. Nothing is printed in these tests.
const char* const backendText = "#!/bin/sh\nexit 0\n";

bool writeFile(const std::string& path, const std::string& text, mode_t mode)
{
  std::ofstream out(path, std::ios::trunc);
  out << text;
  // Closing first flushes the text, so that a failed write shows in good() below.
  out.close();
  return out.good() && chmod(path.c_str(), mode) == 0;
}

// The daemon's private directories: no set-user-ID programs, no devices.
bool mountTmpfs(const char* dir, const char* mode)
{
  return testsupport::mountTmpfs(dir, mode, MS_NOSUID | MS_NODEV);
}

bool exists(const char* path)
{
  struct stat st;
  return stat(path, &st) == 0;
}

}  // namespace

bool PrivateCupsd::start(std::string* why)
{
  if (geteuid() != 0) {
    *why = "needs root";
    return false;
  }
  // Checked before the namespace is entered, so a machine without the server keeps its view of the
  // file system unchanged.
  if (access("/usr/sbin/cupsd", X_OK) != 0) {
    *why = "no /usr/sbin/cupsd (scripts/setup installs cups-daemon)";
    return false;
  }
  if (!testsupport::enterPrivateMountNamespace()) {
    *why = "no private mount namespace";
    return false;
  }
  // The whole of /run is private: the server's directory is made there,
  // and what the root coprocess keeps there (the users' printer locks)
  // never reaches the machine's.
  if (!mountTmpfs("/run", "0755") || mkdir("/run/cups", 0755) != 0 ||
      !mountTmpfs("/tmp", "1777")) {
    *why = "cannot mount the private tmpfs";
    return false;
  }
  // Where /var/run is not the same directory, it is made private too.
  char* varRun = realpath("/var/run", nullptr);
  // A path that cannot be resolved counts as a different directory.
  bool sameRun = varRun && strcmp(varRun, "/run") == 0;
  free(varRun);
  if (!sameRun && !mountTmpfs("/var/run", "0755")) {
    *why = "cannot mount over /var/run";
    return false;
  }
  // A client configuration of the machine must not send the clients
  // elsewhere.
  if (exists("/etc/cups/client.conf") &&
      !testsupport::bindFile("/dev/null", "/etc/cups/client.conf")) {
    *why = "cannot hide /etc/cups/client.conf";
    return false;
  }
  // Must follow the mount over /tmp, which would otherwise hide the files written here.
  if (!writeConfiguration(why))
    return false;

  std::string conf = std::string(dir) + "/etc/cupsd.conf";
  std::string files = std::string(dir) + "/etc/cups-files.conf";
  std::string log = std::string(dir) + "/log/cupsd.out";
  // Otherwise the child, whose standard output becomes the log, could inherit unwritten test
  // output.
  fflush(stdout);
  fflush(stderr);
  pid = fork();
  if (pid < 0) {
    *why = "fork";
    return false;
  }
  if (pid == 0) {
    // The server ends with the test program, however that ends.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (out >= 0) {
      dup2(out, 1);
      dup2(out, 2);
    }
    // The -f option keeps cupsd in the foreground, so the forked process ID stays the server's own
    // for waitpid and kill.
    char* const argv[] = {(char*)"cupsd", (char*)"-f", (char*)"-c", (char*)conf.c_str(),
                          (char*)"-s", (char*)files.c_str(), nullptr};
    char* const envp[] = {(char*)"PATH=/usr/sbin:/usr/bin:/sbin:/bin", nullptr};
    execve("/usr/sbin/cupsd", argv, envp);
    // Reached only when the exec fails; waitForSocket then finds the child ended.
    _exit(127);
  }
  return waitForSocket(why);
}

bool PrivateCupsd::writeConfiguration(std::string* why)
{
  std::string d = dir;
  // The empty entry creates the top directory itself, and every parent comes before its children
  // because mkdir makes one level only.
  for (const char* sub : {"", "/etc", "/spool", "/spool/tmp", "/cache", "/state", "/log", "/bin",
                          "/bin/backend", "/bin/filter"}) {
    std::string path = d + sub;
    if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
      *why = "cannot create " + path;
      return false;
    }
    // The mode given to mkdir is cut by the umask, and a directory that already existed may have
    // another one.
    chmod(path.c_str(), 0755);
  }
  std::string files = "ServerRoot " + d + "/etc\n"
                      "RequestRoot " + d + "/spool\n"
                      "TempDir " + d + "/spool/tmp\n"
                      "CacheDir " + d + "/cache\n"
                      "StateDir " + d + "/state\n"
                      "ServerBin " + d + "/bin\n"
                      "DataDir /usr/share/cups\n"
                      "ErrorLog " + d + "/log/error_log\n"
                      "AccessLog " + d + "/log/access_log\n"
                      "PageLog " + d + "/log/page_log\n"
                      // Without a printcap file of its own cupsd would write the
                      // machine's; with none it does not start.
                      "Printcap " + d + "/printcap\n"
                      "User lp\n"
                      "Group lp\n"
                      "SystemGroup root\n";
  // The server listens on the local socket alone and neither announces nor looks for printers. The
  // policy names no Require line, so it asks for no login when a session's user adds or deletes a
  // queue.
  std::string conf = std::string("Listen ") + socketPath + "\n"
                     "Browsing Off\n"
                     "BrowseLocalProtocols none\n"
                     "WebInterface No\n"
                     "LogLevel info\n"
                     "<Policy default>\n"
                     "  <Limit All>\n"
                     "    Order deny,allow\n"
                     "  </Limit>\n"
                     "</Policy>\n";
  // A backend's file name is the URI scheme it serves, so these two admit devices such as
  // qel:/h/... and other:...
  if (!writeFile(d + "/etc/cups-files.conf", files, 0644) ||
      !writeFile(d + "/etc/cupsd.conf", conf, 0644) ||
      !writeFile(d + "/bin/backend/qel", backendText, 0755) ||
      !writeFile(d + "/bin/backend/other", backendText, 0755) || !writeFile(ppd, ppdText, 0644)) {
    *why = "cannot write the configuration";
    return false;
  }
  return true;
}

// Tries every 50 ms until a connection succeeds, the server ends or the time is up. After a
// timeout pid stays set, so that stop can still end the server.
bool PrivateCupsd::waitForSocket(std::string* why)
{
  testsupport::Deadline deadline(testsupport::childSeconds);
  while (!deadline.passed()) {
    int status;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      // The child has been reaped, so stop must not signal an ID that may by now belong to another
      // process.
      pid = -1;
      std::string log;
      std::ifstream in(std::string(dir) + "/log/error_log");
      // With a NUL as the delimiter, getline takes the whole log rather than its first line.
      std::getline(in, log, '\0');
      *why = "cupsd ended at start: " + log;
      return false;
    }
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un addr;
    memset(&addr, 0, sizeof(addr));
    addr.sun_family = AF_UNIX;
    strcpy(addr.sun_path, socketPath);
    // A successful connection proves that the server listens, which the mere existence of the
    // socket file would not.
    bool up = connect(fd, (struct sockaddr*)&addr, sizeof(addr)) == 0;
    close(fd);
    if (up)
      return true;
    usleep(50 * 1000);
  }
  *why = "cupsd did not listen within " + std::to_string(testsupport::childSeconds) + " s";
  return false;
}

void PrivateCupsd::stop()
{
  // The guard matters beyond tidiness: kill with -1 would signal every process that the caller may
  // signal.
  if (pid > 0) {
    kill(pid, SIGTERM);
    testsupport::waitStatus(pid);
    pid = -1;
  }
}

// Collects standard output and standard error in one string, in the order written, and returns the
// tool's exit status, or -1 when no pipe can be made.
int PrivateCupsd::run(const std::vector<std::string>& argv, std::string* out)
{
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0)
    return -1;
  fflush(stdout);
  fflush(stderr);
  pid_t child = fork();
  if (child == 0) {
    dup2(fds[1], 1);
    dup2(fds[1], 2);
    std::vector<char*> args;
    for (const std::string& a : argv)
      args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // The C locale keeps the tools' messages untranslated, since callers search them for fixed
    // English text.
    char* const envp[] = {(char*)"PATH=/usr/sbin:/usr/bin:/sbin:/bin", (char*)"LANG=C", nullptr};
    // The program is looked up in the test's own PATH; the one in envp only serves the program
    // once it runs.
    execvpe(args[0], args.data(), envp);
    _exit(127);
  }
  // The child must hold the only write end, or the read below would never see the end of the
  // output.
  close(fds[1]);
  *out = testsupport::readAll(fds[0]);
  close(fds[0]);
  // Waiting comes after reading, because a tool that fills the pipe cannot exit until it is
  // drained.
  return testsupport::waitChild(child);
}

std::string PrivateCupsd::devices()
{
  std::string out;
  // The exit status is dropped, so when lpstat fails its error message is returned as the text,
  // and a search for a "device for NAME: URI" line simply finds nothing.
  run({"lpstat", "-v"}, &out);
  return out;
}

}  // namespace ridotest
