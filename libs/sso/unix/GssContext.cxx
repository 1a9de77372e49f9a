/*
 * Runs the accepting side of a GSS exchange and turns a finished exchange into a principal and a
 * local account name. A step drops the outputs of the step before, feeds the token to
 * gss_accept_sec_context and copies the reply out, while context carries the exchange from one
 * step to the next. On completion mapName reads sourceName and tries gss_localname, then
 * krb5_aname_to_localname, then settles for the principal itself. The two mappers report failure
 * by throwing, which is what moves mapName on.
 */
#include "libs/sso/unix/GssContext.h"

#include <cstring>

#include "lib1/plat/DString.h"
#include "lib1/plat/Exception.h"
#include "libs/sso/unix/GssException.h"

namespace sso {

namespace {

// A name of the library as owned text: the bytes up to the buffer's length,
// less a terminating zero byte that a library may count. A zero byte inside
// the name would cut it short ("alice\0@OTHER.REALM" read as "alice"), so
// such a name is refused rather than mapped.
char* nameText(const gss_buffer_desc& b)
{
  // A buffer without a value becomes an empty string, which localnameGss treats as no mapping.
  if (!b.value)
    return plat::strDup("");
  const char* text = static_cast<const char*>(b.value);
  size_t length = b.length;
  // "alice\0" counted as 6 bytes drops to 5 and passes; with two zero bytes at the end one
  // remains, and the name is refused.
  if (length > 0 && text[length - 1] == 0)
    length--;
  if (std::memchr(text, 0, length))
    throw plat::Exception("GSS name holds a zero byte");
  return plat::strDup(text, (int)length);
}

// Hands a library buffer back on every way out.
class BufferGuard {
public:
  explicit BufferGuard(GssApi& api) : api(api), buf(GSS_C_EMPTY_BUFFER) {}
  ~BufferGuard()
  {
    if (buf.length != 0) {
      OM_uint32 minor;
      api.gss_release_buffer(&minor, &buf);
    }
  }
  // A copy would release the same library buffer twice.
  BufferGuard(const BufferGuard&) = delete;
  BufferGuard& operator=(const BufferGuard&) = delete;

