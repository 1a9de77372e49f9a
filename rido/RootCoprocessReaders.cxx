/*
 * Builds the coprocess's readers on one channel, with helpers that turn filling a list or storing
 * the user ID into a single initializer expression.
 */
#include "rido/RootCoprocessReaders.h"

#include "libs/svr/unix/DesktopOwner.h"

namespace {

svr::UpcReaderList upcReadersOf(io::MsgIpc* channel, int uid)
{
  svr::UpcReaderList readers;
  svr::registerUpcReaders(channel, uid, readers);
  return readers;
}

svr::UpcReaderList uacReadersOf(io::MsgIpc* channel, int uid)
{
  svr::UpcReaderList readers;
  svr::registerUacPamReader(channel, uid, readers);
  return readers;
}

// The security service's verifier reads the desktop owner when it is built.
io::MsgIpc* ownedBy(io::MsgIpc* channel, int uid)
{
  // Runs while the argument for sec is evaluated, so the ID is stored before sec's constructor
  // starts.
  svr::setDesktopOwnerUid(uid);
  return channel;
}

}  // namespace

// The header's declaration order decides the order of construction, not this list: sec must stay
// declared before the factories that take its addresses, and ssoAcceptors, default-constructed,
// before ssoTypes and ssoMethod.
RootCoprocessReaders::RootCoprocessReaders(io::MsgIpc* channel, int uid)
  : upcReaders(upcReadersOf(channel, uid)),
    printing(channel, uid),
    gss(channel),
    uacReaders(uacReadersOf(channel, uid)),
    sec(ownedBy(channel, uid)),
    ra4neCiphers(&sec.cipherMgr, nullptr, &sec.keyStore),
    ra2Types(&sec.secTypeMgr, &sec.verifier, &sec.keyStore, nullptr),
    ra4Ciphers(&sec.cipherMgr, nullptr, &sec.keyStore),
    ssoTypes(&sec.secTypeMgr, &ssoAcceptors, &sec.verifier, &sec.keyStore, nullptr),
    ssoMethod(&sec.authMgr, &ssoAcceptors)
{
}

// The factories are destroyed while sec, whose members they were given, still exists.
RootCoprocessReaders::~RootCoprocessReaders() {}
