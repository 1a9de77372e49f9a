/* A stand-in for the PAM library, for the cases that the real one does not
 * produce on demand: pam_start failing (for the service "failstart"), and
 * no pam_acct_mgmt or pam_get_item at all. It accepts the password
 * "standin" and counts its pam_end calls.
 *
 * Built with STANDIN_FAIL_DELAY it also has pam_set_item, for PAM_FAIL_DELAY
 * alone, and asks the hook given there for a delay of STANDIN_FAIL_DELAY
 * microseconds after every refused password, as a module's pam_fail_delay
 * does: a caller that takes the delay over never sleeps. */

#include <security/pam_appl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int standinEndCalls = 0;
int standinLastEndStatus = -1;

static const struct pam_conv* standinConv;
static int standinHandle;

#ifdef STANDIN_FAIL_DELAY
typedef void (*StandinDelayFn)(int, unsigned, void*);
static StandinDelayFn standinDelayHook;

int pam_set_item(pam_handle_t* pamh, int item, const void* value)
{
  (void)pamh;
  if (item != PAM_FAIL_DELAY)
    return PAM_BAD_ITEM;
  /* PAM passes the hook as an item pointer, as the caller does. */
  memcpy(&standinDelayHook, &value, sizeof(standinDelayHook));
  return PAM_SUCCESS;
}
#endif

int pam_start(const char* service, const char* user, const struct pam_conv* conv,
              pam_handle_t** pamh)
{
  (void)user;
  standinConv = conv;
#ifdef STANDIN_FAIL_DELAY
  standinDelayHook = NULL;
#endif
  *pamh = (pam_handle_t*)&standinHandle;
  return strcmp(service, "failstart") == 0 ? PAM_SYSTEM_ERR : PAM_SUCCESS;
}

int pam_end(pam_handle_t* pamh, int status)
{
  (void)pamh;
  standinEndCalls++;
  standinLastEndStatus = status;
  return PAM_SUCCESS;
}

int pam_authenticate(pam_handle_t* pamh, int flags)
{
  (void)pamh;
  (void)flags;
  struct pam_message m = {PAM_PROMPT_ECHO_OFF, "Password: "};
  const struct pam_message* mp = &m;
  struct pam_response* r = NULL;
  if (standinConv->conv(1, &mp, &r, standinConv->appdata_ptr) != PAM_SUCCESS)
    return PAM_AUTH_ERR;
  int ok = r && r[0].resp && strcmp(r[0].resp, "standin") == 0;
  if (r) {
    free(r[0].resp);
    free(r);
  }
#ifdef STANDIN_FAIL_DELAY
  if (!ok && standinDelayHook)
    standinDelayHook(PAM_AUTH_ERR, STANDIN_FAIL_DELAY, NULL);
#endif
  return ok ? PAM_SUCCESS : PAM_AUTH_ERR;
}

const char* pam_strerror(pam_handle_t* pamh, int code)
{
  (void)pamh;
  static char text[64];
  snprintf(text, sizeof(text), "standin error %d", code);
  return text;
}