  GssApi& api;
  gss_buffer_desc buf;
};

plat::String own(plat::DString& text)
{
  plat::String s;
  s.adopt(text.takeBuf());
  return s;
}

}  // namespace

GssContext::GssContext()
    : acceptorCred(GSS_C_NO_CREDENTIAL),
      delegatedCred(GSS_C_NO_CREDENTIAL),
      context(GSS_C_NO_CONTEXT),
      outputToken(GSS_C_EMPTY_BUFFER),
      sourceName(GSS_C_NO_NAME),
      mechanism(GSS_C_NO_OID),
      flags(0),
      time(0)
{
}

GssContext::~GssContext()
{
  // This body runs before ~GssApi closes the library, so the release functions can still be
  // called.
  OM_uint32 minor;
  if (context != GSS_C_NO_CONTEXT)
    gss_delete_sec_context(&minor, &context, GSS_C_NO_BUFFER);
  releaseOutputs();
}

// Fields are reset once released, so a second call, or the destructor after a failed step, frees
// nothing twice. context is left alone because the next step needs it.
void GssContext::releaseOutputs()
{
  OM_uint32 minor;
  if (delegatedCred != GSS_C_NO_CREDENTIAL) {
    gss_release_cred(&minor, &delegatedCred);
    delegatedCred = GSS_C_NO_CREDENTIAL;
  }
  if (outputToken.length != 0 || outputToken.value) {
    gss_release_buffer(&minor, &outputToken);
    outputToken.length = 0;
    outputToken.value = nullptr;
  }
  if (sourceName != GSS_C_NO_NAME) {
    gss_release_name(&minor, &sourceName);
    sourceName = GSS_C_NO_NAME;
  }
}

bool GssContext::step(int tokenLen, const unsigned char* token, plat::MBuf<unsigned char>& out,
                      plat::String& principal, plat::String& user,
                      std::vector<plat::String>& messages)
{
  PLAT_CHECK(tokenLen >= 0);
  // Has to come before the call below, which overwrites these fields; handles still in them would
  // be lost.
  releaseOutputs();
  gss_buffer_desc input;
  input.length = (size_t)tokenLen;
  input.value = const_cast<unsigned char*>(token);
  OM_uint32 minor = 0;
  // On the first step context is still GSS_C_NO_CONTEXT, which tells the library to start a new
  // one; later steps pass back the handle it stored.
  OM_uint32 major = gss_accept_sec_context(&minor, &context, acceptorCred, &input,
                                           GSS_C_NO_CHANNEL_BINDINGS, &sourceName, &mechanism,
                                           &outputToken, &flags, &time, &delegatedCred);
  // An error leaves by exception here, before out, principal, user or messages is touched.
  checkStatus(major, minor, "accept_sec_context");
  // The input is consumed: out may now be overwritten even when it held it.
  out.assignConcat(outputToken.value ? (int)outputToken.length : 0, outputToken.value);
  if (major != GSS_S_COMPLETE) {
    user = plat::String();
    return false;
  }
  mapName(principal, user, messages);
  return true;
}

void GssContext::mapName(plat::String& principal, plat::String& user,
                         std::vector<plat::String>& messages)
{
  {
    // Unlike a failed mapping further down, a failure in this block has no fallback and reaches
    // the caller. nameText copies the bytes, so principal outlives the library buffer that name
    // releases.
    BufferGuard name(*this);
    OM_uint32 minor = 0;
    OM_uint32 major = gss_display_name(&minor, sourceName, &name.buf, nullptr);
    checkStatus(major, minor, "display_name");
    principal.adopt(nameText(name.buf));
  }

  try {
    // Both mappers assign user as their last act, so a failed attempt leaves it unchanged for the
    // next one.
    localnameGss(principal.get(), user);
    return;
  } catch (plat::Exception& e) {
    plat::DString note("Failed to map \"%s\" to local account name using gss_localname(): %s",
                       principal.get(), e.text);
    messages.push_back(own(note));
  }

  try {
    localnameKrb5(principal.get(), user);
    return;
  } catch (plat::Exception& e) {
    plat::DString note(
        "Failed to map \"%s\" to local account using krb5_aname_to_localname(): %s",
        principal.get(), e.text);
    messages.push_back(own(note));
  }
  // Success with the first mapper adds no note, with the second one; this line makes it three.
  messages.push_back(plat::String("Falling back to using principal name as account name"));
  // The realm stays on: the principal alice@REALM gives the account name alice@REALM.
  user = principal;
}

void GssContext::localnameGss(const char* principal, plat::String& user)
{
  if (!gss_localname)
    throw plat::Exception("gss_localname not available");
  BufferGuard local(*this);
  OM_uint32 minor = 0;
  OM_uint32 major = gss_localname(&minor, sourceName, GSS_C_NO_OID, &local.buf);
  checkStatus(major, minor, "localname");
  plat::String name;
  name.adopt(nameText(local.buf));
  // An empty name counts as a failure, so that mapName goes on to the next method.
  if (!name.get()[0])
    throw plat::Exception("did not map to username");
  user = std::move(name);
}

void GssContext::localnameKrb5(const char* principal, plat::String& user)
{
  if (!krb5Usable)
    throw plat::Exception("krb5_aname_to_localname not available");

  struct Krb5 {
    explicit Krb5(GssApi& api) : api(api), ctx(nullptr), princ(nullptr) {}
    ~Krb5()
    {
      // The principal goes first, because freeing it needs the context.
      if (princ)
        api.krb5_free_principal(ctx, princ);
      if (ctx)
        api.krb5_free_context(ctx);
    }
    // The library's text for code, empty when it cannot give one.
    void fail(const char* function, krb5_error_code code)
    {
      if (!api.krb5_get_error_message || !api.krb5_free_error_message)
        throw Krb5Error(function, "", code);
      const char* msg = api.krb5_get_error_message(ctx, code);
      // The exception is built while msg is still valid and thrown after the free, which a direct
      // throw would skip.
      Krb5Error err(function, msg ? msg : "", code);
      if (msg)
        api.krb5_free_error_message(ctx, msg);
      throw err;
    }
    GssApi& api;
    krb5_context ctx;
    krb5_principal princ;
  } k(*this);

  krb5_error_code code = krb5_init_context(&k.ctx);
  if (code != 0) {
    // No context yet, so no way to ask for a text.
    k.ctx = nullptr;
    throw Krb5Error("init_context", "", code);
  }
  // One byte beyond what the library may fill, so the text always ends.
  char name[1025];
  std::memset(name, 0, sizeof(name));
  code = krb5_parse_name(k.ctx, principal, &k.princ);
  if (code != 0) {
    // Keeps the destructor from freeing a principal that the failed parse did not deliver.
    k.princ = nullptr;
    k.fail("parse_name", code);
  }
  // The limit of 1024 keeps the library off name[1024], which stays the zero set by memset.
  code = krb5_aname_to_localname(k.ctx, k.princ, 1024, name);
  if (code != 0)
    k.fail("aname_to_localname", code);
  if (!name[0])
    throw plat::Exception("did not map to username");
  user = name;
}

}  // namespace sso
