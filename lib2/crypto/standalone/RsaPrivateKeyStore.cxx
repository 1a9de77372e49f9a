/*
 * Hands out a private key from memory, from the subclass's loadKey, or from a generation that the
 * asking parties queue for. getKey queues the requester and calls startGeneration, which passes
 * this object as the callback of the run; keyReady then stores the key, clears generating and
 * serves the queue. A set generating blocks a second run, and unsaved outranks the stored key for
 * as long as it is set.
 */
#include "lib2/crypto/standalone/RsaPrivateKeyStore.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <memory>
#include <utility>

#include "lib1/loc/Localize.h"
#include "lib1/plat/LogWriter.h"
#include "lib1/rdr/Exception.h"
#include "lib1/rdr/HexInStream.h"
#include "lib1/rdr/HexOutStream.h"
#include "lib2/crypto/mbedtls/RsaPrivateKey.h"
#include "lib2/crypto/standalone/CryptoMessages.h"
#include "lib2/crypto/standalone/RsaException.h"

namespace crypto {

namespace {

cryptoMessages cryptoTexts;
plat::LogWriter vlog("RsaPrivateKeyStore");

}  // namespace

RsaPrivateKeyStore::RsaPrivateKeyStore(Callback* progress, bool generateIfMissing, bool hex)
    : progress(progress), generating(nullptr), generateIfMissing(generateIfMissing), hex(hex)
{
}

RsaPrivateKeyStore::~RsaPrivateKeyStore()
{
  delete generating;
}

void RsaPrivateKeyStore::getKey(RsaKeyRequestCallback* requester, bool async)
{
  // Checked before loadKey, because after a failed save the store still yields the older key or
  // none.
  if (unsaved) {
    requester->keyReady(*unsaved);
    return;
  }
  {
    RsaPrivateKey key;
    if (loadKey(key)) {
      requester->keyReady(key);
      return;
    }
  }
  if (generateIfMissing || (generating && async)) {
    // Queued before the start, since a synchronous generation serves the queue before
    // startGeneration returns. The search keeps a requester that asks twice from being called
    // twice.
    if (std::find(waiting.begin(), waiting.end(), requester) == waiting.end())
      waiting.push_back(requester);
    startGeneration(async);
    return;
  }
  throw NoRsaKeyException();
}

void RsaPrivateKeyStore::cancelRequest(RsaKeyRequestCallback* requester)
{
  // Removes nothing when the requester is not queued, so a late or repeated cancel has no effect.
  waiting.remove(requester);
}

bool RsaPrivateKeyStore::ensureKey(bool tryLoad, bool async)
{
  if (tryLoad) {
    if (unsaved)
      return true;
    RsaPrivateKey key;
    if (loadKey(key))
      return true;
  }
  startGeneration(async);
  return false;
}

void RsaPrivateKeyStore::startGeneration(bool async)
{
  if (generating)
    return;
  generating = new RsaPrivateKey;
  if (progress)
    progress->generatingKey(true);
  // A synchronous generation has handed its key to keyReady, which deleted
  // it, by the time this returns.
  generating->generate(this, async);
}

void RsaPrivateKeyStore::keyReady(RsaPrivateKey& key)
{
  try {
    storeKey(key);
    unsaved.reset();
  } catch (plat::Exception& e) {
    vlog.error("Error storing private key: %s", e.text);
    keepUnsaved(key);
  }
  // Takes over the finished object and clears generating before the callbacks run, so a requester
  // may start another generation from its keyReady while this key stays alive until the loop ends.
  std::unique_ptr<RsaPrivateKey> generated(generating);
  generating = nullptr;
  if (progress)
    progress->generatingKey(false);
  // One party's failure must not leave the others waiting for ever.
  std::exception_ptr firstError;
  while (!waiting.empty()) {
    RsaKeyRequestCallback* requester = waiting.front();
    // Popped before the call, and the front is read anew each round, so callbacks may add or
    // cancel requests without upsetting the loop.
    waiting.pop_front();
    try {
      requester->keyReady(key);
    } catch (...) {
      if (!firstError)
        firstError = std::current_exception();
    }
  }
  generated.reset();
  if (firstError)
    std::rethrow_exception(firstError);
}

void RsaPrivateKeyStore::keepUnsaved(const RsaPrivateKey& key)
{
  // An older unsaved key must not outlive the announcement of this one.
  unsaved.reset();
  try {
    std::unique_ptr<RsaPrivateKey> copy(new RsaPrivateKey);
    *copy = key;
    // Assigned only after the copy has succeeded; a copy that throws leaves unsaved null, not half
    // filled.
    unsaved = std::move(copy);
  } catch (plat::Exception& e) {
    // The parties waiting now are served all the same.
    vlog.error("Error keeping private key: %s", e.text);
  }
}

void RsaPrivateKeyStore::readKey(RsaPrivateKey& key, rdr::InStream* in)
{
  bool done;
  if (hex) {
    rdr::HexInStream hexIn(in);
    done = key.readPrivate(&hexIn);
  } else {
    done = key.readPrivate(in);
  }
  // A stored key is there whole or not at all.
  if (!done)
    throw rdr::EndOfStream();
  key.check();
}

void RsaPrivateKeyStore::writeKey(RsaPrivateKey& key, rdr::OutStream* out)
{
  if (hex) {
    rdr::HexOutStream hexOut(out);
    key.writePrivate(&hexOut);
    hexOut.flush();
  } else {
    key.writePrivate(out);
  }
}

void RsaPrivateKeyStore::CmdLineGenCallback::generatingKey(bool inProgress)
{
  if (inProgress)
    std::printf("%s%c", loc::translate("crypto_rsastore_generatingkey", __FILE__, __LINE__, false), ' ');
  else
    std::printf("%s%c", loc::translate("crypto_rsastore_generatingkeydone", __FILE__, __LINE__, false),
                '\n');
  // The start message has no newline, so a line-buffered stdout would hold it back until the work
  // is over.
  std::fflush(stdout);
}

}  // namespace crypto
