/*
 * Supplies the server with a scripted key exchange and scripted authentication, both free of real
 * cryptographic negotiation. The factories turn a suite or method number into an object, using
 * public fields that a test sets beforehand. A FixedKeySuite then answers the client's share and
 * establishes the core from the fixed premaster secret, while a TestAuth acts out the behaviour
 * chosen for its method. Both report completion to their base class, through keyExchangeDone and
 * authDone.
 */
#include "tests/libs/rfb/support/V5Security.h"

#include <cstring>

#include "lib1/plat/MBuf.h"
#include "lib1/plat/String.h"
#include "lib1/rdr/InStream.h"
#include "lib1/rdr/OutStream.h"
#include "libs/rfb/ProtocolError.h"
#include "libs/rfb/SMsgWriter.h"

namespace testsupport {

const unsigned char fixedPremaster[32] = {
    0x70, 0x72, 0x65, 0x6d, 0x61, 0x73, 0x74, 0x65, 0x72, 0x20, 0x66, 0x6f, 0x72, 0x20, 0x74, 0x65,
    0x73, 0x74, 0x73, 0x20, 0x6f, 0x6e, 0x6c, 0x79, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
};
const char fixedServerShare[] = "server share";
const char testPassword[] = "test password";

namespace {

const int msgKeyExchange = 23;
const int msgAuthPayload = 24;
const int maxShare = 64;

// The stream may return a pointer into its own buffer instead of filling dst, so the bytes are
// copied only when the pointers differ. A zero length touches neither the stream nor dst.
void readExactly(rdr::InStream& in, unsigned char* dst, int n)
{
  if (n == 0)
    return;
  const uint8_t* p = in.readBytes(dst, n);
  if (p != dst)
    memcpy(dst, p, n);
}

class TestAuth : public rfb::SAuth {
public:
  TestAuth(int method, rfb::SConnection* conn, TestAuths::Behaviour behaviour_, bool retry_)
    : rfb::SAuth(method, conn), behaviour(behaviour_), retry(retry_)
  {
  }

  bool allowRetry() override { return retry; }

  bool processMsg() override
  {
    switch (behaviour) {
    case TestAuths::Password: return checkPassword();
    case TestAuths::DoneNoResult: authDone(); return true;
    case TestAuths::DoneRefused:
      setResult(new TestSession(false));
      authDone();
      return true;
    // One payload byte is consumed and authDone is not called, so the method stays open.
    case TestAuths::NotDone: in->skip(1); return true;
    case TestAuths::Malformed: throw rfb::ProtocolError("malformed test payload");
    }
    return true;
  }

  bool checkPassword()
  {
    // A U8 length is at most 255, which leaves room for a terminator.
    char user[256];
    in->readString8Into(user);
    int len = in->readU8();
    plat::MBuf<unsigned char> pw;
    pw.resize(len);
    readExactly(*in, pw.data, len);
    int want = static_cast<int>(strlen(testPassword));
    // The lengths are compared first, so a shorter password is not read past its end. The accepted
    // one has 13 bytes; an input of 12 fails before the byte comparison.
    bool ok = len == want && plat::memEqualConstTime(pw.data, testPassword, want);
    // A refused password also leaves a session, one that denies access. The result and the answer
    // byte both come before authDone, so they are in place when the method reports that it has
    // finished.
    setResult(new TestSession(ok, user));
    rdr::OutStream* os = getWriter()->startMsg(msgAuthPayload);
    os->writeU8(ok ? 1 : 0);
    getWriter()->endMsg(true);
    authDone();
    return true;
  }

  TestAuths::Behaviour behaviour;
  bool retry;
};

}  // namespace

TestSession::TestSession(bool allowed_, const char* name_) : allowed(allowed_)
{
  // Without a name, the field keeps what the base class gave it.
  if (name_)
    name = plat::strDup(name_);
}

bool TestSession::accessAllowed()
{
  return allowed;
}

FixedKeySuite::FixedKeySuite(int suite, rfb::SConnection* conn, rfb::SecVerifier* verifier_)
  : rfb::SCipher(suite, conn, verifier_)
{
}

bool FixedKeySuite::processMsg()
{
  int len = inStream->readU16();
  // The length comes from the client and must be checked before the read into the fixed array: 64
  // bytes fit, 65 raise the error.
  if (len > maxShare)
    throw rfb::ProtocolError("test share too long");
  unsigned char share[maxShare];
  readExactly(*inStream, share, len);

  int serverLen = static_cast<int>(strlen(fixedServerShare));
  rdr::OutStream* os = getWriter()->startMsg(msgKeyExchange);
  os->writeU16(static_cast<uint16_t>(serverLen));
  os->writeBytes(fixedServerShare, serverLen);
  // The reply is left unflushed, and it is written before the keys are established because the
  // client needs this share to derive its own.
  getWriter()->endMsg(false);

  plat::MBuf<unsigned char> transcript;
  transcript.assignConcat(len, share, serverLen, fixedServerShare);
  core.establish(sizeof(fixedPremaster), fixedPremaster, transcript.length, transcript.data);
  keyExchangeDone();
  return true;
}

rfb::SCipher* TestCiphers::create(int suite, rfb::SConnection* conn)
{
  if (!listed.contains(suite))
    return nullptr;
  return new FixedKeySuite(suite, conn, verifier);
}

void TestCiphers::listSuites(rfb::U16List& out, const std::set<plat::String>&)
{
  out.insert(out.end(), listed.begin(), listed.end());
}

bool TestCiphers::suiteUsable(int suite, const rfb::CipherSuiteRecordList&, rfb::SConnection*)
{
  return !unusable.contains(suite);
}

rfb::SAuth* TestAuths::create(int method, rfb::SConnection* conn, rfb::ByteRange offer)
{
  // Cleared first, so that an empty offer reads as "" and not as the data of an earlier create.
  lastOffer.clear();
  if (offer.length > 0)
    lastOffer.assign(reinterpret_cast<const char*>(offer.data), offer.length);
  // The number isn't checked against methods, so an unlisted method gets an object too. Using find
  // keeps the lookup from adding an entry to behaviour.
  auto b = behaviour.find(method);
  return new TestAuth(method, conn, b == behaviour.end() ? Password : b->second,
                      retry.count(method) != 0);
}

bool TestAuths::prepareOffer(int method, rfb::SConnection*, rdr::OutStream& out)
{
  // A hidden method is still returned by listMethods and is withdrawn only at this point. One
  // without offer data returns true and writes nothing.
  if (hidden.count(method))
    return false;
  auto d = offerData.find(method);
  if (d != offerData.end())
    out.writeBytes(d->second.data(), static_cast<int>(d->second.size()));
  return true;
}

void TestAuths::listMethods(rfb::U16List& out, const std::set<plat::String>&)
{
  out.insert(out.end(), methods.begin(), methods.end());
}

rfb::SSession* TestAuths::preAuthenticatedSession(const std::set<plat::String>&)
{
  return preAuthenticated ? new TestSession(true, "pre") : nullptr;
}

}  // namespace testsupport
