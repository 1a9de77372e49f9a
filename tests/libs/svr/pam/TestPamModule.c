/* A PAM module for tests. It asks for the password through the application's
 * conversation in the way its "mode" argument says, accepts only the password
 * given as "password=", and can rename the user after a success. Its account
 * rules refuse when the argument "deny" is given.
 *
 *   mode=plain       one prompt in one call (the default)
 *   mode=asktwice    one prompt, then a second prompt in a second call
 *   mode=twoprompts  two prompts in one call
 *   mode=errormsg    an error message and a prompt in one call
 *   mode=infofirst   an information message, then the prompt, in one call
 *   user=NAME        after a success, PAM_USER becomes NAME
 *   user=-           after a success, PAM_USER is cleared
 *   user=+LEN        after a success, PAM_USER becomes LEN times 'u'
 *
 * A conversation that fails but still hands back responses makes the
 * module answer PAM_ABORT, so that a test can tell. */

#define PAM_SM_AUTH
#define PAM_SM_ACCOUNT
#include <security/pam_appl.h>
#include <security/pam_modules.h>
#include <stdlib.h>
#include <string.h>

static const char* argValue(int argc, const char** argv, const char* name)
{
  size_t n = strlen(name);
  for (int i = 0; i < argc; i++) {
    if (strncmp(argv[i], name, n) == 0 && argv[i][n] == '=')
      return argv[i] + n + 1;
  }
  return NULL;
}

static int hasArg(int argc, const char** argv, const char* name)
{
  for (int i = 0; i < argc; i++) {
    if (strcmp(argv[i], name) == 0)
      return 1;
  }
  return 0;
}

static void freeResponses(struct pam_response* r, int n)
{
  if (!r)
    return;
  for (int i = 0; i < n; i++)
    free(r[i].resp);
  free(r);
}

/* PAM_SUCCESS with *resp set, or the conversation's error (then PAM_ABORT
 * when it handed responses back all the same). */
static int ask(pam_handle_t* h, int n, const struct pam_message** msgs, struct pam_response** resp)
{
  const struct pam_conv* conv = NULL;
  if (pam_get_item(h, PAM_CONV, (const void**)&conv) != PAM_SUCCESS || !conv || !conv->conv)
    return PAM_CONV_ERR;
  *resp = NULL;
  int rc = conv->conv(n, msgs, resp, conv->appdata_ptr);
  if (rc != PAM_SUCCESS && *resp) {
    freeResponses(*resp, n);
    *resp = NULL;
    return PAM_ABORT;
  }
  return rc;
}

PAM_EXTERN int pam_sm_authenticate(pam_handle_t* h, int flags, int argc, const char** argv)
{
  (void)flags;
  const char* want = argValue(argc, argv, "password");
  const char* mode = argValue(argc, argv, "mode");
  if (!mode)
    mode = "plain";

  struct pam_message prompt = {PAM_PROMPT_ECHO_OFF, "Password: "};
  struct pam_message info = {PAM_TEXT_INFO, "test module info"};
  struct pam_message error = {PAM_ERROR_MSG, "test module error"};
  const struct pam_message* msgs[2] = {&prompt, &prompt};
  struct pam_response* resp = NULL;
  int n = 1;
  int answer = 0;

  if (strcmp(mode, "twoprompts") == 0) {
    n = 2;
  } else if (strcmp(mode, "errormsg") == 0) {
    msgs[0] = &error;
    n = 2;
    answer = 1;
  } else if (strcmp(mode, "infofirst") == 0) {
    msgs[0] = &info;
    n = 2;
    answer = 1;
  }

  int rc = ask(h, n, msgs, &resp);
  if (rc == PAM_ABORT)
    return PAM_ABORT;
  if (rc != PAM_SUCCESS)
    return PAM_AUTH_ERR;
  if (!resp)
    return PAM_AUTH_ERR;
  if (answer == 1 && resp[0].resp) {
    freeResponses(resp, n);
    return PAM_SYSTEM_ERR;
  }
  int ok = want && resp[answer].resp && strcmp(resp[answer].resp, want) == 0;
  freeResponses(resp, n);

  if (strcmp(mode, "asktwice") == 0) {
    rc = ask(h, 1, msgs, &resp);
    freeResponses(resp, 1);
    if (rc == PAM_ABORT)
      return PAM_ABORT;
    if (rc != PAM_SUCCESS)
      return PAM_AUTH_ERR;
  }
  if (!ok)
    return PAM_AUTH_ERR;

  const char* user = argValue(argc, argv, "user");
  if (user && strcmp(user, "-") == 0) {
    pam_set_item(h, PAM_USER, NULL);
  } else if (user && user[0] == '+') {
    int len = atoi(user + 1);
    char* name = malloc(len + 1);
    if (!name)
      return PAM_BUF_ERR;
    memset(name, 'u', len);
    name[len] = 0;
    pam_set_item(h, PAM_USER, name);
    free(name);
  } else if (user) {
    pam_set_item(h, PAM_USER, user);
  }
  return PAM_SUCCESS;
}

PAM_EXTERN int pam_sm_setcred(pam_handle_t* h, int flags, int argc, const char** argv)
{
  (void)h;
  (void)flags;
  (void)argc;
  (void)argv;
  return PAM_SUCCESS;
}

PAM_EXTERN int pam_sm_acct_mgmt(pam_handle_t* h, int flags, int argc, const char** argv)
{
  (void)h;
  (void)flags;
  return hasArg(argc, argv, "deny") ? PAM_ACCT_EXPIRED : PAM_SUCCESS;
}
