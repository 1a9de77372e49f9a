// A save that fails half-way, on a full file system of its own (needs root
// for the private mount).

#include "lib2/crypto/standalone/RsaPrivateKeyStoreFile.h"

#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "lib1/plat/Exception.h"
#include "tests/lib2/crypto/support/KeyStoreFixtures.h"
#include "tests/support/Files.h"
#include "tests/support/InChild.h"
#include "tests/support/PrivateMounts.h"
#include "tests/support/RecordingLogger.h"
#include "tests/support/TempDir.h"

namespace {

TEST(RsaPrivateKeyStoreFileSystemTest, FullFileSystemKeepsTheOldKey)
{
  testsupport::TempDir tmp;
  std::string dir = tmp.file("keys");
  std::string result = testsupport::inChild([&dir] {
    if (!testsupport::enterPrivateMountNamespace())
      return std::string("no private mounts");
    // One page: room for the first, small key file and nothing more.
    if (mkdir(dir.c_str(), 0700) != 0 ||
        mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=4k,mode=0700") != 0)
      return std::string("no tmpfs: ") + std::strerror(errno);
    std::string path = dir + "/key";
    crypto::RsaPrivateKeyStoreFile store(path.c_str(), nullptr, false, true);
    std::string out;
    {
      cryptotest::ModulusBits small(512);
      store.ensureKey(false, false);
    }
    std::string old = testsupport::readFile(path);
    out += "old " + std::to_string(old.size()) + "\n";

    testsupport::LogCapture capture("RsaPrivateKeyStore:test:0");
    {
      cryptotest::ModulusBits large(2048);
      store.ensureKey(false, false);
    }
    for (const std::string& line : testsupport::testLogger().textsOf("RsaPrivateKeyStore"))
      out += line + "\n";
    out += testsupport::readFile(path) == old ? "old key kept\n" : "old key changed\n";
    // The file still loads, and nothing was left beside it.
    out += store.ensureKey(true, false) ? "loads\n" : "missing\n";
    out += testsupport::shell("test \"$(ls -A " + dir + ")\" = key") == 0 ? "alone\n"
                                                                         : "leftovers\n";
    return out;
  });
  if (result == "no private mounts" || result.rfind("no tmpfs", 0) == 0)
    FAIL() << result << ": the test needs root for its private file system";
  EXPECT_EQ(result, "old 712\n"
                    "Error storing private key: write: No space left on device (28)\n"
                    "old key kept\n"
                    "loads\n"
                    "alone\n");
}

}  // namespace
