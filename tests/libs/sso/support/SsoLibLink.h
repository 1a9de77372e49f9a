// The machine's "/etc/qel/ssolib", pointed where a test needs it and put
// back as it was (absent, or the entry that was there) when the object goes.

#ifndef TESTS_LIBS_SSO_SUPPORT_SSOLIBLINK_H
#define TESTS_LIBS_SSO_SUPPORT_SSOLIBLINK_H

#include <string>

namespace ssotest {

class SsoLibLink {
public:
  SsoLibLink();
  ~SsoLibLink();
  SsoLibLink(const SsoLibLink&) = delete;
  SsoLibLink& operator=(const SsoLibLink&) = delete;

  // Makes the link point at target; false when it cannot.
  bool point(const std::string& target);
  // Removes the link.
  void remove();

  static const char* const path;

private:
  bool createdDir;
  bool blocked;
  std::string saved;
};

}  // namespace ssotest

#endif
