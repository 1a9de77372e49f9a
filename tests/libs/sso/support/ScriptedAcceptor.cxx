/*
 * Plays the server side of a login from scripts that arrive as client tokens. The factory checks
 * the package name and creates an acceptor, which turns each token into a reply, a session or an
 * exception. Acceptors write their events and the live count into the factory that made them, up
 * to and including their destruction, so the factory must outlive them.
 */
#include "tests/libs/sso/support/ScriptedAcceptor.h"

#include "lib1/plat/Exception.h"
#include "libs/rfb/AuthFailure.h"
#include "libs/svr/SSession.h"

namespace ssotest {

namespace {

class ScriptedAcceptor : public sso::Acceptor {
public:
  ScriptedAcceptor(ScriptedAcceptorFactory* factory, const char* name)
      : factory(factory), name(name)
  {
    factory->live++;
    factory->events.push_back("create " + this->name);
  }
  ~ScriptedAcceptor() override
  {
    factory->live--;
    factory->events.push_back("delete " + name);
  }

  plat::String principalName() override
  {
    if (factory->principal.empty())
      return plat::String();
    return plat::String(factory->principal.c_str());
  }

  rfb::SSession* process(int length, const unsigned char* token,
                         plat::MBuf<unsigned char>& reply) override
  {
    // Built with the length, so zero bytes in the token survive into the events and the check of
    // the user name.
    std::string script(reinterpret_cast<const char*>(token), length);
    factory->events.push_back("token " + name + " " + script);
    // A reply left from an earlier token must not be taken for this one's.
    reply.clear();
    auto startsWith = [&](const char* p) { return script.rfind(p, 0) == 0; };
    if (script == "fail")
      throw plat::Exception("package failed");
    if (script == "refuse")
      throw rfb::AuthFailure("Account not valid for logon");
    if (startsWith("more:")) {
      setReply(reply, script.substr(5));
      return nullptr;
    }
    bool allowed = startsWith("ok:");
    if (!allowed && !startsWith("deny:"))
      return nullptr;
    // "ok:bob:hi" leaves "bob:hi" here; the colon at 3 then splits it into the user "bob" and the
    // reply "hi". Without a second colon the reply stays empty.
    std::string rest = script.substr(script.find(':') + 1);
    size_t colon = rest.find(':');
    if (colon != std::string::npos) {
      setReply(reply, rest.substr(colon + 1));
      rest.resize(colon);
    }
    // As the GSSAPI binding does: a zero byte would cut the name short.
    if (rest.find('\0') != std::string::npos)
      throw plat::Exception("GSS name holds a zero byte");
    svr::SSession* session = new svr::SSession();
    session->name = plat::strDup(rest.c_str());
    // A denied user still gets a session, only with empty permissions, which differs from the
    // exception that "refuse" raises.
    session->permissions = svr::Permissions(allowed ? "d" : "");
    return session;
  }

private:
  static void setReply(plat::MBuf<unsigned char>& reply, const std::string& text)
  {
    reply.assignConcat(static_cast<int>(text.size()), text.data());
  }

  ScriptedAcceptorFactory* factory;
  std::string name;
};

}  // namespace

std::vector<plat::String> ScriptedAcceptorFactory::getPackages()
{
  std::vector<plat::String> v;
  for (const std::string& p : packages)
    v.emplace_back(p.c_str());
  return v;
}

sso::Acceptor* ScriptedAcceptorFactory::createAcceptor(const char* package)
{
  bool known = false;
  for (const std::string& p : packages)
    known = known || p == package;
  // Tested before broken, so a name that is only in broken counts as unknown. Either exception
  // leaves events and live unchanged.
  if (!known)
    throw plat::ExceptionFmt("Unknown package \"%s\"", package);
  if (broken.count(package))
    throw plat::ExceptionFmt("cannot start %s", package);
  return new ScriptedAcceptor(this, package);
}

}  // namespace ssotest
