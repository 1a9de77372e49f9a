#include "libs/svr/RootCoprocessSec.h"

#include <cstring>

#include "lib1/os/AppInfo.h"
#include "lib1/plat/Configuration.h"
#include "lib1/plat/DString.h"
#include "lib1/plat/StringParameter.h"
#include "lib1/rdr/FramedOutStream.h"
#include "lib2/crypto/mbedtls/RsaPrivateKey.h"
#include "lib2/crypto/mbedtls/RsaPublicKey.h"
#include "libs/svr/SecIpcMessages.h"
#include "libs/svr/SecIpcSConn.h"
#include "libs/svr/SvrMessages.h"

namespace svr {

namespace {

// Keeps the public half of the key it is handed.
class RsaPublicKeyGetter : public crypto::RsaKeyRequestCallback {
public:
  void keyReady(crypto::RsaPrivateKey& key) override { publicKey.assignPublic(key); }

  crypto::RsaPublicKey publicKey;
};

// Registered at start-up, so that parameter files can set it; its
// description is among the server texts.
plat::StringParameter& keyFileRegistered = RootCoprocessSec::rsaPrivateKeyFile();

// The bounds of the security phases. The tests build a launcher of their
// own with a lower live cap, so that a test can pass the cap with fewer
// connections than the stand-in core can hold open; the set-user-ID program
// is built without it and has no bound that anyone may set.
SecIpcLimits phaseLimits()
{
  SecIpcLimits limits;
#ifdef RIDO_TEST_SECIPC_MAX_LIVE
  limits.maxLive = RIDO_TEST_SECIPC_MAX_LIVE;
#endif
  return limits;
}

}  // namespace

plat::StringParameter& RootCoprocessSec::rsaPrivateKeyFile()
{
  static svrMessages texts;
  static plat::StringParameter param("RsaPrivateKeyFile",
                                     plat::DescKey("svr_param_rsaprivatekeyfile"), "");
  return param;
}

RootCoprocessSec::RootCoprocessSec(io::MsgIpc* channel)
  : io::MsgIpc::Reader(channel), userPasswdFactory(&authMgr, &verifier),
    keyStore(nullptr, this, false, true), replied(false), phases(phaseLimits())
{
  channel->registerReader(getPublicKeyMsg, this);
  channel->registerReader(secIpcMsg, this);
  channel->registerReader(generatePrivateKeyMsg, this);

  // A default: parameter files still choose another place. Without the
  // directories of start-up there is no default to give.
  if (os::AppInfo::userDir.get() && os::AppInfo::app()) {
    plat::DString path("%s/rsaKeys/%s.privatekey", os::AppInfo::userDir.get(),
                       os::AppInfo::app());
    rsaPrivateKeyFile().setFromString(path.get(), 100);
  }
  // Nothing in the coprocess keeps a connection alive; should a parameter
  // of that name ever exist, the coprocess's connections must not start
  // one.
  plat::Configuration::global().setParam("KeepAliveInterval", "0", 0);

  // Only what the X server can continue is offered here.
  secTypeMgr.allow256 = true;
  secTypeMgr.handoverOnly = true;
  cipherMgr.allow256 = true;
  cipherMgr.handoverOnly = true;
}

RootCoprocessSec::~RootCoprocessSec() {}

void RootCoprocessSec::fixKeyPath()
{
  if (keyStore.path.get())
    return;
  keyStore.path.adopt(plat::DString::expandVars(rsaPrivateKeyFile().getValue(), nullptr, true));
}

void RootCoprocessSec::generatingKey(bool inProgress)
{
  if (!inProgress)
    return;
  rdr::FramedOutStream* out = ipc->startMessage(generatePrivateKeyReplyMsg);
  out->writeU8(1);
  out->endMsg(true);
  replied = true;
}

void RootCoprocessSec::generatePrivateKey()
{
  replied = false;
  keyStore.ensureKey(true, false);
  if (replied)
    return;
  rdr::FramedOutStream* out = ipc->startMessage(generatePrivateKeyReplyMsg);
  out->writeU8(0);
  out->endMsg(true);
}

void RootCoprocessSec::getPublicKey()
{
  RsaPublicKeyGetter getter;
  try {
    keyStore.getKey(&getter, false);
  } catch (plat::Exception&) {
    // No key, or none that can be read: the X server is told so, and no
    // key is generated on its behalf.
  }
  rdr::FramedOutStream* out = ipc->startMessage(getPublicKeyReplyMsg);
  getter.publicKey.writePublic(out, false);
  out->endMsg(true);
}

bool RootCoprocessSec::readMsg(const char* name, rdr::FramedInStream* in, io::MsgIpc*)
{
  fixKeyPath();
  if (std::strcmp(name, generatePrivateKeyMsg) == 0)
    generatePrivateKey();
  else if (std::strcmp(name, getPublicKeyMsg) == 0)
    getPublicKey();
  else {
    // It registers itself under the request's reply name, and deletes
    // itself when the phase ends.
    phases.admit(new SecIpcSConn(ipc, in, &secTypeMgr, &cipherMgr, &authMgr, &phases));
  }
  return true;
}

}  // namespace svr
