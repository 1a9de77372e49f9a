// The unprivileged side of the acceptor-factory test: started as the X
// server is, with ROOT_COPROCESS_FD, it takes the process's acceptor from
// getGssAcceptorImpl and runs one exchange through it, printing one line per
// step:
//   impl=ipc|direct
//   new=<id>
//   process=<0|1> principal=<text> user=<text> reply=<text>
//   delete=ok
//   error=<text>

#include <cstdio>
#include <string>
#include <vector>

#include "lib1/plat/Exception.h"
#include "libs/sso/unix/GaiDirect.h"
#include "libs/sso/unix/GaiIpc.h"
#include "libs/sso/unix/GssAcceptorImpl.h"

int main(int argc, char** argv)
{
  // Without a link (as root, say) the work is done here, as in the
  // coprocess.
  sso::useGaiDirect();
  try {
    sso::GssAcceptorImpl* gai = sso::getGssAcceptorImpl();
    std::printf("impl=%s\n", dynamic_cast<sso::GaiIpc*>(gai)      ? "ipc"
                             : dynamic_cast<sso::GaiDirect*>(gai) ? "direct"
                                                                  : "other");
    std::printf("same=%d\n", gai == sso::getGssAcceptorImpl() ? 1 : 0);
    std::fflush(stdout);
    int id = gai->newContext();
    std::printf("new=%d\n", id);
    std::string token = argc > 1 ? argv[1] : "ok:alice@EX.TEST";
    plat::MBuf<unsigned char> out;
    plat::String principal, user;
    std::vector<plat::String> messages;
    bool done = gai->process(id, (int)token.size(),
                             reinterpret_cast<const unsigned char*>(token.data()), out, principal,
                             user, messages);
    std::printf("process=%d principal=%s user=%s reply=%.*s\n", done ? 1 : 0,
                principal.isNull() ? "(null)" : principal.get(),
                user.isNull() ? "(null)" : user.get(), out.length,
                reinterpret_cast<const char*>(out.data));
    gai->deleteContext(id);
    std::printf("delete=ok\n");
  } catch (plat::Exception& e) {
    std::printf("error=%s\n", e.text);
  }
  return 0;
}
