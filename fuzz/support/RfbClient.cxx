/*
 * Plays the client's side of a connection in memory: receive takes the server's bytes, and start,
 * receive and send return the bytes to pass to the server. Below major version 5 a single RA2
 * exchange runs over the plain streams. From 5 on, framed messages settle a suite, run the RA4
 * exchange and then change keys. The streams member is the shared state: record layers repoint it,
 * and the writer and framedIn have to be moved along. Call start first, because it creates what
 * receive continues with.
 */
#include "fuzz/support/RfbClient.h"

#include <cstring>

#include "lib1/rdr/Exception.h"
#include "lib1/rdr/MemInStream.h"
#include "lib2/crypto/standalone/RandomStream.h"
#include "libs/rfb/CipherSuiteRecord.h"
#include "libs/rfb/ProtocolError.h"
#include "libs/rfbsec/CipherAesGcm.h"
#include "libs/rfbsec/CipherAesGcmHmacSha1.h"
#include "libs/rfbsec/CipherRA4.h"
#include "libs/rfbsec/SecTypeRA2.h"

namespace fuzzsupport {

namespace {

const int msgCipherSuite = 21;
const int msgKeyChange = 22;
const int msgKeyExchange = 23;
// The suite whose record layer drops to integrity only after
// authentication.
const int suiteRA4ne128 = 0x0204;

}  // namespace

RfbClient::Writer::Writer(Streams* streams)
  : rfb::MsgWriter(nullptr, nullptr), streams(streams), framed(nullptr)
{
  // Set here and not through the base constructor, because framed is not yet built when that runs.
  os = &framed;
}

void RfbClient::Writer::follow()
{
  // A key change moves the streams' output onto a record layer between two
  // messages; the next message goes there.
  if (framed.getUnderlying() != streams->os)
    framed.setUnderlying(streams->os);
}

rdr::OutStream* RfbClient::Writer::startMsg(int type)
{
  follow();
  framed.startMsg();
  // The type is the first 16 bits inside the frame; the caller adds the body to the returned
  // stream and then calls endMsg.
  framed.writeU16(static_cast<uint16_t>(type));
  return &framed;
}

void RfbClient::Writer::endMsg(bool flush)
{
  framed.endMsg(flush);
}

// Adds no type of its own: the first two bytes of body stand where startMsg would put one, and an
// empty body gives an empty frame.
void RfbClient::Writer::rawMsg(const std::string& body)
{
  follow();
  framed.startMsg();
  if (!body.empty())
    framed.writeBytes(body.data(), static_cast<int>(body.size()));
  framed.endMsg(true);
}

RfbClient::RfbClient(int major_, int minor, int choice_, crypto::RsaPrivateKeyGetter* key_)
  : major(major_), choice(choice_), key(key_), secured(false), listRead(false),
    writer(&streams), framedIn(&fromServer), digestNext(false)
{
  streams.majorVersion = major_;
  streams.minorVersion = minor;
  streams.is = &fromServer;
  streams.os = &toServer;
}

RfbClient::~RfbClient()
{
  // The record layers point the streams back at the plain ones as they go;
  // the exchanges go before them.
  ra2.reset();
  ra4.reset();
  gcm.reset();
  gcmHmac.reset();
}

std::string RfbClient::takeOutput()
{
  // Flushed first so that bytes still held in a record layer reach toServer; the clear below keeps
  // them from being returned twice.
  streams.os->flush();
  std::string out(reinterpret_cast<const char*>(toServer.data()),
                  static_cast<size_t>(toServer.length()));
  toServer.clear();
  return out;
}

std::string RfbClient::start()
{
  if (major < 5) {
    // Written before the exchange exists, so that the choice precedes the exchange's own bytes.
    toServer.writeU8(static_cast<uint8_t>(choice));
    // Its public key goes out at once: the key is at hand.
    ra2.reset(new rfbsec::SecTypeRA2(choice, &streams, key, nullptr));
    ra2->processMsg();
    return takeOutput();
  }
  // Kept in a member because handleV5 later copies it into the core as the local nonce.
  clientRandom.resize(rfb::CipherCore::nonceLength);
  crypto::RandomStream().fill(&clientRandom[0], clientRandom.size());
  offered = {choice};
  rdr::OutStream* os = writer.startMsg(msgCipherSuite);
  os->writeBytes(clientRandom.data(), static_cast<int>(clientRandom.size()));
  offered.write(*os);
  os->writeU8(1);
  rfb::writeCipherSuiteRecords(*os, {});
  writer.endMsg(true);
  return takeOutput();
}

std::string RfbClient::receive(const std::string& bytes)
{
  if (!bytes.empty()) {
    fromServer.writeBytes(bytes.data(), static_cast<int>(bytes.size()));
    fromServer.flush();
  }
  if (major < 5)
    receivePreV5();
  else
    receiveV5();
  return takeOutput();
}

void RfbClient::receivePreV5()
{
  rdr::InStream& in = fromServer;
  if (!listRead) {
    try {
      // A count byte and that many bytes: a count of 2 consumes 3 in all. If they have not all
      // arrived, listRead stays false and the next call tries again.
      in.skip(in.readU8());
      in.checkpoint();
    } catch (rdr::BlockException&) {
      return;
    }
    listRead = true;
  }
  if (!secured) {
    // False means the exchange needs more bytes, so secured is set only once it is through.
    if (!ra2->processMsg())
      return;
    secured = true;
  }
  // What the server says inside the streams is not the client's business
  // here: the input decides what it sends.
  while (in.check(false, 1)) {
    // in is the plain stream, so these bytes are dropped without passing through the exchange's
    // record layer.
    in.skipAvailable(1 << 20, false);
    in.checkpoint();
  }
}

void RfbClient::receiveV5()
{
  for (;;) {
    // A message that has only partly arrived stays open in framedIn between calls; the inMsg test
    // keeps it from being started a second time.
    if (!framedIn.inMsg() && !framedIn.startMsg(false))
      return;
    if (!framedIn.msgArrived())
      return;
    int type = framedIn.readU16();
    // The body is copied out and the frame ended before it is handled, since handling a key change
    // may move framedIn to another stream.
    rdr::MemOutStream body;
    framedIn.copyToEnd(&body);
    framedIn.endMsg();
    rdr::MemInStream in(body.data(), body.length());
    handleV5(type, in);
  }
}

void RfbClient::handleV5(int type, rdr::InStream& body)
{
  // Only the first such message is handled; once core exists, a later one matches no branch and is
  // ignored.
  if (type == msgCipherSuite && !core) {
    std::string serverRandom(rfb::CipherCore::nonceLength, '\0');
    const uint8_t* random =
        body.readBytes(&serverRandom[0], static_cast<int>(serverRandom.size()));
    serverRandom.assign(reinterpret_cast<const char*>(random), serverRandom.size());
    int suite = body.readU16();
    if (suite != choice)
      throw rfb::ProtocolError("the server chose a suite that was not offered");
    core.reset(new rfb::CipherCore(suite, false, this));
    std::memcpy(core->localNonce.data, clientRandom.data(), clientRandom.size());
    std::memcpy(core->peerNonce.data, serverRandom.data(), serverRandom.size());
    rfb::buildNegotiationTranscript(core->transcript, 5, 0, offered, true, {}, 5, 0, suite);
    // Just one of the two record layers is created, and the code that sets keys relies on it:
    // without gcm it uses gcmHmac.
    if (suite == suiteRA4ne128)
      gcmHmac.reset(new rfbsec::CipherAesGcmHmacSha1(&streams, false));
    else
      gcm.reset(new rfbsec::CipherAesGcm(suite, &streams, false));
    ra4.reset(new rfbsec::CipherRA4(suite, nullptr, key, false));
    ra4->start(&writer);
    return;
  }
  if (type == msgKeyExchange && ra4 && !ra4->finished()) {
    // Each message 23 is whole here, so no step waits for more.
    if (!ra4->runState(&writer, &body))
      throw rfb::ProtocolError("key exchange message cut short");
    if (ra4->finished())
      keyExchangeFinished();
    return;
  }
  if (type == msgKeyChange && core && !ra4->finished())
    throw rfb::ProtocolError("key change before the key exchange");
  // Tested ahead of the general case below, which matches the same type. One key change makes the
  // core expect a digest, the next is verified as that digest, and only then is the client
  // secured.
  if (type == msgKeyChange && digestNext) {
    core->verifyDigest(body, 0, nullptr);
    digestNext = false;
    secured = true;
    return;
  }
  if (type == msgKeyChange && core) {
    core->processMsg(body);
    digestNext = core->digestExpected;
    if (digestNext) {
      // The server's next message is the first under its new keys.
      if (gcm)
        gcm->setIncomingKeys(*core);
      else
        gcmHmac->setIncomingKeys(*core);
      framedIn.setUnderlying(streams.is);
    }
    return;
  }
  // The offer of methods, their payloads, a close: the input answers them.
}

void RfbClient::keyExchangeFinished()
{
  plat::MBuf<unsigned char> premaster;
  plat::MBuf<unsigned char> transcript;
  // Both results are fetched from the exchange first because establish needs them together, and
  // encryption can start only after it.
  ra4->getPremaster(premaster);
  ra4->takeTranscript(transcript);
  core->establish(premaster.length, premaster.data, transcript.length, transcript.data);
  core->startEncryption(0, nullptr);
}

std::string RfbClient::send(const std::string& plain)
{
  // From version 5 on, plain is one message body including its type. Below 5 it is a run of bytes,
  // sent through the exchange's output stream once secured and unprotected before that.
  if (major >= 5) {
    writer.rawMsg(plain);
  } else if (ra2 && ra2->aos && secured) {
    ra2->aos->writeBytes(plain.data(), static_cast<int>(plain.size()));
    ra2->aos->flush();
  } else {
    toServer.writeBytes(plain.data(), static_cast<int>(plain.size()));
  }
  return takeOutput();
}

void RfbClient::setOutgoingKeys()
{
  // Needs a chosen suite: before that, core and both record layers are null.
  if (gcm)
    gcm->setOutgoingKeys(*core);
  else
    gcmHmac->setOutgoingKeys(*core);
}

void RfbClient::checkLevel(int level)
{
  // Refuses a level other than the core's current incoming one, so core must exist by then.
  if (level != core->incomingLevel)
    throw rfb::ProtocolError("level not defined");
}

rfb::MsgWriter* RfbClient::getWriter()
{
  return &writer;
}

}  // namespace fuzzsupport
