// Checks a user name and a password on behalf of the security types and
// authentication methods that ask for them.

#ifndef LIBS_RFBSEC_USERPASSWDVERIFIER_H
#define LIBS_RFBSEC_USERPASSWDVERIFIER_H

namespace rfb {
class SConnection;
class SSession;
}  // namespace rfb

namespace rfbsec {

class UserPasswdVerifier {
public:
  UserPasswdVerifier() {}
  UserPasswdVerifier(const UserPasswdVerifier&) = delete;
  UserPasswdVerifier& operator=(const UserPasswdVerifier&) = delete;
  virtual ~UserPasswdVerifier();
  virtual bool usernameRequired(rfb::SConnection* conn) = 0;
  virtual bool passwordRequired(rfb::SConnection* conn) = 0;
  // Asked without a connection.
  virtual bool passwordOptional();
  // Identity, not equal behaviour: two verifiers of one kind may still
  // answer differently.
  virtual bool isSame(const UserPasswdVerifier* other) const;
  // A new session owned by the caller, or null when the credentials are
  // refused; a check that cannot be made or an account that is locked out
  // raises an exception instead.
  virtual rfb::SSession* verify(rfb::SConnection* conn, const char* user,
                                const char* password) = 0;
};

}  // namespace rfbsec

#endif
