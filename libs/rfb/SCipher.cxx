/*
 * Joins the cipher core to the connection: suite facts come from lookups by suite number, saved
 * state and key material live in the core, and the writer is fetched from the current handler at
 * each call. A concrete suite first supplies the nonces and transcript through setCookies, and
 * calls keyExchangeDone once its exchange has given the core its secrets.
 */
#include "libs/rfb/SCipher.h"

#include "lib1/plat/Exception.h"
#include "libs/rfb/CipherSuites.h"
#include "libs/rfb/ProtocolError.h"
#include "libs/rfb/SConnection.h"
#include "libs/rfb/SMsgWriter.h"
#include "libs/rfb/SProtoV5.h"

namespace rfb {

SCipher::SCipher(int suite, SConnection* conn_, SecVerifier* verifier_)
  : SSecurity(suite, conn_), core(suite, true, this), verifier(verifier_), inStream(nullptr)
{
  if (SProto* proto = getProto())
    inStream = proto->in;
}

// The core's buffers wipe themselves when they are freed.
SCipher::~SCipher() {}

long SCipher::heldBytes() const
{
  // An empty transcript counts as 0 without asking for the size of a heap block.
  return core.transcript.length > 0 ? Connection::heapBytes(core.transcript.length) : 0;
}

bool SCipher::isEncrypted()
{
  // A suite with 0 key bits counts as unencrypted.
  return cipherSuiteKeyBits(type) != 0;
}

int SCipher::keyBits()
{
  return cipherSuiteKeyBits(type);
}

const char* SCipher::getName()
{
  return cipherSuiteName(type);
}

const char* SCipher::getDescription()
{
  return cipherSuiteDescription(type);
}

void SCipher::setCookies(int clientRandomLen, const unsigned char* clientRandom,
                         int serverRandomLen, const unsigned char* serverRandom,
                         int transcriptLen, const unsigned char* transcript)
{
  // The key schedule assumes nonces of exactly this size; check before any
  // buffer changes.
  PLAT_CHECK(clientRandomLen == CipherCore::nonceLength);
  PLAT_CHECK(serverRandomLen == CipherCore::nonceLength);
  PLAT_CHECK(transcriptLen >= 0);
  // This end is the server, so the client's random is the peer nonce and the server's is the local
  // one.
  core.peerNonce.assignConcat(clientRandomLen, clientRandom);
  core.localNonce.assignConcat(serverRandomLen, serverRandom);
  core.transcript.assignConcat(transcriptLen, transcript);
}

void SCipher::setIncomingKeys() {}

void SCipher::authComplete() {}

void SCipher::unserialize(rdr::InStream& is)
{
  core.unserialize(is);
}

void SCipher::serialize(rdr::OutStream& os)
{
  core.serialize(os);
}

void SCipher::checkLevel(int level)
{
  if (level != core.incomingLevel)
    throw ProtocolError("level not defined");
}

MsgWriter* SCipher::getWriter()
{
  SProto* proto = getProto();
  return proto ? proto->getWriter() : nullptr;
}

void SCipher::keyExchangeDone()
{
  // Encryption is started before the handler hears of it, so secExchangeDone runs with the core
  // already switched over.
  core.startEncryption(0, nullptr);
  // Cipher suites run only under the RFB 5 handler.
  if (SProto* proto = getProto())
    static_cast<SProtoV5*>(proto)->secExchangeDone();
}

SProto* SCipher::getProto()
{
  return conn ? conn->proto : nullptr;
}

}  // namespace rfb
