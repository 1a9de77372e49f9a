// A stand-in GSSAPI library for the binding and acceptor tests.
//
// The client's token is a small script that tells the acceptor what to do:
//   "ok:<principal>"   the context is established for that principal
//   "continue"         another token is needed (reply token "more")
//   "supp"             only a supplementary status bit (a duplicate token)
//   "fail" / "fail:N"  a routine error with minor status N
//   "big:N"            another token is needed, reply token of N bytes
//   "echo:<text>"      established for "echo@EX", reply token is the text
// Principals steer the name mapping: one containing "nolocal" fails
// gss_localname, "emptylocal" maps to the empty name there; "nokrb" fails
// krb5_aname_to_localname, "emptykrb" maps to the empty name there, and
// "badparse" fails krb5_parse_name. gss_localname maps to the part before
// '@', the Kerberos functions to that part followed by "-k".
//
// Compile-time switches leave functions out, to build the library variants
// that the binding must tell apart. standin_live() counts the objects handed
// out and not yet released, so a test can see that the binding frees what it
// gets.

#include <gssapi/gssapi.h>
#include <krb5.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int live = 0;
int acceptCalls = 0;

struct Name {
  std::string text;
};
struct Context {
  int steps = 0;
};
struct Cred {};
struct Krb5Context {};
struct Principal {
  std::string text;
};

void setBuffer(gss_buffer_t b, const std::string& s)
{
  b->length = s.size();
  b->value = nullptr;
  if (!s.empty()) {
    b->value = std::malloc(s.size());
    std::memcpy(b->value, s.data(), s.size());
    live++;
  }
}

bool startsWith(const std::string& s, const char* prefix)
{
  return s.compare(0, std::strlen(prefix), prefix) == 0;
}

[[maybe_unused]] bool contains(const std::string& s, const char* part)
{
  return s.find(part) != std::string::npos;
}

