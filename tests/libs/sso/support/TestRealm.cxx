#include "tests/libs/sso/support/TestRealm.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/Deadline.h"
#include "tests/support/Files.h"

namespace ssotest {

namespace {

bool writeFile(const std::string& path, const std::string& text)
{
  testsupport::writeFile(path, text);
  return !::testing::Test::HasFailure();
}

// How often start tries a new port. How long the KDC may take to start and
// to hand out its first ticket is only a guard against a hung run: whether
// it holds the port is read once it says that its sockets are set up.
constexpr int kdcAttempts = 4;

// What the KDC logs once it has set up every socket it could.
const char* const kdcReady = "commencing operation";

// How many times `text` occurs in the file at path.
int occurrences(const std::string& path, const std::string& text)
{
  std::string all = testsupport::readFile(path);
  int n = 0;
  for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1))
    n++;
  return n;
}

// The inodes of the sockets that process pid holds.
std::set<unsigned long> socketInodes(pid_t pid)
{
  std::set<unsigned long> inodes;
  std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  DIR* d = opendir(fds.c_str());
  if (!d)
    return inodes;
  while (dirent* e = readdir(d)) {
    char target[64];
    ssize_t n = readlinkat(dirfd(d), e->d_name, target, sizeof(target) - 1);
    if (n <= 0)
      continue;
    target[n] = '\0';
    unsigned long inode;
    if (sscanf(target, "socket:[%lu]", &inode) == 1)
      inodes.insert(inode);
  }
  closedir(d);
  return inodes;
}

// Whether one of inodes is a socket on the given local port in a table of
// the kernel (/proc/net/tcp or udp), listening when it is a TCP one.
bool holdsPort(const char* table, int port, const std::set<unsigned long>& inodes)
{
  std::ifstream in(table);
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
    unsigned long inode = 0;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
        timeout >> inode;
    size_t colon = local.find(':');
    if (!fields || colon == std::string::npos ||
        std::strtol(local.c_str() + colon + 1, nullptr, 16) != port || !inodes.count(inode))
      continue;
    // A UDP socket is "07" (closed, i.e. unconnected); a listening TCP one "0A".
    if (std::string(table).find("tcp") == std::string::npos || state == "0A")
      return true;
  }
  return false;
}

}  // namespace

const char* const TestRealm::name = "SSO.TEST";

