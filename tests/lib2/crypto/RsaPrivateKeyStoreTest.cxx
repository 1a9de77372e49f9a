/*
 * Checks the logic shared by private key stores, through a subclass that keeps its key in a
 * string. getKey() loads the key and serves it, generates one, queues the requester or refuses,
 * depending on the store's flag and on whether a generation is running. Asynchronous generation
 * advances only as the tests call processTimers(), and the waiting parties are then served in the
 * order they asked. Other tests cover failed saves, requesters that throw, destruction in the
 * middle of a generation, and the localized progress text.
 */
#include "lib2/crypto/standalone/RsaPrivateKeyStore.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "lib1/loc/Localize.h"
#include "lib1/plat/Exception.h"
#include "lib1/plat/TimerManager.h"
#include "lib1/rdr/MemInStream.h"
#include "lib1/rdr/MemOutStream.h"
#include "lib2/crypto/mbedtls/RsaPrivateKey.h"
#include "lib2/crypto/standalone/RsaException.h"
#include "tests/lib2/crypto/support/ErrorText.h"
#include "tests/lib2/crypto/support/KeyStoreFixtures.h"
#include "tests/support/InChild.h"
#include "tests/support/LocaleParam.h"
#include "tests/support/RecordingLogger.h"

namespace {

using cryptotest::typedErrorOf;
using cryptotest::ModulusBits;
using cryptotest::Progress;
using cryptotest::Requester;

// A store that keeps its hexadecimal key form in memory.
class MemoryStore : public crypto::RsaPrivateKeyStore {
public:
  MemoryStore(Callback* progress, bool generateIfMissing)
      : RsaPrivateKeyStore(progress, generateIfMissing, true)
  {
  }

  // Returning false means that there is no key, which the base class answers by generating or
  // refusing; a damaged key would be an exception from readKey().
  bool loadKey(crypto::RsaPrivateKey& key) override
  {
    // Counted before the check, so that lookups that find nothing are included.
    loads++;
    if (stored.empty())
      return false;
    rdr::MemInStream in(stored.data(), static_cast<int>(stored.size()));
    readKey(key, &in);
    return true;
  }

  void storeKey(crypto::RsaPrivateKey& key) override
  {
    // Throws before anything is written, so a failed save leaves the old content in place.
    if (storeError)
      throw plat::Exception(storeError);
    rdr::MemOutStream out;
    writeKey(key, &out);
    stored.assign(reinterpret_cast<const char*>(out.data()), out.length());
  }

