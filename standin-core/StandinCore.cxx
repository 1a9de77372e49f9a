/*
 * Reads requests as lines from inFd and answers each through the root coprocess. serve waits for
 * input, request picks a method by the first word, and that method makes its exchange over link
 * and prints its outcome with result. reportStart has to run before startFront, because it sets
 * the link that the RFB front is given; without a link, the requests that need one answer with an
 * error. Passwords and tokens follow on a second line out of the same pending buffer, so input
 * must be read through takeLine alone. An exchange holds up the loop until its reply has come.
 */
#include "standin-core/StandinCore.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "lib1/io/FdIo.h"
#include "lib1/io/MsgIpc.h"
#include "lib1/plat/Exception.h"
#include "lib1/plat/Hex.h"
#include "lib1/plat/MBuf.h"
#include "lib1/plat/String.h"
#include "libs/rfb/SecTypes.h"
#include "libs/rfb/U16List.h"
#include "libs/sso/unix/GssAcceptorImpl.h"
#include "libs/svr/SecIpcMessages.h"
#include "libs/svr/UacPamIpc.h"
#include "libs/svr/UpcEtcPasswdIpc.h"
#include "libs/svr/UpcPamIpc.h"
#include "libs/svr/unix/RootHelperIpc.h"
#include "rido/AddRemPrinter.h"
#include "rido/AddRemPrinterIpc.h"
#include "standin-core/CoprocessLink.h"
#include "standin-core/ResultLine.h"
#include "standin-core/RfbFront.h"

