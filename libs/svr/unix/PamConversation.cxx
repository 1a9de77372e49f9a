/*
 * Drives one PAM transaction through functions found at run time. The constructor opens it,
 * authenticate or accountOnly judges the user, the session methods may follow, and the destructor
 * ends it. The steps leave their PAM code in status, which error texts and pam_end use. The
 * password is no argument of a PAM call: authenticate lends it through the static pamPassword, PAM
 * calls pamConversationFunction back during that call, and this function copies it into an answer
 * and clears the pointer. The looked-up functions are shared by all transactions of the process.
 */
#include "libs/svr/unix/PamConversation.h"

#include <cstdlib>
#include <cstring>

#include "lib1/plat/DynamicFn.h"
#include "lib1/plat/LogWriter.h"
#include "libs/svr/SvrMessages.h"
#include "libs/svr/UserPasswdCheck.h"
#include "libs/svr/unix/PamFailDelay.h"

// The parts of the PAM interface used here, as every Linux-PAM defines
// them. They are declared locally so that building needs no PAM headers: the
// library itself is only looked up at run time.
struct pam_message {
  // PAM allocates these records itself, so field order and types must match its own layout.
  int msg_style;
  const char* msg;
};

struct pam_response {
  char* resp;
  int resp_retcode;
};

namespace svr {

namespace {

svrMessages svrTexts;

plat::LogWriter vlog("PamConversation");

// The numbers belong to PAM's binary interface and repeat between groups: 4 is a message style, an
// item type and a credential flag.
const int PAM_SUCCESS = 0;
const int PAM_CONV_ERR = 19;
const int PAM_PROMPT_ECHO_OFF = 1;
const int PAM_PROMPT_ECHO_ON = 2;
const int PAM_ERROR_MSG = 3;
const int PAM_TEXT_INFO = 4;
const int PAM_USER = 2;
const int PAM_RHOST = 4;
const int PAM_FAIL_DELAY = 10;
const int PAM_ESTABLISH_CRED = 0x2;
const int PAM_DELETE_CRED = 0x4;

typedef int (*StartFn)(const char*, const char*, const PamConversation::ConvRecord*, void**);
typedef int (*HandleIntFn)(void*, int);
typedef const char* (*StrerrorFn)(void*, int);
typedef int (*GetItemFn)(const void*, int, const void**);
typedef int (*SetItemFn)(void*, int, const void*);
typedef char** (*GetenvlistFn)(void*);

// These values index both fnNames and the cache, so a new entry needs its name at the same
// position, and nFns stays last as the count.
enum Fn {
  fnStart,
  fnEnd,
  fnAuthenticate,
  fnAcctMgmt,
  fnStrerror,
  fnGetItem,
  fnSetItem,
  fnSetcred,
  fnOpenSession,
  fnCloseSession,
  fnGetenvlist,
  nFns
};

const char* const fnNames[nFns] = {
    "pam_start",    "pam_end",      "pam_authenticate", "pam_acct_mgmt",
    "pam_strerror", "pam_get_item", "pam_set_item",     "pam_setcred",
    "pam_open_session", "pam_close_session", "pam_getenvlist",
};

const char* libSpec = "pam[0],pam";

// Each function is looked up the first time it is needed and kept until
// exit.
class PamFunctions {
public:
  ~PamFunctions() { release(); }

  void release()
  {
    for (plat::DynamicFn*& f : fns) {
      delete f;
      f = nullptr;
    }
  }

  plat::DynamicFn::Fn get(Fn i)
  {
    // The lookup object is kept even when its fn is null, so a missing function is not searched
    // for again until release.
    if (!fns[i])
      fns[i] = new plat::DynamicFn(libSpec, fnNames[i]);
    return fns[i]->fn;
  }

