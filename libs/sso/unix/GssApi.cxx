/*
 * Finds, checks and opens the GSSAPI library and fills the table of function pointers through
 * which GSS calls are made. The constructor runs libraryPath, dlopen and bind in that order, so
 * nothing is loaded before the ownership and mode checks pass. A failed path check leaves the
 * constructor as its own exception, while a failure to open or bind is logged and becomes one
 * general exception. checkStatus then turns the status pair of a GSS call into an exception whose
 * text comes from the library itself.
 */
#include "libs/sso/unix/GssApi.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "lib1/plat/Exception.h"
#include "lib1/plat/File.h"
#include "lib1/plat/LogWriter.h"
#include "lib1/plat/Path.h"
#include "libs/sso/unix/GssException.h"

namespace sso {

namespace {

plat::LogWriter vlog("GssApi");

// Root loads this file: whoever can change it, or rename something on its
// path, can run code as root.
bool onlyRootCanChange(const struct stat& st)
{
  return st.st_uid == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

void statPath(const char* path, struct stat* st)
{
  // lstat does not follow links, so a link still found in the path is judged as a link and cannot
  // pass for a file or directory.
  if (lstat(path, st) != 0)
    throw plat::SystemException("stat", errno);
}

// The path is resolved, so every component above the file is a real
// directory; each must be as safe as the file itself.
void checkDirectories(const char* file)
{
  plat::String dir(file);
  // For /usr/lib/libgss.so the passes check /usr/lib, /usr and then /, where the loop ends.
  for (;;) {
    char* slash = std::strrchr(dir.buf, '/');
    if (!slash)
      return;
    // The root directory keeps its slash.
    slash[slash == dir.buf ? 1 : 0] = 0;
    struct stat st;
    statPath(dir.get(), &st);
    if (!S_ISDIR(st.st_mode) || !onlyRootCanChange(st))
      throw GssSecurityExceptionFmt(dir.get());
    if (slash == dir.buf)
      return;
  }
}

// The loader's text names what is missing.
template <class F>
void require(void* lib, F& slot, const char* name)
{
  // Clears an older loader error, so that the text read after a failed lookup belongs to this
  // name.
  dlerror();
  slot = reinterpret_cast<F>(dlsym(lib, name));
  if (!slot) {
    const char* err = dlerror();
    throw GssNoApi(err ? err : name);
  }
}

template <class F>
void optional(void* lib, F& slot, const char* name)
{
  slot = reinterpret_cast<F>(dlsym(lib, name));
  // Drops the error that a missing function leaves, so that a later dlerror does not report it.
  dlerror();
}

}  // namespace

const char* GssApi::dllPath_ = "/etc/qel/ssolib";

GssApi::GssApi()
    : gss_release_cred(nullptr),
      gss_release_buffer(nullptr),
      gss_import_name(nullptr),
      gss_display_name(nullptr),
      gss_release_name(nullptr),
      gss_init_sec_context(nullptr),
      gss_accept_sec_context(nullptr),
      gss_delete_sec_context(nullptr),
      gss_display_status(nullptr),
      gss_localname(nullptr),
      krb5_init_context(nullptr),
      krb5_free_context(nullptr),
      krb5_parse_name(nullptr),
      krb5_free_principal(nullptr),
      krb5_aname_to_localname(nullptr),
      krb5_get_error_message(nullptr),
      krb5_free_error_message(nullptr),
      krb5Usable(false),
      lib(nullptr)
{
  plat::String path;
  libraryPath(path);
  // Loaded by the checked path rather than through a descriptor: libraries
  // find their own dependencies relative to where they lie.
  lib = dlopen(path.get(), RTLD_LAZY | RTLD_GLOBAL);
  if (!lib) {
    const char* err = dlerror();
    vlog.info("%s", err ? err : "dlopen failed");
  } else {
    try {
      bind();
      vlog.info("Bind to %s", path.get());
    } catch (plat::Exception& e) {
      // A constructor that throws gets no destructor call, so the handle has to be closed here.
      dlclose(lib);
      lib = nullptr;
      vlog.error("GSS library error: %s", e.text);
    }
  }
  if (!lib)
    throw plat::Exception("GSS-API DLL not found");
}

GssApi::~GssApi()
{
  if (lib)
    dlclose(lib);
}

void GssApi::bind()
{
// The member's name doubles as the symbol's name, so a pointer cannot be bound to a differently
// named function.
#define SSO_REQUIRE(f) require(lib, f, #f)
#define SSO_OPTIONAL(f) optional(lib, f, #f)
  SSO_REQUIRE(gss_release_cred);
  SSO_REQUIRE(gss_release_buffer);
  SSO_REQUIRE(gss_import_name);
  SSO_REQUIRE(gss_display_name);
  SSO_REQUIRE(gss_release_name);
  SSO_REQUIRE(gss_init_sec_context);
  SSO_REQUIRE(gss_accept_sec_context);
  SSO_REQUIRE(gss_delete_sec_context);
  SSO_REQUIRE(gss_display_status);
  SSO_OPTIONAL(gss_localname);
  SSO_OPTIONAL(krb5_init_context);
  SSO_OPTIONAL(krb5_free_context);
  SSO_OPTIONAL(krb5_parse_name);
  SSO_OPTIONAL(krb5_free_principal);
  SSO_OPTIONAL(krb5_aname_to_localname);
  SSO_OPTIONAL(krb5_get_error_message);
  SSO_OPTIONAL(krb5_free_error_message);
#undef SSO_REQUIRE
#undef SSO_OPTIONAL
  // The two error-text functions are left out of this test, because the krb5 error path copes
  // without them.
  krb5Usable = krb5_init_context && krb5_free_context && krb5_parse_name &&
               krb5_free_principal && krb5_aname_to_localname;
}

void GssApi::libraryPath(plat::String& out)
{
  PLAT_ASSERT_AT(dllPath_[0] == '/', "libs/sso/unix/GssApi", __LINE__);
  plat::String path;
  plat::realPath(path, dllPath_);
  struct stat st;
  statPath(path.get(), &st);
  if (!onlyRootCanChange(st))
    throw GssSecurityExceptionFmt(path.get());
  if (!S_ISREG(st.st_mode))
    throw plat::ExceptionFmt("%s: not a regular file", path.get());
  checkDirectories(path.get());
  // Set only after every check has passed, so a throw leaves out as it was.
  out = std::move(path);
}

bool GssApi::isConfigured()
{
  try {
    plat::String path;
    libraryPath(path);
    return true;
  } catch (plat::Exception& e) {
    vlog.debug("%s", e.text);
    return false;
  }
}

void GssApi::checkStatus(OM_uint32 major, OM_uint32 minor, const char* op)
{
  // GSS_S_FAILURE is 0x000d0000 and passes this test; GSS_S_CONTINUE_NEEDED is 1 and does not.
  if (major & 0xffff0000u) {
    char text[256] = "";
    plat::strAppendf(text, sizeof(text), "%s: ", op);
    appendStatusText(text, sizeof(text), major, GSS_C_GSS_CODE);
    if (minor != 0) {
      plat::strAppend(text, sizeof(text), ": ");
      appendStatusText(text, sizeof(text), minor, GSS_C_MECH_CODE);
    }
    // minor appears in hex and again as a signed number, since krb5 error codes are signed.
    plat::strAppendf(text, sizeof(text), " (%08x:%08x, %d)", (unsigned)major, (unsigned)minor,
                     (int)minor);
    throw GssError(major, minor, text);
  }
  if (major == GSS_S_CONTINUE_NEEDED)
    vlog.info("Continue needed...");
}

void GssApi::appendStatusText(char* buf, int size, OM_uint32 value, int type)
{
  OM_uint32 minor = 0;
  OM_uint32 messageContext = 0;
  gss_buffer_desc text = GSS_C_EMPTY_BUFFER;
  OM_uint32 r = gss_display_status(&minor, value, type, GSS_C_NO_OID, &messageContext, &text);
  if (r == GSS_S_COMPLETE || r == GSS_S_CONTINUE_NEEDED) {
    size_t len = text.length;
    // The library's text is counted rather than zero-ended, so its length is passed along.
    // Limiting it before the cast keeps a huge length from turning negative as an int.
    if (len > (size_t)size)
      len = size;
    plat::strAppend(buf, size, static_cast<const char*>(text.value), text.value ? (int)len : 0);
  } else {
    plat::strAppend(buf, size, "<unknown>");
  }
  if (text.length != 0)
    gss_release_buffer(&minor, &text);
}

}  // namespace sso