namespace {

const char* const usageText =
    "Rido-core (stand-in for the X server core)\n"
    "\n"
    "Reports how it was started, then performs the requests that it reads\n"
    "from standard input, one a line, through the root coprocess, and prints\n"
    "one result line for each. With -rfbport it also serves RFB clients,\n"
    "whose security phase the coprocess runs. At the end of its input it\n"
    "ends its RFB clients, closes its link to the coprocess and exits.\n"
    "\n"
    "Options (other arguments, such as the X server's, are ignored):\n"
    "  -rfbport PORT        listen for RFB clients on TCP port PORT (0: a free\n"
    "                       port, which the report names)\n"
    "  -interface ADDRESS   the numeric address to listen on (default 127.0.0.1)\n"
    "  -SecurityTypes LIST  the security types offered to RFB 3 and 4 clients,\n"
    "                       by name or family, comma-separated (default\n"
    "                       SSOr,SSOne,RA2r,RA2ne)\n"
    "\n"
    "RFB 5.0 is offered with the cipher suites RA4_256, RA4_128 and\n"
    "RA4ne_128; the authentication methods are single sign-on, then user\n"
    "name and password.\n"
    "\n"
    "Report at start, one line each:\n"
    "  argv[N]: TEXT\n"
    "  uid: real R effective E saved S\n"
    "  gid: real R effective E saved S\n"
    "  link: fd N                 (or \"link: none\")\n"
    "  ROOT_COPROCESS_FD: unset   (or its value, when it was not taken)\n"
    "  rfb: listening on HOST::PORT   (with -rfbport)\n"
    "\n"
    "Requests:\n"
    "  upcpam USER        check USER's password through PAM (\"UpcPam\")\n"
    "  upcetcpasswd USER  check USER's password against the password file\n"
    "                     (\"UpcEtcPasswd\")\n"
    "  uacpam USER        apply the PAM account rules to USER (\"UacPam\")\n"
    "  gssnew             open a single sign-on context (\"gss\")\n"
    "  gssstep ID         one step of context ID with the client's token, which\n"
    "                     follows on a line of its own in hexadecimal (an empty\n"
    "                     line for an empty token) (\"gss\")\n"
    "  gssdelete ID       delete context ID (\"gss\")\n"
    "  printeradd NAME PPDFILE URIHEAD URITAIL USERS [INFO...]\n"
    "                     add the printer NAME with the device URI\n"
    "                     qel:/URIHEAD/URITAIL, the PPD file PPDFILE (read with\n"
    "                     the desktop owner's rights), the users allowed to\n"
    "                     print USERS and the rest of the line as its\n"
    "                     description (\"printerAdd\")\n"
    "  printerrem NAME    remove the printer NAME (\"printerRem\")\n"
    "  printersetallowed NAME USERS\n"
    "                     let only USERS print on NAME (\"printerSetAllowed\")\n"
    "  printertidy        remove the shared printers whose print socket is dead,\n"
    "                     and dead print sockets (\"printerTidy\")\n"
    "  getpublickey       the server's RSA public key (\"GetPublicKey\")\n"
    "  generateprivatekey make sure that the server has an RSA private key\n"
    "                     (\"GeneratePrivateKey\")\n"
    "  rfbstatus          the RFB clients served now, and the accepts refused so\n"
    "                     far for want of descriptors or memory (with -rfbport)\n"
    "The password of upcpam and upcetcpasswd follows on a line of its own;\n"
    "it is never echoed.\n"
    "Words are separated by blanks; a text field of a printer request is sent\n"
    "cut to 255 bytes.\n"
    "\n"
    "Results:\n"
    "  REQUEST: accepted NAME     NAME as the check gave it back\n"
    "  REQUEST: refused\n"
    "  REQUEST: not available: TEXT\n"
    "  REQUEST: auth failure: TEXT\n"
    "  gssnew: context ID\n"
    "  gssstep: continue TOKEN    TOKEN for the client in hexadecimal, \"-\"\n"
    "                             when there is none\n"
    "  gssstep: complete TOKEN principal \"PRINCIPAL\" user \"USER\"\n"
    "                             followed by note \"TEXT\" for each note on\n"
    "                             how the name was mapped; \\ and \" inside\n"
    "                             the quotes are preceded by \\\n"
    "  gssdelete: deleted\n"
    "  REQUEST: success (status 0xSSSS)   printer requests, with the IPP\n"
    "  REQUEST: failure (status 0xSSSS)   status in hexadecimal\n"
    "  getpublickey: BITS bits N HEX E HEX   the modulus and the exponent,\n"
    "                             each (BITS + 7) / 8 bytes\n"
    "  getpublickey: no key\n"
    "  generateprivatekey: new key        this request made the key\n"
    "  generateprivatekey: existing key\n"
    "  rfbstatus: clients N refused accepts R\n"
    "  REQUEST: error: TEXT\n"
    "\n"
    "One line for each RFB client, PEER its address and port:\n"
    "  rfb: PEER: authenticated USER\n"
    "  rfb: PEER: closed: REASON\n"
    "An authenticated client is shown a small desktop; a full\n"
    "FramebufferUpdateRequest is answered with one raw rectangle.\n"
    "When a new RFB client would leave the core fewer than 16 descriptors\n"
    "for its own work, or finds none or no memory, the core takes no new\n"
    "ones until a client ends or 100 ms have passed, serving the others\n"
    "meanwhile, and says so once until it takes one again:\n"
    "  rfb: error: accept: TEXT\n"
    "A control character in a result is shown as \\xHH.\n";

// The client's token in hexadecimal: the most that "gss" carries.
const size_t maxTokenHex = 2 * 65535;

// Runs of blanks count as one separator, and blanks at either end give no empty words: " upcpam
// bob " becomes "upcpam" and "bob". A blank line gives an empty list.
std::vector<std::string> splitWords(const std::string& line)
{
  std::vector<std::string> words;
  size_t at = 0;
  for (;;) {
    at = line.find_first_not_of(" \t", at);
    if (at == std::string::npos)
      return words;
    size_t end = line.find_first_of(" \t", at);
    words.push_back(line.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos)
      return words;
    at = end;
  }
}

// The line after its first n words and the blanks that follow them.
std::string afterWords(const std::string& line, size_t n)
{
  // Each round skips the blanks before a word and then the word itself, leaving at on the blank
  // behind it. With n = 6, "printeradd lp a.ppd h t bob My  printer" gives "My  printer": blanks
  // inside the rest are kept, which joining the split words would lose. A line with no more than n
  // words gives an empty string.
  size_t at = 0;
  for (size_t i = 0; i < n; i++) {
    at = line.find_first_not_of(" \t", at);
    if (at == std::string::npos)
      return "";
    at = line.find_first_of(" \t", at);
    if (at == std::string::npos)
      return "";
  }
  at = line.find_first_not_of(" \t", at);
  return at == std::string::npos ? "" : line.substr(at);
}

// A context ID: decimal digits for a 32-bit value, as "gss" carries it.
bool parseId(const std::string& text, int* id)
{
  // Ten digits are enough for 4294967295, and the largest ten-digit number, 9999999999, still fits
  // 64 bits, so strtoull cannot overflow before the range test below. The digit test also keeps
  // out the sign and the leading blanks that strtoull would accept.
  if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  unsigned long long value = std::strtoull(text.c_str(), nullptr, 10);
  if (value > 0xffffffffULL)
    return false;
  *id = static_cast<int>(static_cast<uint32_t>(value));
  return true;
}

// Puts a backslash before each quote and backslash, so that a reader can find where the field
// ends: a"b becomes "a\"b". A null string gives an empty pair of quotes.
std::string quoted(const plat::String& text)
{
  std::string q = "\"";
  for (const char* p = text.get(); p && *p; p++) {
    if (*p == '"' || *p == '\\')
      q += '\\';
    q += *p;
  }
  return q + "\"";
}

// Turns echo off on a terminal for as long as it lives.
class NoEcho {
public:
  // When fd is no terminal, or its settings cannot be read or changed, active stays false and the
  // destructor leaves the terminal alone. saved may be used only when active is true. TCSAFLUSH
  // also discards what was typed but not yet read.
  explicit NoEcho(int fd) : fd(fd), active(false)
  {
    if (!isatty(fd) || tcgetattr(fd, &saved) != 0)
      return;
    struct termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    active = tcsetattr(fd, TCSAFLUSH, &quiet) == 0;
  }
  ~NoEcho()
  {
    if (active)
      tcsetattr(fd, TCSAFLUSH, &saved);
  }

