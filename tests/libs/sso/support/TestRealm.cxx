#include "tests/libs/sso/support/TestRealm.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/Files.h"

namespace ssotest {

namespace {

// A port that is free for both UDP and TCP on loopback right now.
int freePort()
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

bool writeFile(const std::string& path, const std::string& text)
{
  testsupport::writeFile(path, text);
  return !::testing::Test::HasFailure();
}

}  // namespace

const char* const TestRealm::name = "SSO.TEST";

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

bool TestRealm::start(std::string& error)
{
  temp.reset(new testsupport::TempDir("sso-realm"));
  dir = temp->path;
  krb5Conf = dir + "/krb5.conf";
  hostKeytab = dir + "/host.keytab";
  ccache = dir + "/ccache";
  log = dir + "/setup.log";
  port = freePort();
  if (!port) {
    error = "no free port";
    return false;
  }
  std::string p = std::to_string(port);
  std::string realm = name;

  // Nothing may leave the machine: no DNS, no reverse lookups, and the KDC
  // listens on loopback only.
  bool written = writeFile(krb5Conf,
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
  if (!written) {
    error = "cannot write the realm's configuration";
    return false;
  }

  if (ChildProcess::run({"/usr/sbin/kdb5_util", "create", "-s", "-W", "-r", realm, "-P",
                         "master-key-of-the-test-realm"},
                        clientEnv(), log) != 0 ||
      !admin("addprinc -randkey alice") || !admin("addprinc -randkey host/sso.test") ||
      !admin("addprinc -randkey host/other.test") ||
      !admin("ktadd -k " + hostKeytab + " host/sso.test") ||
      !admin("ktadd -k " + dir + "/alice.keytab alice")) {
    error = "cannot create the realm's database\n" + logs();
    return false;
  }

  if (!kdc.start({"/usr/sbin/krb5kdc", "-n", "-r", realm}, clientEnv(), dir + "/kdc-stderr.log")) {
    error = "cannot start the KDC";
    return false;
  }
  // The KDC is ready once it hands out the first ticket.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (ChildProcess::run({"/usr/bin/kinit", "-k", "-t", dir + "/alice.keytab", "alice"},
                           clientEnv(), log) != 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      error = "the KDC did not answer\n" + logs();
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

}  // namespace ssotest
