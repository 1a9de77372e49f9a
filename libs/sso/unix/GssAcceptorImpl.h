// The GSS acceptor: one context per authentication attempt, one step per
// token from the client.
//
// The caller's order: newContext, then process once per token until it
// returns true or fails, then deleteContext whatever the outcome.
// GaiDirect does the work in the calling process; GaiIpc asks the root
// coprocess to do it.

#ifndef LIBS_SSO_UNIX_GSSACCEPTORIMPL_H
#define LIBS_SSO_UNIX_GSSACCEPTORIMPL_H

#include <vector>

#include "lib1/plat/MBuf.h"
#include "lib1/plat/String.h"

namespace sso {

class GssAcceptorImpl {
public:
  virtual ~GssAcceptorImpl() {}

  // The id of a new context.
  virtual int newContext() = 0;
  virtual void deleteContext(int id) = 0;
  // One acceptor step with the client's token. Afterwards out holds the
  // token to send back (possibly empty); it may be the buffer that holds
  // the input token. True when the context is established: principal then
  // holds the client's principal, user the local account name, and messages
  // has zero to three notes on how the name was mapped appended. Otherwise
  // user is null and principal and messages are left alone.
  virtual bool process(int id, int tokenLen, const unsigned char* token,
                       plat::MBuf<unsigned char>& out, plat::String& principal,
                       plat::String& user, std::vector<plat::String>& messages) = 0;
};

// The process's acceptor, made on first use and kept until exit: the Ipc
// form when the process has a link to the root coprocess, else the Direct
// form. The Direct form is root-side code, which the unprivileged X server
// does not link: a process that may do the work itself hands it over with
// useGaiDirect (GaiDirect.h); without it and without a link this raises
// plat::Exception.
GssAcceptorImpl* getGssAcceptorImpl();

// Makes the Direct form; null takes it away again.
void setGaiDirectMaker(GssAcceptorImpl* (*maker)());

}  // namespace sso

#endif