  int fd;
  bool active;
  struct termios saved;
};

// The body of the one reply that a request waits for.
class ReplyBody : private io::MsgIpc::Reader {
public:
  // Registers itself before exchange sends anything, so the reply finds its reader. Only the
  // pointer to replyName is kept, so the string must outlive the object; the callers pass message
  // name constants.
  ReplyBody(io::MsgIpc* link, const char* replyName) : io::MsgIpc::Reader(link), name(replyName)
  {
    link->registerReader(replyName, this);
  }

  // Sends the request, which has no body, and waits for the reply.
  void exchange(const char* request)
  {
    ipc->startMessage(request)->endMsg(true);
    ipc->readMessage(name);
  }

  // Grows with each reply and is not cleared between them, so an object serves for one exchange.
  std::vector<unsigned char> body;

private:
  // Collects the message byte by byte up to its end, whatever its length. The check of the size is
  // left to publicKey and generateKey, which know the layout they expect.
  bool readMsg(const char*, rdr::FramedInStream* is, io::MsgIpc*) override
  {
    while (!is->atEnd())
      body.push_back(is->readU8());
    return true;
  }

  const char* name;
};

std::string hex(const unsigned char* bytes, size_t n)
{
  plat::String text;
  text.adopt(plat::binToHex(static_cast<int>(n), reinterpret_cast<const char*>(bytes)));
  return text.get();
}

}  // namespace

// out and output write to the same descriptor, the first through stdio's buffer and the second
// past it. Text printed to out has to be flushed before the first result, or the lines would
// change places.
StandinCore::StandinCore(int inFd, FILE* out, FILE* err)
  : inFd(inFd), out(out), err(err), output(fileno(out)), link(nullptr), pendingLen(0)
{}

StandinCore::~StandinCore()
{
  // Bytes read ahead may hold a password or a token that no request has taken yet.
  plat::wipe(pending, sizeof(pending));
}

