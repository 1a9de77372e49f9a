// A stand-in for the X server core "Rido-core".
//
// The real core is a separate program. This one shows the launcher's work
// from the core's side: at start it reports its argument vector, its user and
// group IDs and the descriptor of its link to the root coprocess; then it
// performs the requests that it reads from standard input, one a line,
// through the Ipc forms of the privileged services, and prints one result
// line for each. At the end of its input it closes the link and exits.

#ifndef STANDIN_CORE_STANDINCORE_H
#define STANDIN_CORE_STANDINCORE_H

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "standin-core/ResultLine.h"

namespace io {
class MsgIpc;
}
class RfbFront;

class StandinCore {
public:
  // Requests are read from inFd; reports and results go to out, prompts to
  // err.
  StandinCore(int inFd, FILE* out, FILE* err);
  // Bytes of result lines waiting for the output beyond which no more
  // requests are read.
  enum { outputQueueLimit = 65536 };
  ~StandinCore();
  StandinCore(const StandinCore&) = delete;
  StandinCore& operator=(const StandinCore&) = delete;

  // The request syntax.
  static const char* usage();

  void reportStart(int argc, char** argv);
  // Starts listening for RFB clients when the arguments ask for it; false
  // (with an error line) when they are wrong or listening fails.
  bool startFront(int argc, char** argv);
  // Serves requests, and RFB clients, until the end of the input; the exit
  // status.
  int serve();

private:
  void request(const std::string& line, bool tooLong);
  // A whole request line is waiting in `pending`.
  bool lineBuffered() const;
  void publicKey();
  void generateKey();
  void rfbStatus();
  // One request line without its line feed; false at the end of the input.
  bool readLine(std::string& line, bool* tooLong);
  // The next line into buf, which the caller wipes when it held a secret;
  // false at the end of the input. A line longer than buf is read to its
  // end and returned cut, with *tooLong set.
  bool takeLine(char* buf, size_t size, bool* tooLong);
  void check(const char* request, const char* message, const std::string& user, bool withPassword,
             bool wellFormed);
  void gssNew();
  // The token line is taken even when the request is wrong, so that it is
  // never read as a request of its own.
  void gssStep(const std::vector<std::string>& words);
  void gssDelete(const std::string& idText);
  // words are the request's words; info is what follows the fixed words of
  // a "printeradd" line.
  void printer(const std::vector<std::string>& words, const std::string& info);
  // Control characters are shown escaped, so that a result stays one line
  // whatever text the coprocess sent back.
  void result(const char* request, const char* format, ...) __attribute__((format(printf, 3, 4)));

  int inFd;
  FILE* out;
  FILE* err;
  // The result lines once requests are served: out's descriptor, queued.
  ResultOutput output;
  io::MsgIpc* link;
  std::unique_ptr<RfbFront> front;
  // Bytes read from inFd and not yet taken; wiped as they are taken, since
  // they may hold a password.
  char pending[4096];
  size_t pendingLen;
};

#endif
