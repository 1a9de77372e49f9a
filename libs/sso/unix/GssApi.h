// The GSSAPI library, bound at run time.
//
// The library is not linked: root's configuration names it with the link
// "/etc/qel/ssolib". Every binding resolves that link again, requires the
// library file and every directory above it to be changeable by root alone
// (the file is loaded into a root process), opens it and looks up the
// functions single sign-on needs. A link that changed is therefore used from
// the next binding on.

#ifndef LIBS_SSO_UNIX_GSSAPI_H
#define LIBS_SSO_UNIX_GSSAPI_H

#include <gssapi/gssapi.h>
#include <krb5.h>

#include <cstdint>

#include "lib1/plat/String.h"

namespace sso {

class GssApi {
public:
  // Binds the library or throws; a constructed binding always holds an open
  // library and every required function.
  GssApi();
  virtual ~GssApi();
  GssApi(const GssApi&) = delete;
  GssApi& operator=(const GssApi&) = delete;

  // Resolves the link and checks the library file and its directories; out
  // receives the library's absolute path.
  static void libraryPath(plat::String& out);
  // Whether libraryPath succeeds; why not is logged at level 100. Opens
  // nothing.
  static bool isConfigured();

  // After every GSS call: routine or calling errors (any of the upper 16
  // bits) raise GssError with the library's texts for both statuses;
  // "continue needed" is logged; supplementary bits alone pass silently.
  // op is the function's name without its "gss_" prefix.
  void checkStatus(OM_uint32 major, OM_uint32 minor, const char* op);

  // The link that names the library. Absolute; tests point it elsewhere.
  static const char* dllPath_;

  // Required.
  OM_uint32 (*gss_release_cred)(OM_uint32*, gss_cred_id_t*);
  OM_uint32 (*gss_release_buffer)(OM_uint32*, gss_buffer_t);
  OM_uint32 (*gss_import_name)(OM_uint32*, gss_buffer_t, gss_OID, gss_name_t*);
  OM_uint32 (*gss_display_name)(OM_uint32*, gss_name_t, gss_buffer_t, gss_OID*);
  OM_uint32 (*gss_release_name)(OM_uint32*, gss_name_t*);
  OM_uint32 (*gss_init_sec_context)(OM_uint32*, gss_cred_id_t, gss_ctx_id_t*, gss_name_t,
                                    gss_OID, OM_uint32, OM_uint32, gss_channel_bindings_t,
                                    gss_buffer_t, gss_OID*, gss_buffer_t, OM_uint32*,
                                    OM_uint32*);
  OM_uint32 (*gss_accept_sec_context)(OM_uint32*, gss_ctx_id_t*, gss_cred_id_t, gss_buffer_t,
                                      gss_channel_bindings_t, gss_name_t*, gss_OID*,
                                      gss_buffer_t, OM_uint32*, OM_uint32*, gss_cred_id_t*);
  OM_uint32 (*gss_delete_sec_context)(OM_uint32*, gss_ctx_id_t*, gss_buffer_t);
  OM_uint32 (*gss_display_status)(OM_uint32*, OM_uint32, int, gss_OID, OM_uint32*,
                                  gss_buffer_t);

  // Optional: null when the library lacks them.
  OM_uint32 (*gss_localname)(OM_uint32*, gss_name_t, gss_OID, gss_buffer_t);
  krb5_error_code (*krb5_init_context)(krb5_context*);
  void (*krb5_free_context)(krb5_context);
  krb5_error_code (*krb5_parse_name)(krb5_context, const char*, krb5_principal*);
  void (*krb5_free_principal)(krb5_context, krb5_principal);
  krb5_error_code (*krb5_aname_to_localname)(krb5_context, krb5_const_principal, int, char*);
  const char* (*krb5_get_error_message)(krb5_context, krb5_error_code);
  void (*krb5_free_error_message)(krb5_context, const char*);

  // All five functions that map a principal to a local name are there.
  bool krb5Usable;

private:
  void bind();
  // Appends the library's first text for one status value to buf.
  void appendStatusText(char* buf, int size, OM_uint32 value, int type);

  void* lib;
};

}  // namespace sso

#endif