// Returns true without a front when no -rfbport was given, and false only for an error, which it
// has then printed. Arguments it does not know are skipped, as they may be the X server's.
bool StandinCore::startFront(int argc, char** argv)
{
  const char* port = nullptr;
  const char* address = "127.0.0.1";
  const char* secTypes = nullptr;
  for (int i = 1; i < argc; i++) {
    // value points at the variable that the option sets, so the missing-value test and the
    // assignment are written once for all three. The argument after an option is used up as its
    // value even if it looks like an option, and the last of repeated options wins.
    const char** value = std::strcmp(argv[i], "-rfbport") == 0        ? &port
                         : std::strcmp(argv[i], "-interface") == 0     ? &address
                         : std::strcmp(argv[i], "-SecurityTypes") == 0 ? &secTypes
                                                                        : nullptr;
    if (!value)
      continue;
    if (i + 1 == argc) {
      std::fprintf(out, "rfb: error: %s needs a value\n", argv[i]);
      return false;
    }
    *value = argv[++i];
  }
  if (!port)
    return true;
  int portNumber = -1;
  if (!parseId(port, &portNumber) || portNumber > 65535) {
    std::fprintf(out, "rfb: error: bad port %s\n", port);
    return false;
  }
  front.reset(new RfbFront(link, &output));
  // Without -SecurityTypes the front keeps the list that its security object was built with. The
  // types are set before listenOn, so no client can connect under the default list.
  if (secTypes) {
    rfb::U16List types;
    rfb::parseSecTypes(secTypes, types);
    front->security.setSecTypes(types);
  }
  try {
    std::fprintf(out, "rfb: listening on %s\n", front->listenOn(address, portNumber).c_str());
  } catch (plat::Exception& e) {
    std::fprintf(out, "rfb: error: %s\n", e.text);
    // With the front gone, serve polls only input and output, and rfbstatus answers that there is
    // none.
    front.reset();
    return false;
  }
  std::fflush(out);
  return true;
}

const char* StandinCore::usage()
{
  return usageText;
}

void StandinCore::reportStart(int argc, char** argv)
{
  for (int i = 0; i < argc; i++)
    std::fprintf(out, "argv[%d]: %s\n", i, argv[i]);
  uid_t ruid, euid, suid;
  gid_t rgid, egid, sgid;
  getresuid(&ruid, &euid, &suid);
  getresgid(&rgid, &egid, &sgid);
  std::fprintf(out, "uid: real %u effective %u saved %u\n", static_cast<unsigned>(ruid),
               static_cast<unsigned>(euid), static_cast<unsigned>(suid));
  std::fprintf(out, "gid: real %u effective %u saved %u\n", static_cast<unsigned>(rgid),
               static_cast<unsigned>(egid), static_cast<unsigned>(sgid));

  try {
    link = svr::getRootHelperIpc();
  } catch (plat::Exception& e) {
    std::fprintf(out, "link: error: %s\n", e.text);
  }
  CoprocessLink* transport = link ? CoprocessLink::takeOver(link) : nullptr;
  if (transport)
    std::fprintf(out, "link: fd %d\n", transport->getFd());
  else if (!link)
    std::fprintf(out, "link: none\n");

  // Looked up only after getRootHelperIpc has run, so that the line shows whether the variable is
  // still there once the link has been set up.
  const char* leftOver = std::getenv("ROOT_COPROCESS_FD");
  std::fprintf(out, "ROOT_COPROCESS_FD: %s\n", leftOver ? leftOver : "unset");
  std::fflush(out);
}

