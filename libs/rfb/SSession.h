// The identity that a security type or an authentication method produces,
// kept by the connection for the rest of its life.

#ifndef LIBS_RFB_SSESSION_H
#define LIBS_RFB_SSESSION_H

namespace rdr {
class InStream;
class OutStream;
}  // namespace rdr

namespace rfb {

class SSession {
public:
  SSession();
  SSession(const SSession&) = delete;
  SSession& operator=(const SSession&) = delete;
  virtual ~SSession();
  // Whether the identity is granted any access at all.
  virtual bool accessAllowed() = 0;
  // Null while no name is set.
  virtual const char* getName();
  virtual void unserialize(rdr::InStream& in);
  virtual void serialize(rdr::OutStream& out);

  // new[]; implementations replace it with their own copy.
  char* name;
};

}  // namespace rfb

#endif
