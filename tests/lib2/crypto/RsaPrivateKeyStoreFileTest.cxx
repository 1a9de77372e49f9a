/*
 * Checks the key store that keeps its private key in a file: what it writes, with which
 * permissions, and how it answers files it cannot use. Each test points a store at a path in a
 * temporary directory, makes it generate or load through ensureKey() or getKey(), and then
 * inspects the file directly. Keys handed to a Requester are compared with the file's content.
 * Failed loads surface as exceptions, whereas a failed save is logged and the key is still handed
 * out.
 */
#include "lib2/crypto/standalone/RsaPrivateKeyStoreFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>

#include <functional>
#include <string>
#include <vector>

#include "lib1/plat/Exception.h"
#include "lib2/crypto/mbedtls/RsaPrivateKey.h"
#include "tests/lib2/crypto/support/ErrorText.h"
#include "tests/lib2/crypto/support/KeyStoreFixtures.h"
#include "tests/lib2/crypto/support/Vectors.h"
#include "tests/support/Files.h"
#include "tests/support/RecordingLogger.h"
#include "tests/support/TempDir.h"

namespace {

using cryptotest::typedErrorOf;
using cryptotest::ModulusBits;
using cryptotest::Progress;
using cryptotest::Requester;
using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

int modeOf(const std::string& path)
{
  struct stat st;
  // lstat reports on a symbolic link itself and does not follow it. The mask keeps the permission
  // bits with set-id and sticky, so an unexpected special bit fails the comparison too; -1 stands
  // for a path that is not there.
  if (lstat(path.c_str(), &st) != 0)
    return -1;
  return st.st_mode & 07777;
}

std::vector<std::string> entries(const std::string& dir)
{
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  if (!d)
    return names;
  while (struct dirent* e = readdir(d)) {
    std::string n = e->d_name;
    // Other names starting with a dot are kept, so a hidden temporary file left by a save would
    // show up.
    if (n != "." && n != "..")
      names.push_back(n);
  }
  closedir(d);
  return names;
}

// The saved file is the lower-case hexadecimal private form and nothing
// else, private, in private directories made for it.
TEST(RsaPrivateKeyStoreFileTest, SavedFileForm)
{
  ModulusBits size(2048);
  TempDir tmp;
  std::string path = tmp.file("a/b/key");
  // With nothing masked, the 0600 and 0700 checked below must come from the modes the store asks
  // for. The mask belongs to the whole process, so it is put back right after the key is made.
  mode_t old = umask(0);
  crypto::RsaPrivateKeyStoreFile store(path.c_str(), nullptr, true, true);
  Requester r("r");
  store.getKey(&r, false);
  umask(old);
  ASSERT_EQ(r.keys.size(), 1u);
  std::string text = readFile(path);
  // Two hex digits for each of the 1412 bytes of a 2048-bit private form, with no newline at the
  // end.
  EXPECT_EQ(text.size(), 2824u);
  EXPECT_EQ(text, cryptotest::hex(r.keys[0]));
  EXPECT_EQ(modeOf(path), 0600);
  EXPECT_EQ(modeOf(tmp.file("a")), 0700);
  EXPECT_EQ(modeOf(tmp.file("a/b")), 0700);
  EXPECT_EQ(entries(tmp.file("a/b")), std::vector<std::string>{"key"});

  // Read back: the same key.
  Requester again("again");
  store.getKey(&again, false);
  EXPECT_EQ(again.keys, r.keys);
}

TEST(RsaPrivateKeyStoreFileTest, NewKeyReplacesTheOldOne)
{
  ModulusBits size(512);
  TempDir tmp;
  std::string path = tmp.file("key");
  crypto::RsaPrivateKeyStoreFile store(path.c_str(), nullptr, false, true);
  // The result tells whether a key was there already: false here because one had to be generated,
  // true on the next call because it was found.
  EXPECT_FALSE(store.ensureKey(true, false));
  std::string first = readFile(path);
  EXPECT_TRUE(store.ensureKey(true, false));
  // A file left readable by others is replaced by a private one.
  ASSERT_EQ(chmod(path.c_str(), 0644), 0);
  // With false as the first argument the present key is not accepted, and a new one takes its
  // place.
  EXPECT_FALSE(store.ensureKey(false, false));
  std::string second = readFile(path);
  EXPECT_NE(first, second);
  // Number widths depend on the modulus size alone, so two 512-bit keys both give 2 * (4 + 3 * 64
  // + 5 * 32) = 712 characters.
  EXPECT_EQ(second.size(), first.size());
  EXPECT_EQ(modeOf(path), 0600);
  EXPECT_EQ(entries(tmp.path), std::vector<std::string>{"key"});
}

TEST(RsaPrivateKeyStoreFileTest, BinaryForm)
{
  ModulusBits size(512);
  TempDir tmp;
  std::string path = tmp.file("key.bin");
  // With the last argument false the file holds the raw private form, byte for byte what the
  // requester receives.
  crypto::RsaPrivateKeyStoreFile store(path.c_str(), nullptr, true, false);
  Requester r("r"), again("again");
  store.getKey(&r, false);
  EXPECT_EQ(readFile(path), r.keys.at(0));
  store.getKey(&again, false);
  EXPECT_EQ(again.keys, r.keys);
}

TEST(RsaPrivateKeyStoreFileTest, UnusableKeyFiles)
{
  ModulusBits size(512);
  TempDir tmp;
  std::string path = tmp.file("key");
  crypto::RsaPrivateKeyStoreFile store(path.c_str(), nullptr, false, true);
  store.ensureKey(false, false);
  std::string good = readFile(path);

  std::string badD = good;
  // The last digit of D.
  size_t dEnd = 2 * (4 + 3 * 64);
  // dEnd is 2 * (4 + 192) = 392, so the digit at index 391 changes. The replacement differs from
  // the old digit and is still valid hex, so the text parses and the error comes from the key
  // check.
  badD[dEnd - 1] = badD[dEnd - 1] == '0' ? '2' : '0';
  struct Case {
    std::string content;
    std::string error;
  } cases[] = {
      {good.substr(0, 100) + "x" + good.substr(101), "Invalid hex digit"},
      {good.substr(0, good.size() - 10), "End of stream"},
      {"", "End of stream"},
      {badD, "RSA key invalid: RSA - "},
  };
  for (const Case& c : cases) {
    writeFile(path, c.content, 0600);
    // ensureKey(true, ...) would generate a key if none existed. The exception shows that a
    // damaged file, even an empty one, is not taken for a missing one and overwritten.
    std::string err = typedErrorOf([&] { store.ensureKey(true, false); });
    std::string prefix = "Rsa: Error getting private key from " + path + ": " + c.error;
    // Only the start is compared, because the wording after "RSA - " comes from the crypto
    // library.
    EXPECT_EQ(err.substr(0, prefix.size()), prefix) << err;
    Requester r("r");
    EXPECT_EQ(typedErrorOf([&] { store.getKey(&r, false); }).substr(0, prefix.size()), prefix);
  }

  // Without a path neither loading nor saving can start.
  for (const char* none : {static_cast<const char*>(nullptr), ""}) {
    // A null path and an empty one are answered alike. Both operations are called directly, as
    // ensureKey() would log a failed save instead of passing it on.
    crypto::RsaPrivateKeyStoreFile nowhere(none, nullptr, false, true);
    crypto::RsaPrivateKey key;
    EXPECT_EQ(typedErrorOf([&] { nowhere.loadKey(key); }), "Rsa: No private key file specified");
    EXPECT_EQ(typedErrorOf([&] { nowhere.storeKey(key); }), "Rsa: No private key file specified");
  }
}

// A key that cannot be saved still reaches the parties waiting for it.
TEST(RsaPrivateKeyStoreFileTest, DirectoryThatCannotBeMade)
{
  ModulusBits size(512);
  testsupport::LogCapture capture("RsaPrivateKeyStore:test:0");
  TempDir tmp;
  // Nothing there to load, and nowhere to save: the parent is a link to a
  // place that does not exist.
  ASSERT_EQ(symlink((tmp.path + "/gone/away").c_str(), tmp.file("plain").c_str()), 0);
  // "plain" is the dangling link, so the store cannot create "dir" below it.
  std::string path = tmp.file("plain/dir/key");
  Progress progress;
  crypto::RsaPrivateKeyStoreFile store(path.c_str(), &progress, true, true);
  Requester r("r");
  store.getKey(&r, false);
  EXPECT_EQ(r.keys.size(), 1u);
  // The callback hears true at the start of generation and false at its end, even though the save
  // failed.
  EXPECT_EQ(progress.calls, (std::vector<bool>{true, false}));
  std::vector<std::string> lines = testsupport::testLogger().textsOf("RsaPrivateKeyStore");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("Error storing private key: mkDir(" + tmp.file("plain") + ")", 0),
            0u)
      << lines[0];
  // The failed save leaves nothing behind but the link itself.
  EXPECT_EQ(entries(tmp.path), std::vector<std::string>{"plain"});
}

}  // namespace