int StandinCore::serve()
{
  // What the report said goes before the first result.
  std::fflush(out);
  for (;;) {
    // Bytes already in pending are not seen by poll. If a whole line is there, waiting could last
    // until the peer sends more, so it is handled at once.
    if (!lineBuffered()) {
      // Requests wait while the output is long: each adds to it.
      bool room = output.queued() < outputQueueLimit;
      // Entries 0 and 1 keep their places even when unused: poll ignores a descriptor of -1 and
      // reports nothing for it. The front's entries therefore start at 2, the index that handle
      // gets below. Output is watched only while something is queued, since a writable descriptor
      // would otherwise wake poll over and over.
      std::vector<pollfd> fds = {{room ? inFd : -1, POLLIN, 0},
                                 {output.queued() ? output.getFd() : -1, POLLOUT, 0}};
      // The front may need a limit on the wait, for work that poll does not report or for the end
      // of a pause in accepting. Without a front, poll waits as long as it takes.
      int timeoutMs = front ? front->addPollFds(fds) : -1;
      if (poll(fds.data(), fds.size(), timeoutMs) < 0) {
        // A signal cut the wait short. The next round builds the list anew, so revents from the
        // failed call are not used.
        if (errno == EINTR)
          continue;
        result("rfb", "error: poll: %s", std::strerror(errno));
        break;
      }
      if (fds[1].revents)
        output.deliver();
      if (front)
        front->handle(fds, 2);
      // Any event counts, including a hang-up without data: the read in takeLine then finds the
      // end of input and the loop ends.
      if (!fds[0].revents)
        continue;
    }
    std::string line;
    bool tooLong = false;
    if (!readLine(line, &tooLong))
      break;
    request(line, tooLong);
  }
  // Exchanges under way are aborted while the link is still there.
  front.reset();
  // The coprocess ends when its peer goes.
  if (link)
    link->close(false);
  // Results may still be queued here, and after the loop nothing else would write them out.
  output.drain();
  return 0;
}

void StandinCore::request(const std::string& line, bool tooLong)
{
  // The words of a line that was cut short cannot be relied on, so the result carries "?" in place
  // of a request name.
  if (tooLong) {
    result("?", "error: request too long");
    return;
  }
  // upcpam, upcetcpasswd and gssstep are passed on even with a wrong number of words, because a
  // second line follows them and has to be read in any case. Otherwise a password would be taken
  // for the next request. The other requests are matched together with their argument count and
  // fall through to the error at the end.
  std::vector<std::string> words = splitWords(line);
  if (words.empty())
    return;
  const std::string& request = words[0];
  size_t args = words.size() - 1;
  std::string user = args >= 1 ? words[1] : "";
  if (request == "upcpam")
    check("upcpam", "UpcPam", user, true, args == 1);
  else if (request == "upcetcpasswd")
    check("upcetcpasswd", "UpcEtcPasswd", user, true, args == 1);
  else if (request == "uacpam" && args == 1)
    check("uacpam", "UacPam", user, false, true);
  else if (request == "gssnew" && args == 0)
    gssNew();
  else if (request == "gssstep")
    gssStep(words);
  else if (request == "gssdelete" && args == 1)
    gssDelete(words[1]);
  else if ((request == "printeradd" && args >= 5) || (request == "printerrem" && args == 1) ||
           (request == "printersetallowed" && args == 2) ||
           (request == "printertidy" && args == 0))
    printer(words, request == "printeradd" ? afterWords(line, 6) : "");
  else if (request == "getpublickey" && args == 0)
    publicKey();
  else if (request == "generateprivatekey" && args == 0)
    generateKey();
  else if (request == "rfbstatus" && args == 0)
    rfbStatus();
  else
    result(request.c_str(), "error: unknown request or wrong arguments (see -help)");
}

void StandinCore::rfbStatus()
{
  // True without -rfbport, and also after listening has failed in startFront.
  if (!front) {
    result("rfbstatus", "error: no RFB front (see -help)");
    return;
  }
  result("rfbstatus", "clients %zu refused accepts %lu", front->clientCount(), front->refused());
}

bool StandinCore::lineBuffered() const
{
  return std::memchr(pending, '\n', pendingLen) != nullptr;
}

void StandinCore::publicKey()
{
  if (!link) {
    result("getpublickey", "error: no coprocess link");
    return;
  }
  // The body is a 32-bit length in bits, high byte first, then modulus and exponent, each filling
  // (bits + 7) / 8 bytes. For 2048 bits that is 256 bytes each and 4 + 512 = 516 in all.
  try {
    ReplyBody reply(link, svr::getPublicKeyReplyMsg);
    reply.exchange(svr::getPublicKeyMsg);
    const std::vector<unsigned char>& b = reply.body;
    // Four bytes of 0xff mean that there is no key. This is tested first, as the value would
    // otherwise be taken for a length and the reply be called malformed.
    if (b.size() == 4 && b[0] == 0xff && b[1] == 0xff && b[2] == 0xff && b[3] == 0xff) {
      result("getpublickey", "no key");
      return;
    }
    uint32_t bits = 0;
    // Stops early on a body shorter than four bytes, which the size test below then rejects.
    for (size_t i = 0; i < 4 && i < b.size(); i++)
      bits = bits << 8 | b[i];
    size_t n = (static_cast<size_t>(bits) + 7) / 8;
    if (b.size() < 4 || b.size() != 4 + 2 * n) {
      result("getpublickey", "error: malformed reply");
      return;
    }
    // The strings that hex returns live until the end of this statement, so their c_str pointers
    // are still good while result formats them.
    result("getpublickey", "%u bits N %s E %s", static_cast<unsigned>(bits),
           hex(&b[4], n).c_str(), hex(&b[4 + n], n).c_str());
  } catch (plat::Exception& e) {
    result("getpublickey", "error: %s", e.text);
  }
}