  std::string stored;
  // When set, the next saves fail with this text; null lets them succeed.
  const char* storeError = nullptr;
  int loads = 0;
};

void runUntil(plat::TimerManager& manager, const std::function<bool()>& done)
{
  // The bound turns a generation that never ends into a test failure instead of a hang. done() is
  // asked before each round and once more at the end, so it must bear being called again after it
  // has returned true.
  for (int i = 0; i < 10000000 && !done(); i++)
    manager.processTimers();
  ASSERT_TRUE(done());
}

TEST(RsaPrivateKeyStoreTest, NoKeyAndNoGeneration)
{
  MemoryStore store(nullptr, false);
  Requester r("r");
  EXPECT_EQ(typedErrorOf([&] { store.getKey(&r, false); }), "NoRsaKey: No RSA private key");
  EXPECT_EQ(typedErrorOf([&] { store.getKey(&r, true); }), "NoRsaKey: No RSA private key");
  // The refused asynchronous request must not stay queued, as no generation is running that would
  // ever serve it.
  EXPECT_TRUE(store.waiting.empty());
  EXPECT_TRUE(r.keys.empty());
}

TEST(RsaPrivateKeyStoreTest, SynchronousGenerationIsSavedAndServed)
{
  ModulusBits size(512);
  Progress progress;
  MemoryStore store(&progress, false);
  // The store was built without generation on demand, but that flag governs getKey(); ensureKey()
  // generates all the same.
  EXPECT_FALSE(store.ensureKey(true, false));
  EXPECT_EQ(progress.calls, (std::vector<bool>{true, false}));
  EXPECT_EQ(store.generating, nullptr);
  // Stored as lower-case hexadecimal text.
  EXPECT_EQ(store.stored.size(), 2u * (4 + 3 * 64 + 5 * 32));
  EXPECT_EQ(store.stored.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_TRUE(store.ensureKey(true, false));

  Requester r("r");
  store.getKey(&r, false);
  ASSERT_EQ(r.keys.size(), 1u);
  rdr::MemOutStream hexForm;
  {
    crypto::RsaPrivateKey key;
    rdr::MemInStream in(store.stored.data(), static_cast<int>(store.stored.size()));
    // Requesters get the binary form while the store keeps hex text, so the text is read back into
    // a key before the two are compared.
    store.readKey(key, &in);
    EXPECT_EQ(cryptotest::privateBytes(key), r.keys[0]);
  }

  // Every request loads the key again.
  int before = store.loads;
  // A request that is willing to wait is still answered at once when a key can be loaded.
  store.getKey(&r, true);
  EXPECT_EQ(store.loads, before + 1);
  EXPECT_EQ(r.keys[1], r.keys[0]);
}

TEST(RsaPrivateKeyStoreTest, GenerationOnDemand)
{
  ModulusBits size(512);
  MemoryStore store(nullptr, true);
  Requester r("r");
  // The requester cannot wait, so generation, saving and delivery all finish before getKey()
  // returns.
  store.getKey(&r, false);
  ASSERT_EQ(r.keys.size(), 1u);
  EXPECT_FALSE(store.stored.empty());
  EXPECT_TRUE(store.waiting.empty());
}

TEST(RsaPrivateKeyStoreTest, QueueOfAsynchronousRequesters)
{
  ModulusBits size(1024);
  // Declared ahead of the store so that it is destroyed after it; the store's generation runs on
  // this manager's timers.
  plat::TimerManager manager(false);
  Progress progress;
  MemoryStore store(&progress, false);
  std::vector<std::string> arrivals;
  Requester a("a", &arrivals), b("b", &arrivals), c("c", &arrivals), d("d", &arrivals);
  // The second argument asks for asynchronous generation: the call returns with the work merely
  // started, and generating stays set until it ends.
  EXPECT_FALSE(store.ensureKey(false, true));
  ASSERT_NE(store.generating, nullptr);
  store.getKey(&a, true);
  store.getKey(&b, true);
  // A second request from a party already in the queue adds no entry: the four calls leave three
  // waiting.
  store.getKey(&a, true);
  store.getKey(&c, true);
  // One that cannot wait is refused while the store does not generate on
  // demand.
  EXPECT_EQ(typedErrorOf([&] { store.getKey(&d, false); }), "NoRsaKey: No RSA private key");
  EXPECT_EQ(store.waiting.size(), 3u);
  // Once cancelled, c must not be called, so just a and b arrive, in the order of their first
  // requests.
  store.cancelRequest(&c);
  runUntil(manager, [&] { return !arrivals.empty(); });
  EXPECT_EQ(arrivals, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(a.keys, b.keys);
  EXPECT_EQ(progress.calls, (std::vector<bool>{true, false}));
  EXPECT_EQ(store.generating, nullptr);
  EXPECT_FALSE(store.stored.empty());
}

// A failed save is logged; the parties are served, and so is every later
// request, from memory, without a second generation, until a generated key
// is saved.
TEST(RsaPrivateKeyStoreTest, FailedSaveStillServes)
{
  ModulusBits size(512);
  testsupport::LogCapture capture("RsaPrivateKeyStore:test:0");
  Progress progress;
  MemoryStore store(&progress, true);
  store.storeError = "disk full";
  Requester r("r");
  store.getKey(&r, false);
  ASSERT_EQ(r.keys.size(), 1u);
  EXPECT_EQ(progress.calls, (std::vector<bool>{true, false}));
  EXPECT_EQ(testsupport::testLogger().textsOf("RsaPrivateKeyStore"),
            std::vector<std::string>{"Error storing private key: disk full"});
  EXPECT_TRUE(store.stored.empty());

  Requester later("later");
  // Nothing was stored, so loading finds no key; the same key as before can only come from the
  // copy kept in memory.
  store.getKey(&later, false);
  EXPECT_EQ(later.keys, r.keys);
  // The unsaved key counts as present, and the progress callback stays at its two calls.
  EXPECT_TRUE(store.ensureKey(true, false));
  EXPECT_EQ(progress.calls.size(), 2u);

  store.storeError = nullptr;
  EXPECT_FALSE(store.ensureKey(false, false));
  EXPECT_FALSE(store.stored.empty());
  // After a successful save the copy in memory is dropped, and requests get the new key from
  // storage.
  EXPECT_EQ(store.unsaved, nullptr);
  Requester saved("saved");
  store.getKey(&saved, false);
  ASSERT_EQ(saved.keys.size(), 1u);
  EXPECT_NE(saved.keys, r.keys);
}

// A party whose keyReady throws does not keep the others from their key;
// its error passes on once all are served.
TEST(RsaPrivateKeyStoreTest, FailingRequesterDoesNotStrandTheOthers)
{
  ModulusBits size(512);
  plat::TimerManager manager(false);
  MemoryStore store(nullptr, false);
  std::vector<std::string> arrivals;
  Requester a("a", &arrivals), b("b", &arrivals), c("c", &arrivals);
  a.throwText = "first failure";
  b.throwText = "second failure";
  // Generation starts first, because without it these requests would be refused and not queued.
  store.ensureKey(false, true);
  store.getKey(&a, true);
  store.getKey(&b, true);
  store.getKey(&c, true);
  std::string error;
  runUntil(manager, [&] {
    // The exception comes out of processTimers(), so it is caught around that call. Checking
    // arrivals first keeps a later round from overwriting the error that was caught.
    if (arrivals.empty())
      error = typedErrorOf([&] { manager.processTimers(); });
    return !arrivals.empty();
  });
  // The text before the colon is the exception's type, which is empty here. The second failure is
  // dropped in favour of the first.
  EXPECT_EQ(error, ": first failure");
  EXPECT_EQ(arrivals, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(store.waiting.empty());
  // The store has to be back at rest although an exception passed through it.
  EXPECT_EQ(store.generating, nullptr);
}

TEST(RsaPrivateKeyStoreTest, DestroyedStoreEndsItsGeneration)
{
  // A large modulus, so that the single processTimers() call below leaves the generation
  // unfinished when the store goes away.
  ModulusBits size(4096);
  plat::TimerManager manager(false);
  Requester r("r");
  {
    MemoryStore store(nullptr, false);
    store.ensureKey(false, true);
    store.getKey(&r, true);
    manager.processTimers();
  }
  // -1 means that no timer is pending: the destroyed store left none behind that could later call
  // into it.
  EXPECT_EQ(manager.getNextTimeout(), -1);
  EXPECT_TRUE(r.keys.empty());
}

TEST(RsaPrivateKeyStoreTest, ProgressOnTheTerminal)
{
  struct Case {
    const char* locale;
    const char* expected;
  } cases[] = {
      {"en", "Generating private key... done\n"},
      {"de", "Privater Schlüssel wird generiert... fertig\n"},
      {"es", "Generando clave privada... Terminado\n"},
      {"fr", "Génération de la clé privée... terminé\n"},
  };
  for (const Case& c : cases) {
    std::string out;
    // Runs in a child process, so the changed localization does not reach the other tests and the
    // terminal output can be collected in out.
    int status = testsupport::exitStatusInChild(
        [&c] {
          // Lookups follow the parameter Locale, as after start-up.
          loc::Localize::instance().initialise({});
          testsupport::LocaleParam locale(c.locale);
          crypto::RsaPrivateKeyStore::CmdLineGenCallback cb;
          cb.generatingKey(true);
          // The second call completes the line that the first one began, so the two together give
          // one line of output.
          cb.generatingKey(false);
          return 0;
        },
        &out);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out, c.expected) << c.locale;
  }
}

}  // namespace
