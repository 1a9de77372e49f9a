/*
 * Turns a Kerberos exchange into a session inside the root coprocess. The factory owns one
 * GaiDirect and lends it to the acceptors it makes; an acceptor opens its context when
 * constructed, feeds it tokens in process and deletes it when destroyed. process returns null
 * until the exchange is complete, then checks the local account before it builds a session. An
 * acceptor must not outlive its factory, because its destructor still uses the factory's gai.
 */
#include "libs/sso/unix/RootSecAcceptorFactory.h"

#include <cstring>

#include "lib1/loc/Localize.h"
#include "lib1/plat/Exception.h"
#include "libs/rfb/AuthFailure.h"
#include "libs/sso/SsoMessages.h"
#include "libs/svr/SSession.h"
#include "libs/svr/unix/CheckAccount.h"

namespace sso {

namespace {

const char* const kerberos = "Kerberos";

}  // namespace

RootSecAcceptorFactory::RootGssAcceptor::RootGssAcceptor(GaiDirect* gai)
    : gai(gai), contextId(static_cast<unsigned int>(gai->newContext()))
{
}

RootSecAcceptorFactory::RootGssAcceptor::~RootGssAcceptor()
{
  // An exception that left a destructor would end the process, so it is caught here.
  try {
    gai->deleteContext(static_cast<int>(contextId));
  } catch (plat::Exception&) {
  }
}

plat::String RootSecAcceptorFactory::RootGssAcceptor::principalName()
{
  plat::String name;
  name.adopt(GaiDirect::hostPrincipalName());
  return name;
}

rfb::SSession* RootSecAcceptorFactory::RootGssAcceptor::process(int length,
                                                                const unsigned char* token,
                                                                plat::MBuf<unsigned char>& reply)
{
  plat::String principal;
  plat::String user;
  std::vector<plat::String> messages;
  if (!gai->process(static_cast<int>(contextId), length, token, reply, principal, user, messages))
    return nullptr;
  // A ticket proves who the client is, not that the account may log in now
  // (expired, locked, outside its hours): the same rules as a password
  // login decide that.
  if (!svr::checkAccount(user.get()))
    throw rfb::AuthFailure(loc::translate("sso_auth_login_denied", __FILE__, __LINE__, false));
  // Created after the account check, so a refused login has no session to clean up.
  svr::SSession* session = new svr::SSession();
  session->name = user.release();
  session->permissions = svr::Permissions("d");
  return session;
}

RootSecAcceptorFactory::RootSecAcceptorFactory()
{
  ssoMessages();
}

RootSecAcceptorFactory::~RootSecAcceptorFactory() {}

std::vector<plat::String> RootSecAcceptorFactory::getPackages()
{
  std::vector<plat::String> packages;
  packages.emplace_back(kerberos);
  return packages;
}

Acceptor* RootSecAcceptorFactory::createAcceptor(const char* package)
{
  if (std::strcmp(package, kerberos) != 0)
    throw plat::ExceptionFmt("Unknown package \"%s\"", package);
  return new RootGssAcceptor(&gai);
}

}  // namespace sso