void StandinCore::generateKey()
{
  if (!link) {
    result("generateprivatekey", "error: no coprocess link");
    return;
  }
  try {
    ReplyBody reply(link, svr::generatePrivateKeyReplyMsg);
    reply.exchange(svr::generatePrivateKeyMsg);
    // The body is a single flag, 1 when this request made the key and 0 when there was one
    // already; any other size or value is an error.
    if (reply.body.size() != 1 || reply.body[0] > 1)
      result("generateprivatekey", "error: malformed reply");
    else
      result("generateprivatekey", reply.body[0] ? "new key" : "existing key");
  } catch (plat::Exception& e) {
    result("generateprivatekey", "error: %s", e.text);
  }
}

// Takes a request line of up to 1023 bytes, a carriage return included. The buffer is wiped
// because what arrives as a request may be a secret sent at the wrong time. A zero byte ends the
// line early, as buf is copied as a C string.
bool StandinCore::readLine(std::string& line, bool* tooLong)
{
  char buf[1024];
  bool got = takeLine(buf, sizeof(buf), tooLong);
  line = got ? buf : "";
  plat::wipe(buf, sizeof(buf));
  return got;
}

// Moves one line from pending to buf, reading more from inFd as needed, and leaves what follows
// the line feed for the next call. Bytes beyond size - 1 are dropped but still read to the end of
// the line, so the next call starts on a fresh line. Returns false only when the input ends, or a
// read fails, before a single byte was taken; an empty line is a line.
bool StandinCore::takeLine(char* buf, size_t size, bool* tooLong)
{
  *tooLong = false;
  size_t len = 0;
  bool any = false;
  for (;;) {
    char* nl = static_cast<char*>(std::memchr(pending, '\n', pendingLen));
    size_t take = nl ? static_cast<size_t>(nl - pending) : pendingLen;
    // One byte is kept for the terminating zero. len never exceeds size - 1, so this cannot wrap
    // below zero.
    size_t room = size - 1 - len;
    size_t copy = take < room ? take : room;
    std::memcpy(buf + len, pending, copy);
    len += copy;
    if (take > copy)
      *tooLong = true;
    // Counts the line feed too. With "upcpam bob\nsecret\nrf" pending, 20 bytes, take is 10 and
    // used is 11; the 9 bytes left move to the front, and the 11 bytes behind them are wiped so
    // that no copy of a password stays in the buffer.
    size_t used = nl ? take + 1 : take;
    any = any || used > 0;
    std::memmove(pending, pending + used, pendingLen - used);
    plat::wipe(pending + pendingLen - used, used);
    pendingLen -= used;
    if (nl)
      break;
    // pending is empty at this point, since a round that finds no line feed uses up all of it. The
    // read can therefore fill the buffer from its start.
    ssize_t n = read(inFd, pending, sizeof(pending));
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0) {
      // A last line without its line feed still counts.
      if (!any)
        return false;
      break;
    }
    pendingLen = static_cast<size_t>(n);
  }
  buf[len] = 0;
  // Accepts lines ended by CR LF; only the last carriage return is removed.
  if (len > 0 && buf[len - 1] == '\r')
    buf[--len] = 0;
  return true;
}

