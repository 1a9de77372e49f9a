// The user-name-and-password step of the RFB 3/4 security types. It has no
// type number of its own: an enclosing type runs it, typically inside the
// encrypted streams that its key exchange set up, and it reads and writes
// through whatever streams the connection holds at the time.
//
// The server tells the client which of the two fields it needs in one byte
// (0 none, 1 both, 2 password only, 3 user name only); unless that is 0 the
// client answers with both as U8-length strings.

#ifndef LIBS_RFBSEC_SSECTYPEUSERPASSWD_H
#define LIBS_RFBSEC_SSECTYPEUSERPASSWD_H

#include "lib1/plat/String.h"
#include "lib1/rdr/StateMachine.h"
#include "libs/rfb/SSecType.h"

namespace rfbsec {

class UserPasswdVerifier;

class SSecTypeUserPasswd : public rfb::SSecType {
public:
  SSecTypeUserPasswd(int type, rfb::SConnection* conn, UserPasswdVerifier* verifier);
  // Wipes the password and the user name.
  ~SSecTypeUserPasswd() override;

  // True once the credentials have been accepted; false while input is
  // missing. A refusal is thrown.
  bool processMsg() override;
  // Nothing travels: the step must have finished.
  void unserialize(rdr::InStream& in) override;
  void serialize(rdr::OutStream& out) override;

  // Not owned.
  UserPasswdVerifier* verifier;
  rdr::StateMachine<SSecTypeUserPasswd> sm;
  // Wiped when replaced or freed.
  plat::String userName;
  plat::String password;

private:
  bool sendRequirement();
  bool readCredentials();
  bool verify();
};

}  // namespace rfbsec

#endif
