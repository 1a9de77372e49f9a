/*
 * Runs the coprocess's side of a security phase and the X server's side in one process, joined by
 * a socket pair. A request built by secIpcRequest goes through start, which makes the connection;
 * each relay call then carries client bytes to it and collects the answer and, at the end, the
 * outcome. Both channels are driven by hand: a message is written on one end and then read on the
 * other, so the order of calls matters. PlainSecType and TestVerifier provide a simple login with
 * results chosen by user name and password.
 */
#include "tests/libs/svr/support/SecPhaseRelay.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "lib1/io/FdIo.h"
#include "lib1/io/Io.h"
#include "lib1/rdr/FramedOutStream.h"
#include "lib1/rdr/InStream.h"
#include "lib1/rdr/MemInStream.h"
#include "lib1/rdr/MemOutStream.h"
#include "lib1/rdr/OutStream.h"
#include "libs/rfb/AuthFailure.h"
#include "libs/rfb/Connection.h"
#include "libs/rfb/SConnection.h"
#include "libs/svr/SSession.h"
#include "libs/svr/SecIpcSConn.h"

namespace svrtest {

namespace {

// Written ahead of the saved state, so that unserialize refuses bytes that do not begin where
// serialize began.
const uint32_t stateMarker = 0x5ec5a7e0;

// Reads a length byte and then that many bytes, so a string has at most 255. The result is taken
// from the pointer that readBytes returns, which need not be the buffer passed in; length zero
// reads nothing more.
std::string readString8(rdr::InStream& in)
{
  int n = in.readU8();
  std::string s(static_cast<size_t>(n), '\0');
  if (n > 0) {
    const uint8_t* p = in.readBytes(&s[0], n);
    s.assign(reinterpret_cast<const char*>(p), static_cast<size_t>(n));
  }
  return s;
}

}  // namespace

// The password picks the result: "broken" throws, "pw" gives a session, and others give null,
// which PlainSecType turns into an AuthFailure. The user name "renamed-long" yields a session name
// of 300 characters, more than a one-byte length can express.
rfb::SSession* TestVerifier::verify(rfb::SConnection*, const char* user, const char* password)
{
  if (std::strcmp(password, "broken") == 0)
    throw plat::SystemException("verifier broke", EIO);
  if (std::strcmp(password, "pw") != 0)
    return nullptr;
  svr::SSession* session = new svr::SSession();
  // The system may report another name than the one tried.
  session->name = plat::strDup(std::strcmp(user, "renamed-long") == 0 ? std::string(300, 'x').c_str()
                                                                     : user);
  session->permissions = svr::Permissions("d");
  return session;
}

PlainSecType::PlainSecType(int type, rfb::SConnection* conn, rfbsec::UserPasswdVerifier* v)
  : rfb::SSecType(type, conn), verifier(v), greeted(false)
{
}

bool PlainSecType::processMsg()
{
  rdr::InStream* in = conn->is;
  // The greeting goes out once, even if processMsg is called again for the same object;
  // unserialize sets the flag too, so a restored object does not repeat it.
  if (!greeted) {
    conn->os->writeU8(1);
    greeted = true;
  }
  std::string name = readString8(*in);
  std::string password = readString8(*in);
  in->checkpoint();
  // The member is set only after both strings have been read, so serialize never writes a name
  // whose password was still missing.
  user = name;
  setDone();
  // These 1,100,000 bytes are written before the verifier is asked, so they precede a refusal as
  // well as a success.
  if (user == "flood") {
    std::vector<uint8_t> lots(1100000, 0xee);
    conn->os->writeBytes(lots.data(), static_cast<int>(lots.size()));
  }
  rfb::SSession* session = verifier->verify(static_cast<rfb::SConnection*>(conn), name.c_str(),
                                            password.c_str());
  if (!session)
    throw rfb::AuthFailure("Bad user name or password", 13);
  setSession(session);
  return true;
}

void PlainSecType::serialize(rdr::OutStream& out)
{
  out.writeU32(stateMarker);
  out.writeString8(user.c_str());
}

void PlainSecType::unserialize(rdr::InStream& in)
{
  if (in.readU32() != stateMarker)
    throw plat::Exception("PlainSecType: bad state");
  user = readString8(in);
  greeted = true;
}

PlainSecTypeFactory::PlainSecTypeFactory(rfbsec::SSecTypeFactoryMgr* registry,
                                         rfbsec::UserPasswdVerifier* v)
  : rfbsec::SSecTypeFactory(registry, 2, plainType), verifier(v)
{
}

rfb::SSecType* PlainSecTypeFactory::create(int type, rfb::SConnection* conn)
{
  return new PlainSecType(type, conn, verifier);
}

// Builds what PlainSecType::processMsg reads: "bob" and "pw" become 3 b o b 2 p w, seven bytes.
// Each string must fit a one-byte length, so 255 characters at most.
Bytes credentials(const std::string& user, const std::string& password)
{
  Bytes b;
  b.push_back(static_cast<uint8_t>(user.size()));
  b.insert(b.end(), user.begin(), user.end());
  b.push_back(static_cast<uint8_t>(password.size()));
  b.insert(b.end(), password.begin(), password.end());
  return b;
}

namespace {

// The fields carry no tags, so their order is the format: reply name, connection record, flags,
// then five lists, of which the second and fifth are left empty. The version is written into the
// caller's record, and stays there after the call.
Bytes requestOf(const std::string& replyName, rfb::Connection& record, int major, int minor,
                const rfb::U16List& types, const rfb::U16List& suites,
                const rfb::U16List& methods, const std::set<plat::String>& flags)
{
  rdr::MemOutStream out;
  out.writeString8(replyName.c_str());
  record.majorVersion = record.sentMajor = record.peerMajor = major;
  record.minorVersion = record.sentMinor = record.peerMinor = minor;
  record.serialize(out);
  io::Io::writeFlags(&out, flags);
  types.write(out);
  rfb::U16List().write(out);
  suites.write(out);
  methods.write(out);
  rfb::U16List().write(out);
  return Bytes(out.data(), out.data() + out.length());
}

}  // namespace

Bytes secIpcRequest(const std::string& replyName, int major, int minor, const rfb::U16List& types,
                    const rfb::U16List& suites, const rfb::U16List& methods,
                    const std::set<plat::String>& flags)
{
  rfb::Connection record(nullptr);
  return requestOf(replyName, record, major, minor, types, suites, methods, flags);
}

Bytes secIpcRequest(const std::string& replyName, rfb::Connection& record, int major, int minor,
                    const rfb::U16List& types, const std::set<plat::String>& flags)
{
  return requestOf(replyName, record, major, minor, types, {}, {}, flags);
}

Closed closedOf(const Answer& a)
{
  Closed c;
  // Only outcome 3 has a body of reason, type and flags; for another outcome, or none, the default
  // Closed is returned without parsing.
  if (!a.hasOutcome || a.outcome != 3)
    return c;
  rdr::MemInStream in(a.outcomeBody.data(), static_cast<int>(a.outcomeBody.size()));
  c.reason = readString8(in);
  c.type = readString8(in);
  c.flags = in.readU8();
  return c;
}

// The coprocess's "SecIpc" reader, reduced to the connection it makes.
class SecPhaseRelay::Serving : public io::MsgIpc::Reader {
public:
  Serving(io::MsgIpc* ch, SecPhaseRelay* relay) : io::MsgIpc::Reader(ch), relay(relay)
  {
    ch->registerReader("SecIpc", this);
  }
  bool readMsg(const char*, rdr::FramedInStream* in, io::MsgIpc* ch) override
  {
    // The connection is not kept here: later messages reach it through the channel under the reply
    // name. An exception from its constructor leaves through readMessage, where start catches it.
    new svr::SecIpcSConn(ch, in, &relay->secTypes, &relay->ciphers, &relay->auths);
    return true;
  }
  SecPhaseRelay* relay;
};

// The X server's reader of the reply name: every body in order.
class SecPhaseRelay::Collecting : public io::MsgIpc::Reader {
public:
  Collecting(io::MsgIpc* ch, const char* name) : io::MsgIpc::Reader(ch)
  {
    ch->registerReader(name, this);
  }
  bool readMsg(const char*, rdr::FramedInStream* in, io::MsgIpc*) override
  {
    bodies.push_back(restOf(in));
    return true;
  }
  std::vector<Bytes> bodies;
};

// Gives one end of the pair to each channel and returns the X server's descriptor, which pending
// polls.
int connectChannels(std::unique_ptr<io::MsgIpc>& coprocess, std::unique_ptr<io::MsgIpc>& xserver)
{
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
    throw std::runtime_error("socketpair");
  coprocess.reset(new io::MsgIpc(nullptr, "RootCoprocess", true, true));
  coprocess->accept(new io::FdIo(sv[1], true, false, -1, -1, true));
  xserver.reset(new io::MsgIpc(nullptr, "root", true));
  xserver->accept(new io::FdIo(sv[0], true, false, -1, -1, true));
  return sv[0];
}

SecPhaseRelay::SecPhaseRelay()
  : replyName("SecIpcTest-1"), factory(&secTypes, &verifier),
    serverKeys(&ra4test::rsaKey(1024)), ra2Factory(&secTypes, &verifier, &serverKeys, nullptr)
{
  xserverFd = connectChannels(coprocess, xserver);
  serving.reset(new Serving(coprocess.get(), this));
  collecting.reset(new Collecting(xserver.get(), replyName.c_str()));
}

SecPhaseRelay::~SecPhaseRelay()
{
  // A connection still under way ends as when the X server aborts it; the
  // message is skipped when none is.
  try {
    // The abort byte is 1 here. A plat::Exception is swallowed because a destructor must not let
    // it escape; the readers are then released before the channels they registered with.
    relay({}, 1);
  } catch (plat::Exception&) {
  }
  collecting.reset();
  serving.reset();
  coprocess.reset();
  xserver.reset();
}

// Returns an empty string when the request was taken, otherwise the text of the exception that the
// coprocess's side threw.
std::string SecPhaseRelay::start(const Bytes& body)
{
  rdr::FramedOutStream* out = xserver->startMessage("SecIpc");
  out->writeBytes(body.data(), static_cast<int>(body.size()));
  out->endMsg(true);
  try {
    coprocess->readMessage();
  } catch (plat::Exception& e) {
    return e.text;
  }
  return "";
}

bool SecPhaseRelay::pending()
{
  pollfd p = {xserverFd, POLLIN, 0};
  // The zero timeout makes this a test of what has already arrived, so a server that gave no
  // answer does not block the caller.
  return poll(&p, 1, 0) == 1;
}

Answer SecPhaseRelay::relay(const Bytes& client, uint8_t abort)
{
  auto send = [&] {
    rdr::FramedOutStream* out = xserver->startMessage(replyName.c_str());
    out->writeU8(abort);
    if (!client.empty())
      out->writeBytes(client.data(), static_cast<int>(client.size()));
    out->endMsg(true);
  };
  // A message larger than the socket holds is written while the
  // coprocess's end reads it.
  if (client.size() > 65536) {
    // With a single thread, a write that fills the socket would wait for a reader that never gets
    // its turn.
    std::thread writer(send);
    coprocess->readMessage();
    writer.join();
  } else {
    send();
    coprocess->readMessage();
  }

  Answer a;
  if (!pending())
    return a;
  // Bodies from earlier calls are dropped, so that index 0 is this call's answer and index 1 its
  // outcome.
  collecting->bodies.clear();
  xserver->readMessage(replyName.c_str());
  const Bytes& answer = collecting->bodies.at(0);
  a.answered = true;
  // A first body of 0 7 8 means unfinished with 7 8 for the client. A nonzero first byte means
  // finished, and a second message follows, whose first byte is the outcome and whose rest is the
  // body that closedOf parses.
  a.finished = answer.at(0) != 0;
  a.forClient.assign(answer.begin() + 1, answer.end());
  if (a.finished) {
    xserver->readMessage(replyName.c_str());
    const Bytes& outcome = collecting->bodies.at(1);
    a.hasOutcome = true;
    a.outcome = outcome.at(0);
    a.outcomeBody.assign(outcome.begin() + 1, outcome.end());
  }
  return a;
}

}  // namespace svrtest
