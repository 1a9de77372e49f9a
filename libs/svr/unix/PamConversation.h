// One PAM transaction for one service and one user.
//
// The transaction starts at construction and ends at destruction. The PAM
// library is not linked: every function is looked up at run time, one at a
// time, through "pam[0],pam"; without the library every function is missing
// and authentication reports svr::UserPasswdCheck::NotAvailable. The
// password reaches PAM through the conversation function, which answers
// exactly one prompt per authentication.

#ifndef LIBS_SVR_UNIX_PAMCONVERSATION_H
#define LIBS_SVR_UNIX_PAMCONVERSATION_H

#include <vector>

#include "lib1/plat/String.h"
#include "libs/svr/PamParameters.h"

struct pam_message;
struct pam_response;

namespace svr {

class PamConversation {
public:
  // Throws plat::Exception "Invalid PAM application name" for a service
  // name that contains '/' or begins with '.'. A failing pam_start is
  // reported by the next authenticate or accountOnly.
  PamConversation(const char* service, const char* user);
  // pam_end, unless a required function was missing.
  ~PamConversation();
  PamConversation(const PamConversation&) = delete;
  PamConversation& operator=(const PamConversation&) = delete;

  // Authentication, then the account rules when accountCheck is set.
  bool authenticate(const char* password, bool accountCheck);
  // The account rules alone.
  bool accountOnly();
  // The user name that PAM settled on (new[] text for the caller); the name
  // given at construction when PAM reports none.
  char* getUser();

  // The session facility.
  void startSession(const char* remoteHost);
  void establishCredentials();
  void openSession();
  void closeSession();
  // PAM's environment less the entries that must not pass to a session.
  std::vector<plat::String> environment();

  // The error text of a PAM code.
  const char* errorText(int code);

  // Where the conversation record lives; the layout is PAM's struct
  // pam_conv.
  struct ConvRecord {
    int (*conv)(int, const struct pam_message**, struct pam_response**, void*);
    void* appdata;
  };

  ConvRecord conversation;
  void* handle;
  int status;
  char missingFunctions[48];
  plat::String user;
  bool authenticated;
  bool credEstablished;
  bool sessionOpen;

  // Lent to the conversation function during pam_authenticate only; the
  // conversation clears it when it hands the password over.
  static const char* pamPassword;

  // Test seam: the library list (default "pam[0],pam"). Forgets
  // every function looked up so far.
  static void setLibrarySpec(const char* spec);
};

// The conversation function in the form PAM defines.
int pamConversationFunction(int n, const struct pam_message** msgs, struct pam_response** resp,
                            void* appdata);

}  // namespace svr

#endif