int TestRealm::freePort()
{
  for (int attempt = 0; attempt < 20; attempt++) {
    int t = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(a);
    if (t < 0 || bind(t, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 ||
        getsockname(t, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      if (t >= 0)
        close(t);
      continue;
    }
    int u = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    bool ok = u >= 0 && bind(u, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
    if (u >= 0)
      close(u);
    close(t);
    if (ok)
      return ntohs(a.sin_port);
  }
  return 0;
}

TestRealm::~TestRealm()
{
  if (kdc.pid > 0) {
    kdc.kill(SIGTERM);
    kdc.wait();
  }
}

std::vector<std::string> TestRealm::clientEnv() const
{
  return {"KRB5_CONFIG=" + krb5Conf, "KRB5_KDC_PROFILE=" + dir + "/kdc.conf",
          "KRB5CCNAME=FILE:" + ccache, "PATH=/usr/sbin:/usr/bin:/sbin:/bin"};
}

std::string TestRealm::logs() const
{
  std::ostringstream all;
  for (const char* f : {"/setup.log", "/kdc.log", "/kdc-stderr.log"}) {
    std::ifstream in(dir + f);
    all << "--- " << f << "\n" << in.rdbuf() << "\n";
  }
  return all.str();
}

bool TestRealm::admin(const std::string& query)
{
  return ChildProcess::run({"/usr/sbin/kadmin.local", "-r", name, "-q", query}, clientEnv(),
                           log) == 0;
}

bool TestRealm::writeConfiguration()
{
  std::string p = std::to_string(port);
  std::string realm = name;
  // Nothing may leave the machine: no DNS, no reverse lookups, and the KDC
  // listens on loopback only.
  return writeFile(krb5Conf,
                   "[libdefaults]\n"
                   " default_realm = " + realm + "\n"
                   " dns_lookup_kdc = false\n"
                   " dns_lookup_realm = false\n"
                   " rdns = false\n"
                   " dns_canonicalize_hostname = false\n"
                   " default_keytab_name = FILE:" + hostKeytab + "\n"
                   " default_ccache_name = FILE:" + ccache + "\n"
                   "[realms]\n " + realm + " = {\n"
                   "  kdc = 127.0.0.1:" + p + "\n"
                   " }\n"
                   "[domain_realm]\n"
                   " .test = " + realm + "\n"
                   " sso.test = " + realm + "\n"
                   " other.test = " + realm + "\n") &&
         writeFile(dir + "/kdc.conf",
                   "[kdcdefaults]\n"
                   " kdc_listen = 127.0.0.1:" + p + "\n"
                   " kdc_tcp_listen = 127.0.0.1:" + p + "\n"
                   "[realms]\n " + realm + " = {\n"
                   "  database_name = " + dir + "/principal\n"
                   "  key_stash_file = " + dir + "/stash\n"
                   "  acl_file = " + dir + "/kadm5.acl\n"
                   "  max_life = 1h\n"
                   " }\n"
                   "[logging]\n"
                   " kdc = FILE:" + dir + "/kdc.log\n") &&
         writeFile(dir + "/kadm5.acl", "");
}

bool TestRealm::startKdc(std::string& why)
{
  // Every attempt appends to the same log.
  std::string kdcLog = dir + "/kdc.log";
  int readyBefore = occurrences(kdcLog, kdcReady);
  if (!kdc.start({"/usr/sbin/krb5kdc", "-n", "-r", name}, clientEnv(), dir + "/kdc-stderr.log")) {
    why = "cannot start the KDC";
    return false;
  }
  testsupport::Deadline deadline(testsupport::childSeconds);
  // Whether to stop waiting: the KDC ended, or it hung.
  auto gaveUp = [&](const char* what) {
    int status;
    if (kdc.exited(&status)) {
      why = "the KDC ended at start with status " + std::to_string(status);
      return true;
    }
    if (!deadline.passed())
      return false;
    why = std::string("the KDC did not ") + what + " within " +
          std::to_string(testsupport::childSeconds) + " s";
    kdc.kill(SIGKILL);
    kdc.wait();
    return true;
  };
  while (occurrences(kdcLog, kdcReady) == readyBefore) {
    if (gaveUp("set up its sockets"))
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Another program may have taken the port since it was picked: then the
  // KDC ended, or runs without one of its sockets, and a client would be
  // answered by that program or not at all.
  std::set<unsigned long> inodes = socketInodes(kdc.pid);
  for (unsigned long own : socketInodes(getpid()))
    inodes.erase(own);
  if (!holdsPort("/proc/net/udp", port, inodes) || !holdsPort("/proc/net/tcp", port, inodes)) {
    why = "the KDC does not hold the port";
    kdc.kill(SIGKILL);
    kdc.wait();
    return false;
  }
  // The KDC is ready once it hands out the first ticket.
  while (ChildProcess::run({"/usr/bin/kinit", "-k", "-t", dir + "/alice.keytab", "alice"},
                           clientEnv(), log) != 0) {
    if (gaveUp("answer"))
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

bool TestRealm::start(std::string& error)
{
  temp.reset(new testsupport::TempDir("sso-realm"));
  dir = temp->path;
  krb5Conf = dir + "/krb5.conf";
  hostKeytab = dir + "/host.keytab";
  ccache = dir + "/ccache";
  log = dir + "/setup.log";
  std::string tried;
  for (int attempt = 0; attempt < kdcAttempts; attempt++) {
    port = pickPort();
    if (!port) {
      error = "no free port";
      return false;
    }
    if (!writeConfiguration()) {
      error = "cannot write the realm's configuration";
      return false;
    }
    // The database does not depend on the port: it is made once.
    if (attempt == 0 &&
        (ChildProcess::run({"/usr/sbin/kdb5_util", "create", "-s", "-W", "-r", name, "-P",
                            "master-key-of-the-test-realm"},
                           clientEnv(), log) != 0 ||
         !admin("addprinc -randkey alice") || !admin("addprinc -randkey host/sso.test") ||
         !admin("addprinc -randkey host/other.test") ||
         !admin("ktadd -k " + hostKeytab + " host/sso.test") ||
         !admin("ktadd -k " + dir + "/alice.keytab alice"))) {
      error = "cannot create the realm's database\n" + logs();
      return false;
    }
    std::string why;
    if (startKdc(why))
      return true;
    tried += "port " + std::to_string(port) + ": " + why + "\n";
  }
  error = "the KDC did not come up on any of " + std::to_string(kdcAttempts) + " ports\n" +
          tried + logs();
  return false;
}

}  // namespace ssotest
