// A GSSAPI initiator for the single sign-on tests: makes the client's tokens
// with gss_init_sec_context from the credentials of the caller's ticket
// cache, so that the acceptor is tried with what a real client sends.
//
//   gss-initiator <service@host> [dce] [nomutual]
//
// Line protocol on standard output: "T <hex>" for each token to give the
// acceptor, "DONE" once the initiator's side is established, "ERR <text>"
// on failure (exit status 1). Whenever it needs the acceptor's reply it
// reads one line of hexadecimal from standard input.

#include <gssapi/gssapi.h>
#include <gssapi/gssapi_krb5.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

namespace {

std::string statusText(OM_uint32 major, OM_uint32 minor)
{
  std::string text;
  for (int type : {GSS_C_GSS_CODE, GSS_C_MECH_CODE}) {
    OM_uint32 value = type == GSS_C_GSS_CODE ? major : minor;
    OM_uint32 m, ctx = 0;
    gss_buffer_desc buf = GSS_C_EMPTY_BUFFER;
    gss_display_status(&m, value, type, GSS_C_NO_OID, &ctx, &buf);
    text.append(static_cast<const char*>(buf.value), buf.length);
    text += type == GSS_C_GSS_CODE ? "; " : "";
    gss_release_buffer(&m, &buf);
  }
  return text;
}

int fail(const std::string& what)
{
  std::printf("ERR %s\n", what.c_str());
  std::fflush(stdout);
  return 1;
}

std::string toHex(const void* p, size_t n)
{
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; i++) {
    unsigned char c = static_cast<const unsigned char*>(p)[i];
    s += digits[c >> 4];
    s += digits[c & 15];
  }
  return s;
}

bool fromHex(const std::string& s, std::vector<unsigned char>& out)
{
  out.clear();
  if (s.size() % 2)
    return false;
  for (size_t i = 0; i < s.size(); i += 2) {
    unsigned v;
    if (std::sscanf(s.c_str() + i, "%2x", &v) != 1)
      return false;
    out.push_back(static_cast<unsigned char>(v));
  }
  return true;
}

}  // namespace

int main(int argc, char** argv)
{
  if (argc < 2)
    return fail("usage: gss-initiator <service@host> [dce] [nomutual]");
  OM_uint32 reqFlags = GSS_C_MUTUAL_FLAG;
  for (int i = 2; i < argc; i++) {
    if (std::strcmp(argv[i], "dce") == 0)
      reqFlags |= GSS_C_DCE_STYLE | GSS_C_MUTUAL_FLAG;
    else if (std::strcmp(argv[i], "nomutual") == 0)
      reqFlags &= ~GSS_C_MUTUAL_FLAG;
  }

  OM_uint32 major, minor;
  gss_buffer_desc nameBuf;
  nameBuf.value = argv[1];
  nameBuf.length = std::strlen(argv[1]);
  gss_name_t target = GSS_C_NO_NAME;
  major = gss_import_name(&minor, &nameBuf, GSS_C_NT_HOSTBASED_SERVICE, &target);
  if (GSS_ERROR(major))
    return fail("import_name: " + statusText(major, minor));

  gss_ctx_id_t ctx = GSS_C_NO_CONTEXT;
  std::vector<unsigned char> reply;
  bool haveReply = false;
  for (;;) {
    gss_buffer_desc in = GSS_C_EMPTY_BUFFER;
    if (haveReply) {
      in.value = reply.data();
      in.length = reply.size();
    }
    gss_buffer_desc out = GSS_C_EMPTY_BUFFER;
    major = gss_init_sec_context(&minor, GSS_C_NO_CREDENTIAL, &ctx, target,
                                 const_cast<gss_OID>(gss_mech_krb5), reqFlags, 0,
                                 GSS_C_NO_CHANNEL_BINDINGS, haveReply ? &in : GSS_C_NO_BUFFER,
                                 nullptr, &out, nullptr, nullptr);
    if (GSS_ERROR(major))
      return fail("init_sec_context: " + statusText(major, minor));
    if (out.length) {
      std::printf("T %s\n", toHex(out.value, out.length).c_str());
      gss_release_buffer(&minor, &out);
    }
    if (major == GSS_S_COMPLETE) {
      std::printf("DONE\n");
      std::fflush(stdout);
      break;
    }
    std::fflush(stdout);
    std::string line;
    if (!std::getline(std::cin, line))
      return fail("no reply from the acceptor");
    if (!fromHex(line, reply))
      return fail("bad reply line");
    haveReply = true;
  }
  gss_delete_sec_context(&minor, &ctx, GSS_C_NO_BUFFER);
  gss_release_name(&minor, &target);
  return 0;
}
