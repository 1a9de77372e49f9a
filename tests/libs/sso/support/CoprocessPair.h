// The two ends of the coprocess channel for the "gss" tests: a forked child
// that serves "gss" as the root coprocess does, with its own acceptor, and
// this process's end of the channel.

#ifndef TESTS_LIBS_SSO_SUPPORT_COPROCESSPAIR_H
#define TESTS_LIBS_SSO_SUPPORT_COPROCESSPAIR_H

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lib1/io/MsgIpc.h"

namespace ssotest {

typedef std::vector<uint8_t> Bytes;

class CoprocessPair {
public:
  CoprocessPair() : child(-1) {}
  ~CoprocessPair();
  CoprocessPair(const CoprocessPair&) = delete;
  CoprocessPair& operator=(const CoprocessPair&) = delete;

  // Forks the serving child; childSetup runs in it before it serves (and
  // ends it with status 2 when it returns false).
  bool start(const std::function<bool()>& childSetup = nullptr);
  // The same, but this end is handed to the caller (close-on-exec, owned by
  // the caller) instead of being opened as a channel here; -1 on failure.
  int startDetached(const std::function<bool()>& childSetup = nullptr);
  // Sends one "gss" request body and returns the body of its "gssResult".
  Bytes request(const Bytes& body);
  // Closes this end; the child's exit status (0: it served until the
  // channel ended, 1: an error reached its message loop).
  int finish();

  std::unique_ptr<io::MsgIpc> channel;
  pid_t child;
};

// Builders of request bodies and of expected replies.
Bytes u32(uint32_t v);
Bytes u16(uint16_t v);
Bytes str32(const std::string& s);
Bytes text(const std::string& s);
Bytes operator+(Bytes a, const Bytes& b);

}  // namespace ssotest

#endif
