// The root coprocess's security service. It holds the server's RSA private
// key, which never leaves the coprocess, and answers the X server's
// "GetPublicKey" and "GeneratePrivateKey"; for each "SecIpc" it runs the
// security phase of one incoming connection (svr::SecIpcSConn) with the
// registries that the coprocess's factories fill.

#ifndef LIBS_SVR_ROOTCOPROCESSSEC_H
#define LIBS_SVR_ROOTCOPROCESSSEC_H

#include "lib1/io/MsgIpc.h"
#include "lib2/crypto/standalone/RsaPrivateKeyStoreFile.h"
#include "libs/rfbsec/SAuthFactoryMgr.h"
#include "libs/rfbsec/SAuthUserPasswdFactory.h"
#include "libs/rfbsec/SCipherFactoryMgr.h"
#include "libs/rfbsec/SSecTypeFactoryMgr.h"
#include "libs/svr/SecIpcPhases.h"
#include "libs/svr/unix/RootSecUpv.h"

namespace plat {
class StringParameter;
}

namespace svr {

class RootCoprocessSec : public io::MsgIpc::Reader, public crypto::RsaPrivateKeyStore::Callback {
public:
  // Raises plat::Exception, with nothing left registered, when the
  // verifier cannot be built (the desktop owner is not set).
  explicit RootCoprocessSec(io::MsgIpc* channel);
  ~RootCoprocessSec() override;

  // Errors of the key path, of the key file while a generation is asked
  // for, and of a malformed "SecIpc" request pass to the channel.
  bool readMsg(const char* name, rdr::FramedInStream* in, io::MsgIpc* channel) override;
  // Answers "GeneratePrivateKey" with 1 before the generation runs.
  void generatingKey(bool inProgress) override;

  // RsaPrivateKeyFile: where the key is kept; its default is set when the
  // service is built, from the user directory and the application name.
  static plat::StringParameter& rsaPrivateKeyFile();

  rfbsec::SSecTypeFactoryMgr secTypeMgr;
  rfbsec::SCipherFactoryMgr cipherMgr;
  rfbsec::SAuthFactoryMgr authMgr;
  RootSecUpv verifier;
  // Authentication method 1, on authMgr with verifier.
  rfbsec::SAuthUserPasswdFactory userPasswdFactory;
  crypto::RsaPrivateKeyStoreFile keyStore;
  bool replied;
  // The security phases under way, bounded in number, bytes and idle time.
  SecIpcPhases phases;

private:
  // The path is fixed by the first message: environment references are
  // refused, since the coprocess has no environment.
  void fixKeyPath();
  void generatePrivateKey();
  void getPublicKey();
};

}  // namespace svr

#endif
