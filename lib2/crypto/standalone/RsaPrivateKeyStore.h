// The provider of the server's RSA private key: it hands the stored key to
// whoever asks, generates a new one when allowed to and none is stored,
// queues the parties that ask meanwhile, and saves every key it generates.
//
// Every request loads the stored key again. The one key kept in memory is a
// generated key that could not be saved: it was announced and may already
// be in use, so it serves every later request of this process, while the
// stored key stays as it was for the next process.

#ifndef LIB2_CRYPTO_STANDALONE_RSAPRIVATEKEYSTORE_H
#define LIB2_CRYPTO_STANDALONE_RSAPRIVATEKEYSTORE_H

#include <list>
#include <memory>

#include "lib2/crypto/standalone/RsaKeyRequestCallback.h"
#include "lib2/crypto/standalone/RsaPrivateKeyGetter.h"

namespace rdr {
class InStream;
class OutStream;
}  // namespace rdr

namespace crypto {

class RsaPrivateKeyStore : public RsaPrivateKeyGetter, public RsaKeyRequestCallback {
public:
  // Told true when a generation starts and false once its key has been
  // handed over and saving was attempted.
  class Callback {
  public:
    virtual ~Callback() {}
    virtual void generatingKey(bool inProgress) {}
  };

  // Progress on standard output: "Generating private key... done".
  class CmdLineGenCallback : public Callback {
  public:
    void generatingKey(bool inProgress) override;
  };

  RsaPrivateKeyStore(Callback* progress, bool generateIfMissing, bool hex);
  // Ends a generation under way (a time-sliced one stops) and forgets the
  // waiting parties without telling them.
  ~RsaPrivateKeyStore() override;
  RsaPrivateKeyStore(const RsaPrivateKeyStore&) = delete;
  RsaPrivateKeyStore& operator=(const RsaPrivateKeyStore&) = delete;

  // The unsaved key or the stored one now; else, when the store generates
  // on demand or a generation runs and the requester can wait, the
  // requester is queued (once) behind a generation; else NoRsaKeyException.
  void getKey(RsaKeyRequestCallback* requester, bool async) override;
  void cancelRequest(RsaKeyRequestCallback* requester) override;

  // True when tryLoad is set and there is an unsaved or a stored key;
  // otherwise starts a generation (finished before the return when not
  // async) and answers false.
  bool ensureKey(bool tryLoad, bool async);
  // Does nothing while a generation runs.
  void startGeneration(bool async);

  // A generated key: saved (a failure is logged, and the key kept as
  // unsaved), handed to every waiting party in order of arrival, then
  // discarded. When a party's keyReady throws, those behind it are still
  // served before the first error passes on.
  void keyReady(RsaPrivateKey& key) override;

  // The stored form, in hexadecimal text when hex is set; readKey checks the
  // key as well.
  void readKey(RsaPrivateKey& key, rdr::InStream* in);
  void writeKey(RsaPrivateKey& key, rdr::OutStream* out);

  virtual bool loadKey(RsaPrivateKey& key) = 0;
  virtual void storeKey(RsaPrivateKey& key) = 0;

  Callback* progress;
  std::list<RsaKeyRequestCallback*> waiting;
  RsaPrivateKey* generating;
  // The last generated key when saving it failed; it takes the place of
  // the stored one. Null once a generated key has been saved.
  std::unique_ptr<RsaPrivateKey> unsaved;
  bool generateIfMissing;
  bool hex;

private:
  void keepUnsaved(const RsaPrivateKey& key);
};

}  // namespace crypto

#endif
