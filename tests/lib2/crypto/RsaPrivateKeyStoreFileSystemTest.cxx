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

// The size of the key that a request is given, from its private form;
// "none" when there is no key.
std::string servedBits(crypto::RsaPrivateKeyStore& store)
{
  cryptotest::Requester r("r");
  try {
    store.getKey(&r, false);
  } catch (plat::Exception&) {
    return "none";
  }
  if (r.keys.size() != 1 || r.keys[0].size() < 4)
    return "bad answer";
  const std::string& k = r.keys[0];
  return std::to_string((static_cast<unsigned char>(k[2]) << 8) | static_cast<unsigned char>(k[3])) +
         " bits";
}

// A new key that does not fit: the file stays as it was (the old key, or
// none when the file system was full already), while the store serves the
// new key for as long as it lives; the next store finds what the file holds.
TEST(RsaPrivateKeyStoreFileSystemTest, FullFileSystemKeepsTheFileAndServesTheNewKey)
{
  struct Case {
    bool oldKey;
    const char* expected;
  } cases[] = {
      {true,
       "old 712\n"
       "Error storing private key: write: No space left on device (28)\n"
       "file as it was\n"
       "serves 2048 bits\n"
       "loads\n"
       "next start: 512 bits\n"
       "nothing left beside it\n"},
      {false,
       "Error storing private key: write: No space left on device (28)\n"
       "file as it was\n"
       "serves 2048 bits\n"
       "loads\n"
       "next start: none\n"
       "nothing left beside it\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.oldKey ? "old key" : "no key");
    testsupport::TempDir tmp;
    std::string dir = tmp.file("keys");
    bool oldKey = c.oldKey;
    std::string result = testsupport::inChild([&dir, oldKey] {
      if (!testsupport::enterPrivateMountNamespace())
        return std::string("no private mounts");
      // One page: room for the first, small key file and nothing more.
      if (mkdir(dir.c_str(), 0700) != 0 ||
          mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=4k,mode=0700") != 0)
        return std::string("no tmpfs: ") + std::strerror(errno);
      std::string path = dir + "/key";
      crypto::RsaPrivateKeyStoreFile store(path.c_str(), nullptr, false, true);
      std::string out;
      std::string beside = "key";
      if (oldKey) {
        cryptotest::ModulusBits small(512);
        store.ensureKey(false, false);
        out += "old " + std::to_string(testsupport::readFile(path).size()) + "\n";
      } else {
        testsupport::writeFile(dir + "/filler", std::string(4096, 'x'));
        beside = "filler";
      }
      std::string before = testsupport::readFile(path);

      testsupport::LogCapture capture("RsaPrivateKeyStore:test:0");
      {
        cryptotest::ModulusBits large(2048);
        store.ensureKey(false, false);
      }
      for (const std::string& line : testsupport::testLogger().textsOf("RsaPrivateKeyStore"))
        out += line + "\n";
      out += testsupport::readFile(path) == before ? "file as it was\n" : "file changed\n";
      out += "serves " + servedBits(store) + "\n";
      out += store.ensureKey(true, false) ? "loads\n" : "missing\n";
      crypto::RsaPrivateKeyStoreFile next(path.c_str(), nullptr, false, true);
      out += "next start: " + servedBits(next) + "\n";
      out += testsupport::shell("test \"$(ls -A " + dir + ")\" = " + beside) == 0
                 ? "nothing left beside it\n"
                 : "leftovers\n";
      return out;
    });
    if (result == "no private mounts" || result.rfind("no tmpfs", 0) == 0)
      FAIL() << result << ": the test needs root for its private file system";
    EXPECT_EQ(result, c.expected);
  }
}

}  // namespace
