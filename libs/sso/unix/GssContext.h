// One acceptor context: a binding of the GSSAPI library of its own plus the
// state of one authentication attempt.

#ifndef LIBS_SSO_UNIX_GSSCONTEXT_H
#define LIBS_SSO_UNIX_GSSCONTEXT_H

#include <vector>

#include "lib1/plat/MBuf.h"
#include "lib1/plat/String.h"
#include "libs/sso/unix/GssApi.h"

namespace sso {

class GssContext : public GssApi {
public:
  // Binds the library (see GssApi); no security context exists yet.
  GssContext();
  ~GssContext() override;

  // One acceptor step with the client's token; the reply token replaces the
  // contents of out, which may be the buffer that holds the token. True
  // once the context is established: principal and user are then set and
  // the notes of the name mapping appended to messages; otherwise user is
  // null.
  bool step(int tokenLen, const unsigned char* token, plat::MBuf<unsigned char>& out,
            plat::String& principal, plat::String& user, std::vector<plat::String>& messages);

private:
  // What the previous step left behind.
  void releaseOutputs();
  void mapName(plat::String& principal, plat::String& user,
               std::vector<plat::String>& messages);
  void localnameGss(const char* principal, plat::String& user);
  void localnameKrb5(const char* principal, plat::String& user);

  // Always the default: the library's key table serves as credentials.
  gss_cred_id_t acceptorCred;
  gss_cred_id_t delegatedCred;
  gss_ctx_id_t context;
  gss_buffer_desc outputToken;
  gss_name_t sourceName;
  // Outputs that nothing reads.
  gss_OID mechanism;
  OM_uint32 flags;
  OM_uint32 time;
};

}  // namespace sso

#endif