[[maybe_unused]] std::string beforeAt(const std::string& s)
{
  return s.substr(0, s.find('@'));
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int standin_live()
{
  return live;
}

__attribute__((visibility("default"))) int standin_accept_calls()
{
  return acceptCalls;
}

OM_uint32 gss_release_cred(OM_uint32* minor, gss_cred_id_t* cred)
{
  *minor = 0;
  if (*cred) {
    delete reinterpret_cast<Cred*>(*cred);
    live--;
    *cred = GSS_C_NO_CREDENTIAL;
  }
  return GSS_S_COMPLETE;
}

OM_uint32 gss_release_buffer(OM_uint32* minor, gss_buffer_t buf)
{
  *minor = 0;
  if (buf->value) {
    std::free(buf->value);
    live--;
  }
  buf->value = nullptr;
  buf->length = 0;
  return GSS_S_COMPLETE;
}

OM_uint32 gss_import_name(OM_uint32* minor, gss_buffer_t, gss_OID, gss_name_t*)
{
  *minor = 0;
  return GSS_S_FAILURE;
}

OM_uint32 gss_display_name(OM_uint32* minor, gss_name_t name, gss_buffer_t out, gss_OID* type)
{
  *minor = 0;
  if (type)
    *type = GSS_C_NO_OID;
  setBuffer(out, reinterpret_cast<Name*>(name)->text);
  return GSS_S_COMPLETE;
}

OM_uint32 gss_release_name(OM_uint32* minor, gss_name_t* name)
{
  *minor = 0;
  if (*name) {
    delete reinterpret_cast<Name*>(*name);
    live--;
    *name = GSS_C_NO_NAME;
  }
  return GSS_S_COMPLETE;
}

OM_uint32 gss_init_sec_context(OM_uint32* minor, gss_cred_id_t, gss_ctx_id_t*, gss_name_t,
                               gss_OID, OM_uint32, OM_uint32, gss_channel_bindings_t,
                               gss_buffer_t, gss_OID*, gss_buffer_t, OM_uint32*, OM_uint32*)
{
  *minor = 0;
  return GSS_S_FAILURE;
}

OM_uint32 gss_accept_sec_context(OM_uint32* minor, gss_ctx_id_t* ctx, gss_cred_id_t,
                                 gss_buffer_t input, gss_channel_bindings_t, gss_name_t* src,
                                 gss_OID* mech, gss_buffer_t output, OM_uint32* flags,
                                 OM_uint32* time, gss_cred_id_t* deleg)
{
  acceptCalls++;
  *minor = 0;
  output->length = 0;
  output->value = nullptr;
  if (mech)
    *mech = GSS_C_NO_OID;
  if (flags)
    *flags = 0;
  if (time)
    *time = 0;
  if (!*ctx) {
    *ctx = reinterpret_cast<gss_ctx_id_t>(new Context);
    live++;
  }
  reinterpret_cast<Context*>(*ctx)->steps++;
  std::string script(static_cast<const char*>(input->value), input->length);
  if (script == "continue") {
    setBuffer(output, "more");
    return GSS_S_CONTINUE_NEEDED;
  }
  if (script == "supp")
    return GSS_S_DUPLICATE_TOKEN;
  if (startsWith(script, "fail")) {
    *minor = script.size() > 5 ? (OM_uint32)std::strtoul(script.c_str() + 5, nullptr, 10) : 0;
    return GSS_S_FAILURE;
  }
  if (startsWith(script, "big:")) {
    // Capped, so that a fuzzed size ("-1", say) asks for no absurd buffer.
    unsigned long size = std::strtoul(script.c_str() + 4, nullptr, 10);
    setBuffer(output, std::string(std::min(size, 1ul << 20), 'b'));
    return GSS_S_CONTINUE_NEEDED;
  }
  std::string principal;
  std::string reply = "done";
  if (startsWith(script, "ok:")) {
    principal = script.substr(3);
  } else if (startsWith(script, "echo:")) {
    principal = "echo@EX";
    reply = script.substr(5);
  } else {
    *minor = 99;
    return GSS_S_DEFECTIVE_TOKEN;
  }
  *src = reinterpret_cast<gss_name_t>(new Name{principal});
  live++;
  if (deleg) {
    *deleg = reinterpret_cast<gss_cred_id_t>(new Cred);
    live++;
  }
  setBuffer(output, reply);
  return GSS_S_COMPLETE;
}

OM_uint32 gss_delete_sec_context(OM_uint32* minor, gss_ctx_id_t* ctx, gss_buffer_t)
{
  *minor = 0;
  if (*ctx) {
    delete reinterpret_cast<Context*>(*ctx);
    live--;
    *ctx = GSS_C_NO_CONTEXT;
  }
  return GSS_S_COMPLETE;
}

#ifndef STANDIN_NO_DISPLAY_STATUS
OM_uint32 gss_display_status(OM_uint32* minor, OM_uint32 value, int type, gss_OID,
                             OM_uint32* messageContext, gss_buffer_t out)
{
  *minor = 0;
  *messageContext = 0;
  out->length = 0;
  out->value = nullptr;
  if (value == 0xdead)
    return GSS_S_BAD_STATUS;
  char text[64];
  if (type == GSS_C_GSS_CODE)
    std::snprintf(text, sizeof(text), "standin major %x", value);
  else
    std::snprintf(text, sizeof(text), "standin minor %u", value);
  setBuffer(out, text);
  return GSS_S_COMPLETE;
}
#endif

#ifndef STANDIN_NO_LOCALNAME
OM_uint32 gss_localname(OM_uint32* minor, gss_name_t name, gss_OID, gss_buffer_t out)
{
  *minor = 0;
  out->length = 0;
  out->value = nullptr;
  const std::string& text = reinterpret_cast<Name*>(name)->text;
  if (contains(text, "nolocal")) {
    *minor = 7;
    return GSS_S_FAILURE;
  }
  if (contains(text, "emptylocal"))
    return GSS_S_COMPLETE;
  setBuffer(out, beforeAt(text));
  return GSS_S_COMPLETE;
}
#endif

#ifndef STANDIN_NO_KRB5
krb5_error_code krb5_init_context(krb5_context* ctx)
{
  if (std::getenv("STANDIN_KRB5_INIT_FAIL"))
    return 12;
  *ctx = reinterpret_cast<krb5_context>(new Krb5Context);
  live++;
  return 0;
}

void krb5_free_context(krb5_context ctx)
{
  delete reinterpret_cast<Krb5Context*>(ctx);
  live--;
}

krb5_error_code krb5_parse_name(krb5_context, const char* name, krb5_principal* princ)
{
  if (contains(name, "badparse"))
    return 42;
  *princ = reinterpret_cast<krb5_principal>(new Principal{name});
  live++;
  return 0;
}

#ifndef STANDIN_NO_FREE_PRINCIPAL
void krb5_free_principal(krb5_context, krb5_principal princ)
{
  delete reinterpret_cast<Principal*>(princ);
  live--;
}
#endif

krb5_error_code krb5_aname_to_localname(krb5_context, krb5_const_principal princ, int size,
                                        char* out)
{
  const std::string& text = reinterpret_cast<const Principal*>(princ)->text;
  if (contains(text, "nokrb"))
    return 43;
  std::string local = contains(text, "emptykrb") ? std::string() : beforeAt(text) + "-k";
  if ((int)local.size() >= size)
    return 44;
  std::memcpy(out, local.c_str(), local.size() + 1);
  return 0;
}

#ifndef STANDIN_NO_ERROR_MESSAGE
const char* krb5_get_error_message(krb5_context, krb5_error_code code)
{
  char text[64];
  std::snprintf(text, sizeof(text), "standin error %d", (int)code);
  live++;
  return strdup(text);
}

void krb5_free_error_message(krb5_context, const char* msg)
{
  std::free(const_cast<char*>(msg));
  live--;
}
#endif
#endif

}  // extern "C"