void StandinCore::check(const char* request, const char* message, const std::string& user,
                        bool withPassword, bool wellFormed)
{
  // Stays empty for uacpam, which asks for no password but goes through the same call. From here
  // on every way out wipes the buffer first.
  char password[1024] = "";
  if (withPassword) {
    bool tooLong = false;
    bool got;
    {
      // Echo is off only inside this block, so the terminal is restored before any result is
      // printed. The prompt goes to err, which keeps it out of the results.
      NoEcho quiet(inFd);
      if (quiet.active)
        std::fprintf(err, "Password: ");
      std::fflush(err);
      got = takeLine(password, sizeof(password), &tooLong);
      if (quiet.active)
        std::fprintf(err, "\n");
    }
    if (!got || tooLong) {
      plat::wipe(password, sizeof(password));
      result(request, got ? "error: password too long" : "error: no password line");
      return;
    }
  }
  // Tested only now, after the password line has been taken, so that a malformed request does not
  // leave it behind in the input. The same goes for the missing link below.
  if (!wellFormed) {
    plat::wipe(password, sizeof(password));
    result(request, "error: unknown request or wrong arguments (see -help)");
    return;
  }
  if (!link) {
    plat::wipe(password, sizeof(password));
    result(request, "error: no coprocess link");
    return;
  }

  // The check gives the name back through this variable, and the accepted line prints it as it
  // stands afterwards. It is a separate copy, so user is left unchanged.
  char* name = plat::strDup(user.c_str());
  try {
    bool accepted;
    if (std::strcmp(message, "UpcPam") == 0) {
      svr::UpcPamIpc ipc(link);
      accepted = ipc.check(name, password);
    } else if (std::strcmp(message, "UpcEtcPasswd") == 0) {
      svr::UpcEtcPasswdIpc ipc(link);
      accepted = ipc.check(name, password);
    } else {
      svr::UacPamIpc ipc(link);
      accepted = ipc.check(name, password);
    }
    if (accepted)
      result(request, "accepted %s", name);
    else
      result(request, "refused");
  } catch (svr::UserPasswdCheck::NotAvailable& e) {
    result(request, "not available: %s", e.text);
  } catch (plat::Exception& e) {
    // This failure is told by the type name that the exception carries, not by its class.
    if (std::strcmp(e.type, "AuthFailure") == 0)
      result(request, "auth failure: %s", e.text);
    else
      result(request, "error: %s", e.text);
  }
  // Reached after a result and after either handler, as neither returns or throws again.
  delete[] name;
  plat::wipe(password, sizeof(password));
}

void StandinCore::gssNew()
{
  if (!link) {
    result("gssnew", "error: no coprocess link");
    return;
  }
  try {
    int id = sso::getGssAcceptorImpl()->newContext();
    // Printed unsigned because an ID uses all 32 bits: an int of -2 appears as 4294967294, which
    // parseId turns back into -2 for gssstep and gssdelete.
    result("gssnew", "context %u", static_cast<unsigned>(id));
  } catch (plat::Exception& e) {
    result("gssnew", "error: %s", e.text);
  }
}

void StandinCore::gssStep(const std::vector<std::string>& words)
{
  // The client's token is a credential: it is kept in buffers that wipe it
  // and is never repeated in the result.
  size_t size = maxTokenHex + 1;
  std::unique_ptr<char[]> hex(new char[size]);
  bool tooLong = false;
  // The token line is read before the request's words are checked, for the same reason as the
  // password in check: left in the input, it would be run as a request. The array is on the heap,
  // as it takes 131071 bytes.
  bool got = takeLine(hex.get(), size, &tooLong);
  plat::MBuf<unsigned char> token;
  bool isHex = got && !tooLong && plat::hexToBin(hex.get(), token);
  plat::wipe(hex.get(), size);

  int id = 0;
  if (words.size() != 2 || !parseId(words[1], &id)) {
    result("gssstep", "error: unknown request or wrong arguments (see -help)");
    return;
  }
  // isHex is false in all three cases, so the message tests the causes in order: no line, too
  // long, and only then a wrong digit.
  if (!got || tooLong || !isHex) {
    result("gssstep", "error: %s",
           !got ? "no token line" : tooLong ? "token too long" : "token is not hexadecimal");
    return;
  }
  if (!link) {
    result("gssstep", "error: no coprocess link");
    return;
  }
  try {
    plat::MBuf<unsigned char> reply(false);
    plat::String principal, user;
    std::vector<plat::String> notes;
    bool complete = sso::getGssAcceptorImpl()->process(id, token.length, token.data, reply,
                                                       principal, user, notes);
    plat::String replyHex;
    replyHex.adopt(plat::binToHex(reply.length, reinterpret_cast<const char*>(reply.data)));
    std::string text = complete ? "complete " : "continue ";
    // The dash keeps the token's place filled, so the words after it do not shift when there is no
    // token.
    text += reply.length > 0 ? replyHex.get() : "-";
    if (complete) {
      text += " principal " + quoted(principal) + " user " + quoted(user);
      for (const plat::String& note : notes)
        text += " note " + quoted(note);
    }
    // The text goes through "%s" because names and notes come from outside and may contain a
    // percent sign.
    result("gssstep", "%s", text.c_str());
  } catch (plat::Exception& e) {
    result("gssstep", "error: %s", e.text);
  }
}

