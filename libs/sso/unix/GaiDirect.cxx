/*
 * Runs GSS contexts inside this process, keyed by number in a map that owns them. newContext hands
 * out the number, process feeds tokens to that context's step, and deleteContext destroys it;
 * useGaiDirect hands over the function that makes such an object.
 */
#include "libs/sso/unix/GaiDirect.h"

#include <unistd.h>

#include <map>
#include <utility>

#include "lib1/plat/DString.h"
#include "lib1/plat/Exception.h"
#include "lib1/plat/StringParameter.h"
#include "libs/sso/SsoMessages.h"
#include "libs/sso/unix/GssContext.h"

namespace sso {

namespace {

// The catalogue first, so that the parameter's description key resolves.
int registered = (ssoMessages(), 0);

plat::StringParameter kerberosPrincipalNameParam(
    "KerberosPrincipalName", plat::DescKey("sso_param_kerberosprincipalname"),
    "HOST/$HOSTNAME");

GssAcceptorImpl* makeGaiDirect()
{
  return new GaiDirect();
}

}  // namespace

plat::StringParameter& kerberosPrincipalName()
{
  return kerberosPrincipalNameParam;
}

void useGaiDirect()
{
  setGaiDirectMaker(makeGaiDirect);
}

GaiDirect::GaiDirect() : nextId(1) {}

GaiDirect::~GaiDirect() {}

int GaiDirect::newContext()
{
  std::unique_ptr<GssContext> context(new GssContext());
  uint32_t id = nextId;
  contexts[id] = std::move(context);
  // Advanced last, so a throw above leaves the number for the next attempt.
  nextId++;
  return static_cast<int>(id);
}

void GaiDirect::deleteContext(int id)
{
  auto i = contexts.find(static_cast<uint32_t>(id));
  PLAT_CHECK_AT(i != contexts.end(), "libs/sso/unix/GssAcceptorImpl", 36);
  contexts.erase(i);
}

bool GaiDirect::process(int id, int tokenLen, const unsigned char* token,
                        plat::MBuf<unsigned char>& out, plat::String& principal,
                        plat::String& user, std::vector<plat::String>& messages)
{
  auto i = contexts.find(static_cast<uint32_t>(id));
  PLAT_CHECK_AT(i != contexts.end(), "libs/sso/unix/GssAcceptorImpl", 46);
  return i->second->step(tokenLen, token, out, principal, user, messages);
}

char* GaiDirect::hostPrincipalName()
{
  char host[257];
  // A failed call gives an empty host name. With the default parameter value, a host named pc1
  // gives "HOST/pc1".
  if (gethostname(host, sizeof(host)) != 0)
    host[0] = 0;
  // gethostname need not end a shortened name with a null, so the last byte is set by hand.
  host[sizeof(host) - 1] = 0;
  std::map<plat::String, plat::String> vars;
  vars[plat::String("HOSTNAME")] = plat::String(host);
  return plat::DString::expandVars(kerberosPrincipalNameParam.getValue(), &vars, true);
}

}  // namespace sso
