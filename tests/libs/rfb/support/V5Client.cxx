/*
 * Plays the client end of an RFB 5 session in memory: builders return framed messages as byte
 * vectors, and receive parses the server's bytes. The builders for messages 21 and 23 also save
 * what they sent, because handle feeds those values into the transcripts when the server's 21 and
 * 23 arrive. So cipherSuites and keyShare must be called before the matching replies are received.
 * The core's own messages gather in writer until takeOutput fetches them.
 */
#include "tests/libs/rfb/support/V5Client.h"

#include <cstring>

#include "lib1/rdr/InStreamV4.h"
#include "lib1/rdr/MemInStream.h"
#include "libs/rfb/CipherSuites.h"
#include "libs/rfb/ProtocolError.h"
#include "tests/libs/rfb/support/V5Security.h"

namespace testsupport {

namespace {

std::vector<uint8_t> bytesOf(rdr::MemOutStream& out)
{
  return std::vector<uint8_t>(out.data(), out.data() + out.length());
}

}  // namespace

V5Client::Writer::Writer() : rfb::MsgWriter(nullptr, nullptr), framed(&out)
{
  // The base class is constructed before framed exists, so it gets null streams and os is set
  // here.
  os = &framed;
}

rdr::OutStream* V5Client::Writer::startMsg(int type)
{
  framed.startMsg();
  framed.writeU16(static_cast<uint16_t>(type));
  return &framed;
}

void V5Client::Writer::endMsg(bool flush)
{
  framed.endMsg(flush);
}

V5Client::V5Client()
{
  // The random is the 32 bytes 0x40 to 0x5f, the same in each run, so transcripts can be repeated.
  for (int i = 0; i < 32; i++)
    clientRandom += static_cast<char>(0x40 + i);
}

std::vector<uint8_t> V5Client::message(int type, const std::vector<uint8_t>& body)
{
  rdr::MemOutStream out;
  rdr::OutStreamV4 framed(&out);
  framed.startMsg();
  framed.writeU16(static_cast<uint16_t>(type));
  if (!body.empty())
    framed.writeBytes(body.data(), static_cast<int>(body.size()));
  framed.endMsg(true);
  return bytesOf(out);
}

std::vector<uint8_t> V5Client::cipherSuites(const rfb::U16List& offered_, bool clientOrder_,
                                            const rfb::CipherSuiteRecordList& records_)
{
  // The transcript built on the server's message 21 must hold exactly what was offered here, so a
  // second call replaces the saved offer.
  offered = offered_;
  clientOrder = clientOrder_;
  records = records_;
  rdr::MemOutStream body;
  body.writeBytes(clientRandom.data(), 32);
  offered.write(body);
  body.writeU8(clientOrder ? 1 : 0);
  rfb::writeCipherSuiteRecords(body, records);
  return message(21, bytesOf(body));
}

std::vector<uint8_t> V5Client::keyShare(const std::string& share_)
{
  share = share_;
  rdr::MemOutStream body;
  body.writeU16(static_cast<uint16_t>(share.size()));
  body.writeBytes(share.data(), static_cast<int>(share.size()));
  return message(23, bytesOf(body));
}

std::vector<uint8_t> V5Client::choose(int method)
{
  // The method goes out as a big-endian U16: 0x0102 becomes the bytes 01 02.
  return message(7, {static_cast<uint8_t>(method >> 8), static_cast<uint8_t>(method)});
}

std::vector<uint8_t> V5Client::password(const char* user, const char* pw)
{
  rdr::MemOutStream body;
  body.writeU8(static_cast<uint8_t>(strlen(user)));
  body.writeBytes(user, static_cast<int>(strlen(user)));
  body.writeU8(static_cast<uint8_t>(strlen(pw)));
  body.writeBytes(pw, static_cast<int>(strlen(pw)));
  return message(24, bytesOf(body));
}

// Both streams are local and nothing is kept between calls, so bytes must end on a message
// boundary. Each body is copied out whole, so handle can't read into the next message.
void V5Client::receive(const std::vector<uint8_t>& bytes)
{
  rdr::MemInStream raw(bytes.data(), static_cast<int>(bytes.size()));
  rdr::InStreamV4 in(&raw);
  while (raw.pos() < static_cast<int>(bytes.size())) {
    in.startMsg(true);
    int type = in.readU16();
    rdr::MemOutStream body;
    in.copyToEnd(&body);
    in.endMsg();
    handle(type, bytesOf(body));
  }
}

void V5Client::handle(int type, const std::vector<uint8_t>& body)
{
  rdr::MemInStream in(body.data(), static_cast<int>(body.size()));
  if (type == 21) {
    // The random is copied from the body directly, so the stream has to skip the same 32 bytes to
    // reach the suite number.
    serverRandom.assign(reinterpret_cast<const char*>(body.data()), 32);
    in.skip(32);
    chosenSuite = in.readU16();
    core.reset(new rfb::CipherCore(chosenSuite, false, this));
    // Seen from the client, the local nonce is the client's random and the peer's is the server's.
    memcpy(core->localNonce.data, clientRandom.data(), 32);
    memcpy(core->peerNonce.data, serverRandom.data(), 32);
    rfb::buildNegotiationTranscript(core->transcript, 5, 0, offered, clientOrder, records, 5, 0,
                                    chosenSuite);
  } else if (type == 23) {
    int len = in.readU16();
    // The share begins after its two length bytes. The client's share comes first in the
    // transcript, as in FixedKeySuite::processMsg; another order would give the two sides
    // different keys.
    std::string serverShare(reinterpret_cast<const char*>(body.data()) + 2, len);
    std::string transcript = share + serverShare;
    core->establish(sizeof(fixedPremaster), fixedPremaster, static_cast<int>(transcript.size()),
                    reinterpret_cast<const unsigned char*>(transcript.data()));
    core->startEncryption(0, nullptr);
  } else if (type == 22 && digestNext) {
    // Message 22 carries either a key change or a digest, and only the state tells them apart. The
    // branch below sets digestNext when the core expects a digest, and the next 22 then lands
    // here.
    core->verifyDigest(in, 0, nullptr);
    digestNext = false;
  } else if (type == 22) {
    core->processMsg(in);
    digestNext = core->digestExpected;
  } else {
    received.push_back(ServerMsg{type, body});
  }
}

std::vector<uint8_t> V5Client::takeOutput()
{
  std::vector<uint8_t> v = bytesOf(writer.out);
  writer.out.clear();
  return v;
}

void V5Client::checkLevel(int level)
{
  // Just the current incoming level is accepted, so a server that moves to another level fails the
  // test.
  if (level != core->incomingLevel)
    throw rfb::ProtocolError("level not defined");
}

rfb::MsgWriter* V5Client::getWriter()
{
  return &writer;
}

void V5Client::peerDigestVerified(int, const unsigned char*)
{
  verifiedDigests++;
}

}  // namespace testsupport