  plat::DynamicFn* fns[nFns] = {};
};

PamFunctions& functions()
{
  static PamFunctions f;
  return f;
}

template <class F>
F lookup(Fn i)
{
  // Null when the function is missing. The caller must name the type that belongs to the index, as
  // the cast checks nothing.
  return reinterpret_cast<F>(functions().get(i));
}

// For calls that no presence test guards.
template <class F>
F required(Fn i)
{
  F f = lookup<F>(i);
  if (!f)
    throw plat::DynamicFnLoadFailed(fnNames[i], libSpec);
  return f;
}

// Wipes and frees a response array built by the conversation.
void freeResponses(pam_response* answers, int n)
{
  if (!answers)
    return;
  // Slots without an answer are still null from calloc and are skipped.
  for (int i = 0; i < n; i++) {
    if (answers[i].resp) {
      plat::wipe(answers[i].resp, std::strlen(answers[i].resp));
      std::free(answers[i].resp);
    }
  }
  std::free(answers);
}

const char* orNull(const char* s)
{
  return s ? s : "(null)";
}

}  // namespace

const char* PamConversation::pamPassword = nullptr;

void PamConversation::setLibrarySpec(const char* spec)
{
  // Emptying the cache first makes the next lookup use the new list. Only the pointer is stored,
  // so the text must outlive its use.
  functions().release();
  libSpec = spec;
}

PamConversation::PamConversation(const char* service, const char* user_)
  : handle(nullptr),
    status(PAM_SUCCESS),
    user(user_),
    authenticated(false),
    credEstablished(false),
    sessionOpen(false)
{
  conversation.conv = pamConversationFunction;
  conversation.appdata = nullptr;
  missingFunctions[0] = 0;

  // These three are indispensable; the others are looked up when needed. With all three missing
  // the text is 45 characters plus the terminator, which fits the 48 bytes.
  for (Fn f : {fnStart, fnEnd, fnAuthenticate}) {
    if (!lookup<plat::DynamicFn::Fn>(f)) {
      plat::strAppend(missingFunctions, sizeof(missingFunctions), fnNames[f]);
      plat::strAppend(missingFunctions, sizeof(missingFunctions), " ");
    }
  }
  if (missingFunctions[0]) {
    plat::strAppend(missingFunctions, sizeof(missingFunctions), "not found.");
    // The non-empty text now marks the object as unusable: handle stays null, and the destructor
    // and the checks test the text before they touch PAM.
    return;
  }

  if (!service)
    service = "";
  // Linux-PAM uses the service as the name of a configuration file, so it must not form a path.
  // Throwing here leaves nothing to end, because pam_start has not run.
  if (std::strchr(service, '/') || service[0] == '.')
    throw plat::Exception("Invalid PAM application name");

  status = required<StartFn>(fnStart)(service, user.get(), &conversation, &handle);
}

PamConversation::~PamConversation()
{
  if (missingFunctions[0])
    return;
  if (HandleIntFn end = lookup<HandleIntFn>(fnEnd))
    end(handle, status);
}

const char* PamConversation::errorText(int code)
{
  if (StrerrorFn f = lookup<StrerrorFn>(fnStrerror)) {
    if (const char* t = f(handle, code))
      return t;
  }
  return "unknown error";
}

bool PamConversation::authenticate(const char* password, bool accountCheck)
{
  if (missingFunctions[0])
    throw UserPasswdCheck::NotAvailable(missingFunctions);
  if (status != PAM_SUCCESS)
    throw plat::Exception(1, "pam_start failed: %s (%d)", errorText(status), status);

  HandleIntFn auth = required<HandleIntFn>(fnAuthenticate);
  if (PamFailDelay::current()) {
    // The delay of a failure goes to the caller, which makes only this
    // refusal wait. Should PAM refuse the hook, it sleeps itself.
    if (SetItemFn setItem = lookup<SetItemFn>(fnSetItem)) {
      void (*hook)(int, unsigned, void*) = PamFailDelay::hook;
      setItem(handle, PAM_FAIL_DELAY, reinterpret_cast<const void*>(hook));
    }
  }
  pamPassword = password;
  status = auth(handle, 0);
  // Also needed when no module prompted: the pointer is borrowed from the caller and must not
  // outlive the call.
  pamPassword = nullptr;

  const char* rules = "auth";
  // The account result overwrites status, so a correct password with, say, an expired account ends
  // as a refusal. Without pam_acct_mgmt the authentication result stands.
  if (status == PAM_SUCCESS && accountCheck) {
    if (HandleIntFn acct = lookup<HandleIntFn>(fnAcctMgmt)) {
      status = acct(handle, 0);
      rules = "account";
    } else {
      vlog.info("Skipping PAM 'account' rules (pam_acct_mgmt not found)");
    }
  }
  if (status != PAM_SUCCESS)
    vlog.info("Failed PAM '%s' rules: %s (%d)", rules, errorText(status), status);
  authenticated = status == PAM_SUCCESS;
  return authenticated;
}

bool PamConversation::accountOnly()
{
  if (missingFunctions[0])
    throw UserPasswdCheck::NotAvailable(missingFunctions);
  if (status != PAM_SUCCESS)
    throw plat::Exception(1, "pam_start failed: %s (%d)", errorText(status), status);

  // With no password lent, a module that prompts during the account rules gets PAM_CONV_ERR.
  pamPassword = nullptr;
  if (HandleIntFn acct = lookup<HandleIntFn>(fnAcctMgmt))
    status = acct(handle, 0);
  else
    vlog.info("Skipping PAM 'account' rules (pam_acct_mgmt not found)");
  if (status != PAM_SUCCESS)
    vlog.info("Failed PAM 'account' rules: %s (%d)", errorText(status), status);
  // The authenticated flag is left alone, so after this check alone later credential and session
  // failures are logged, not thrown.
  return status == PAM_SUCCESS;
}

char* PamConversation::getUser()
{
  if (GetItemFn getItem = lookup<GetItemFn>(fnGetItem)) {
    const void* item = nullptr;
    // A module that clears the name leaves the one that was checked: the
    // caller always gets a name.
    if (getItem(handle, PAM_USER, &item) == PAM_SUCCESS && item)
      return plat::strDup(static_cast<const char*>(item));
  }
  return plat::strDup(user.get());
}

void PamConversation::startSession(const char* remoteHost)
{
  if (missingFunctions[0])
    return;
  // Set before the credential and session steps so that their modules can see the remote host. A
  // failure throws even if nobody was authenticated here.
  if (remoteHost) {
    if (SetItemFn setItem = lookup<SetItemFn>(fnSetItem)) {
      status = setItem(handle, PAM_RHOST, remoteHost);
      if (status != PAM_SUCCESS)
        throw plat::Exception(1, "pam_set_item(PAM_RHOST,%s)", remoteHost);
    }
  }
  // Credentials come first: if they fail for an authenticated user, the exception keeps the
  // session from being opened.
  establishCredentials();
  openSession();
}

void PamConversation::establishCredentials()
{
  HandleIntFn setcred = lookup<HandleIntFn>(fnSetcred);
  if (!setcred)
    return;
  status = setcred(handle, PAM_ESTABLISH_CRED);
  if (status == PAM_SUCCESS) {
    credEstablished = true;
    return;
  }
  char text[256] = "";
  plat::strAppendf(text, "pam_setcred(PAM_ESTABLISH_CRED): %s", errorText(status));
  // Fatal only if authenticate succeeded on this object. Otherwise credEstablished stays false,
  // and closeSession will not try to delete the credentials.
  if (authenticated)
    throw plat::ExceptionFmt("%s", text);
  vlog.debug("ignoring error (pam_authenticate not used): %s", text);
}

void PamConversation::openSession()
{
  HandleIntFn open = lookup<HandleIntFn>(fnOpenSession);
  if (!open)
    return;
  status = open(handle, 0);
  if (status == PAM_SUCCESS) {
    sessionOpen = true;
    return;
  }
  char text[256] = "";
  plat::strAppendf(text, "pam_open_session(): %s", errorText(status));
  if (authenticated)
    throw plat::ExceptionFmt("%s", text);
  vlog.debug("ignoring error (pam_authenticate not used): %s", text);
}

void PamConversation::closeSession()
{
  // Each part undoes only what its flag records and then clears the flag, so a repeated call does
  // nothing. Errors are logged and do not stop the rest.
  if (credEstablished) {
    if (HandleIntFn setcred = lookup<HandleIntFn>(fnSetcred)) {
      status = setcred(handle, PAM_DELETE_CRED);
      if (status != PAM_SUCCESS)
        vlog.error("pam_setcred(PAM_DELETE_CRED): %s", errorText(status));
    }
    credEstablished = false;
  }
  if (sessionOpen) {
    if (HandleIntFn close = lookup<HandleIntFn>(fnCloseSession)) {
      status = close(handle, 0);
      if (status != PAM_SUCCESS)
        vlog.error("pam_close_session(): %s", errorText(status));
    }
    sessionOpen = false;
  }
}

std::vector<plat::String> PamConversation::environment()
{
  // Matched as prefixes of NAME=value entries: "LD_" drops LD_LIBRARY_PATH, and "HOME" drops
  // HOME=/root but also a longer name such as HOMEDIR.
  static const char* const excluded[] = {"SHELL", "HOME", "LOGNAME", "MAIL",
                                         "CDPATH", "IFS", "PATH", "LD_"};
  std::vector<plat::String> result;
  GetenvlistFn getenvlist = lookup<GetenvlistFn>(fnGetenvlist);
  if (!getenvlist)
    return result;
  char** list = getenvlist(handle);
  if (!list) {
    vlog.debug("pam_getenvlist() failed");
    return result;
  }
  for (char** e = list; *e; e++) {
    bool keep = true;
    for (const char* prefix : excluded) {
      if (plat::strStartsWith(*e, prefix)) {
        keep = false;
        break;
      }
    }
    if (keep)
      result.push_back(plat::String(*e));
    // PAM hands over both the strings and the array, so each entry is freed whether kept or not,
    // and the array after the loop.
    std::free(*e);
  }
  std::free(list);
  return result;
}

int pamConversationFunction(int n, const struct pam_message** msgs, struct pam_response** resp,
                            void*)
{
  // Prompts are counted before anything is answered, so a call with two of them fails with the
  // password still unused and nothing allocated.
  int prompts = 0;
  for (int i = 0; i < n; i++) {
    int style = msgs[i]->msg_style;
    if (style == PAM_PROMPT_ECHO_OFF || style == PAM_PROMPT_ECHO_ON)
      prompts++;
  }
  if (prompts > 1) {
    vlog.error("Unsupported invocation of pamConv (%d prompts)", prompts);
    return PAM_CONV_ERR;
  }
  if (n <= 0)
    return PAM_SUCCESS;

  pam_response* answers = nullptr;
  bool error = false;
  for (int i = 0; i < n; i++) {
    const pam_message* m = msgs[i];
    switch (m->msg_style) {
    case PAM_PROMPT_ECHO_OFF:
    case PAM_PROMPT_ECHO_ON:
      // Null once the password has been handed over, or when none was lent.
      if (!PamConversation::pamPassword) {
        vlog.error("Password already sent - PAM configuration file probably needs examination");
        return PAM_CONV_ERR;
      }
      // PAM expects one slot per message, not per prompt: with three messages and the prompt
      // second, answers[1] is filled and the other two stay zero. The receiver releases them with
      // free, hence calloc and strdup. At most one prompt gets here, so no earlier array is lost.
      answers = static_cast<pam_response*>(std::calloc(n, sizeof(pam_response)));
      if (!answers)
        return PAM_CONV_ERR;
      answers[i].resp = strdup(PamConversation::pamPassword);
      if (!answers[i].resp) {
        std::free(answers);
        return PAM_CONV_ERR;
      }
      answers[i].resp_retcode = 0;
      // One use only: a further prompt in the same authentication is refused.
      PamConversation::pamPassword = nullptr;
      break;
    case PAM_ERROR_MSG:
      vlog.error("PAM error: %s", orNull(m->msg));
      // Only noted here, so that the messages after it are still handled before the call fails.
      error = true;
      break;
    case PAM_TEXT_INFO:
      vlog.debug("PAM info: %s", orNull(m->msg));
      break;
    default:
      break;
    }
  }
  if (error) {
    // Whether anyone frees the responses of a failed conversation is left
    // to each module: hand none back, and leave no copy of the password.
    freeResponses(answers, n);
    return PAM_CONV_ERR;
  }
  if (answers)
    *resp = answers;
  return PAM_SUCCESS;
}

}  // namespace svr