void StandinCore::gssDelete(const std::string& idText)
{
  int id = 0;
  if (!parseId(idText, &id)) {
    result("gssdelete", "error: unknown request or wrong arguments (see -help)");
    return;
  }
  if (!link) {
    result("gssdelete", "error: no coprocess link");
    return;
  }
  try {
    sso::getGssAcceptorImpl()->deleteContext(id);
    result("gssdelete", "deleted");
  } catch (plat::Exception& e) {
    result("gssdelete", "error: %s", e.text);
  }
}

// Relies on request having checked the number of words for each name; the indexes below are not
// tested again. info is empty except for printeradd.
void StandinCore::printer(const std::vector<std::string>& words, const std::string& info)
{
  const char* request = words[0].c_str();
  if (!link) {
    result(request, "error: no coprocess link");
    return;
  }
  try {
    // With a link, the process's printers are the messaging form.
    print::AddRemPrinter* printers = print::getAddRemPrinter();
    bool ok = true;
    // add does not take its arguments in the order of the request: the description comes second
    // and the URI head last. In words, 1 is NAME, 2 PPDFILE, 3 URIHEAD, 4 URITAIL and 5 USERS.
    if (words[0] == "printeradd")
      ok = printers->add(words[1].c_str(), info.c_str(), words[2].c_str(), words[4].c_str(),
                         words[5].c_str(), words[3].c_str());
    else if (words[0] == "printerrem")
      ok = printers->remove(words[1].c_str());
    else if (words[0] == "printersetallowed")
      ok = printers->setAllowed(words[1].c_str(), words[2].c_str());
    else
      printers->tidy();
    // "printerTidy" has a result of its own, which the interface does not
    // return.
    if (words[0] == "printertidy")
      if (print::AddRemPrinterIpc* ipc = dynamic_cast<print::AddRemPrinterIpc*>(printers))
        ok = ipc->result;
    // The mask keeps the status to the four digits promised in the usage text; a value of -1 is
    // shown as 0xffff instead of eight digits.
    result(request, "%s (status 0x%04x)", ok ? "success" : "failure",
           static_cast<unsigned>(printers->lastStatus) & 0xffffu);
  } catch (plat::Exception& e) {
    result(request, "error: %s", e.text);
  }
}

// format must be a string of the program's own; text from elsewhere goes in as an argument. The
// request name is joined on afterwards and is not read as a format.
void StandinCore::result(const char* request, const char* format, ...)
{
  va_list args;
  va_start(args, format);
  va_list again;
  // The first vsnprintf only measures and uses up args, so the second needs a copy made
  // beforehand. For "refused" it returns 7, and the buffer gets 8 bytes with the terminating zero.
  // If formatting fails, the line has an empty text.
  va_copy(again, args);
  int len = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::vector<char> text(len > 0 ? static_cast<size_t>(len) + 1 : 1, 0);
  if (len > 0)
    std::vsnprintf(text.data(), text.size(), format, again);
  va_end(again);

  output.line(std::string(request) + ": " + text.data());
}
