/* A stand-in for the PAM library, for the cases that the real one does not
 * produce on demand: pam_start failing (for the service "failstart"), and
 * no pam_acct_mgmt or pam_get_item at all. It accepts the password
 * "standin" and counts its pam_end calls. */

#include <security/pam_appl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int standinEndCalls = 0;
int standinLastEndStatus = -1;

static const struct pam_conv* standinConv;
static int standinHandle;

int pam_start(const char* service, const char* user, const struct pam_conv* conv,
              pam_handle_t** pamh)
{
  (void)user;
  standinConv = conv;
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
  return ok ? PAM_SUCCESS : PAM_AUTH_ERR;
}

const char* pam_strerror(pam_handle_t* pamh, int code)
{
  (void)pamh;
  static char text[64];
  snprintf(text, sizeof(text), "standin error %d", code);
  return text;
}
