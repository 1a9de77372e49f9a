#include "standin-core/RfbClient.h"

#include <cstring>
#include <memory>
#include <vector>

#include "lib1/io/Io.h"
#include "lib1/plat/Exception.h"
#include "lib1/rdr/Exception.h"
#include "lib1/rdr/MemInStream.h"
#include "lib1/rdr/MemOutStream.h"
#include "lib1/rdr/TimedOut.h"
#include "lib2/rfb/Colour.h"
#include "lib2/rfb/ImageGetter.h"
#include "lib2/rfb/Rect.h"
#include "libs/rfb/ConnClose.h"
#include "libs/rfb/ProtocolError.h"
#include "libs/rfb/SMsgWriter.h"
#include "libs/rfb/SProto.h"
#include "libs/svr/SecIpcMessages.h"
#include "standin-core/CoprocessLink.h"
#include "standin-core/RawEncoder.h"
#include "standin-core/ResultLine.h"
#include "standin-core/StandinSecurity.h"

namespace {

// The desktop's pixels in whatever format the client asked for: a red
// ramp from left to right, a green one from top to bottom, blue at half.
class Desktop : public rfb::ImageGetter {
public:
  Desktop(const PixelFormat& pf, int width, int height) : pf(pf), width(width), height(height) {}

  void getImage(void* dst, const Rect& r, int dstStride) override
  {
    int bytes = pf.bpp / 8;
    int stride = dstStride ? dstStride : r.width();
    unsigned char* row = static_cast<unsigned char*>(dst);
    for (int y = r.tl.y; y < r.br.y; y++, row += static_cast<size_t>(stride) * bytes) {
      unsigned char* p = row;
      for (int x = r.tl.x; x < r.br.x; x++) {
        rfb::Colour c(x * 255 / (width - 1), y * 255 / (height - 1), 128);
        // The pixel as the format's byte order puts it in memory.
        uint32_t v = pf.pixelFromRgb(c, nullptr);
        for (int i = 0; i < bytes; i++)
          *p++ = static_cast<unsigned char>(v >> (8 * i));
      }
    }
  }

private:
  const PixelFormat& pf;
  int width;
  int height;
};

void append(plat::MBuf<unsigned char>& buf, const void* data, int n)
{
  int at = buf.length;
  buf.resize(at + n);
  std::memcpy(buf.data + at, data, static_cast<size_t>(n));
}

}  // namespace

RfbClient::RfbClient(int fd_, const std::string& peer_, unsigned serial_, io::MsgIpc* link_,
                     StandinSecurity* security_, ResultOutput* out_)
  : rfb::SConnection(static_cast<rfb::SConnCallback*>(this)), fd(fd_),
    plainIn(fd_, -1, -1, true, true), plainOut(fd_, writeTimeoutMs), peer(peer_),
    serial(serial_), link(link_), security(security_), out(out_), phase(Versions),
    suspended(false), reported(false), awaiting(false), held(false), openingBytes(0),
    lastTaken(std::chrono::steady_clock::now())
{
  // A flush hands over what the socket takes; the rest stays queued.
  plainOut.noWait = true;
  plainOut.callback = this;
  width = desktopWidth;
  height = desktopHeight;
  name.adopt(plat::strDup("Rido stand-in"));
  pf = PixelFormat::rgb888();
  is = &plainIn;
  inStreamChanged();
  os = &plainOut;
  outStreamChanged();
  replyName.adopt(plat::strDup(("SecIpcReply" + std::to_string(serial)).c_str()));
  // The versions that the client's answer sets are of fixed size: the
  // opening is as long now as when it is sent.
  rdr::MemOutStream secIpc;
  writeSecIpc(secIpc);
  openingBytes =
      CoprocessLink::messageBytes(1 + std::strlen(svr::secIpcMsg) + secIpc.length()) +
      CoprocessLink::messageBytes(1 + std::strlen(replyName.get()) + 1);
}

RfbClient::~RfbClient()
{
  if (phase == Relaying)
    abortExchange();
  // The handler and its security streams go before the plain streams that
  // they wrap.
  delete proto;
  proto = nullptr;
}

bool RfbClient::begin()
{
  try {
    start();
  } catch (plat::Exception& e) {
    fail(e);
  }
  return phase != Ended;
}

bool RfbClient::run(size_t rootRoom)
{
  // Whatever is queued from now on waits from now on.
  if (queued() == 0)
    lastTaken = std::chrono::steady_clock::now();
  try {
    switch (phase) {
    case Versions:
      if (!fitsForRoot(rootRoom) || !readClientVersion())
        break;
      sendSecIpc();
      phase = Relaying;
      // Nothing from the client yet: the answer is what the coprocess has
      // for it before it has said anything.
      sendRelay(plat::MBuf<unsigned char>());
      break;
    case Relaying:
      takeAnswers();
      if (phase == Relaying && !awaiting)
        relay(rootRoom);
      break;
    case Serving:
      serve();
      break;
    case Ended:
      break;
    }
  } catch (plat::Exception& e) {
    fail(e);
  }
  return phase != Ended;
}

bool RfbClient::readClientVersion()
{
  try {
    if (!readVersion(plainIn))
      throw rfb::ProtocolError("reading version failed: not an RFB client?");
  } catch (rdr::BlockException&) {
    return false;
  }
  if (peerMajor > sentMajor)
    throw rfb::ProtocolError(1, "bad major version %d requested", peerMajor);
  plainIn.checkpoint();
  // A version that no handler takes is refused here, before the coprocess
  // sees it; the handler itself is made again when the connection is
  // rebuilt.
  chooseProto();
  delete swapProto(nullptr);
  state = RFBSTATE_SECURITY;
  return true;
}

void RfbClient::writeSecIpc(rdr::OutStream& os)
{
  os.writeString8(replyName.get());
  rfb::Connection::serialize(os);
  io::Io::writeFlags(&os, connectionFlags());
  security->writeOffers(&os);
}

void RfbClient::sendSecIpc()
{
  if (!link)
    throw plat::Exception("no coprocess link");
  ipc = link;
  link->registerReader(replyName.get(), this);
  reserveOnLink(openingBytes);
  rdr::FramedOutStream* msg = link->startMessage(svr::secIpcMsg);
  writeSecIpc(*msg);
  msg->endMsg(true);
}

bool RfbClient::fitsForRoot(size_t rootRoom) const
{
  if (phase == Versions)
    return rootRoom >= openingBytes;
  return relayFits(rootRoom) > 0;
}

size_t RfbClient::relayFits(size_t rootRoom) const
{
  // The name, the finished byte, and as many client bytes as leave room
  // for the headers of their frames.
  size_t fixed = 1 + std::strlen(replyName.get()) + 1;
  size_t n = relayChunk;
  while (n > 0 && CoprocessLink::messageBytes(fixed + n) > rootRoom) {
    size_t over = CoprocessLink::messageBytes(fixed + n) - rootRoom;
    n = over < n ? n - over : 0;
  }
  return n;
}

void RfbClient::reserveOnLink(size_t bytes)
{
  if (CoprocessLink* transport = dynamic_cast<CoprocessLink*>(link->getIo()))
    transport->reserve(bytes);
}

void RfbClient::relay(size_t rootRoom)
{
  // Nothing is taken from the client that its message would not leave
  // within the queue's room.
  size_t fits = relayFits(rootRoom);
  if (fits == 0)
    return;
  bool ended = false;
  plat::MBuf<unsigned char> bytes;
  takeClientBytes(bytes, static_cast<int>(fits), &ended);
  if (bytes.length > 0) {
    sendRelay(bytes);
  } else if (ended) {
    // The client went half-way: the coprocess drops the exchange.
    abortExchange();
    throw rdr::EndOfStream();
  }
}

void RfbClient::takeClientBytes(plat::MBuf<unsigned char>& buf, int max, bool* ended)
{
  while (buf.length < max) {
    try {
      if (!plainIn.check(false, 1))
        return;
    } catch (rdr::EndOfStream&) {
      *ended = true;
      return;
    }
    unsigned char spare;
    int n = max - buf.length;
    const unsigned char* p = plainIn.readItems(&spare, 1, &n);
    append(buf, p, n);
    plainIn.checkpoint();
  }
}

void RfbClient::sendRelay(const plat::MBuf<unsigned char>& bytes)
{
  reserveOnLink(CoprocessLink::messageBytes(1 + std::strlen(replyName.get()) + 1 +
                                            static_cast<size_t>(bytes.length)));
  rdr::FramedOutStream* msg = link->startMessage(replyName.get());
  msg->writeU8(0);
  msg->writeBytes(bytes.data, bytes.length);
  msg->endMsg(true);
  awaiting = true;
}

bool RfbClient::hasAnswer() const
{
  if (phase != Relaying || bodies.empty())
    return false;
  // A finished answer is taken with the outcome, which the coprocess sends
  // right behind it.
  const plat::MBuf<unsigned char>& first = bodies.front();
  return first.length < 1 || first.data[0] == 0 || bodies.size() > 1;
}

void RfbClient::takeAnswers()
{
  while (hasAnswer()) {
    plat::MBuf<unsigned char> answer(std::move(bodies.front()));
    bodies.pop_front();
    // Whatever comes answers the message under way, the close of a phase
    // that the coprocess has closed meanwhile too.
    awaiting = false;
    if (answer.length < 1)
      throw plat::Exception("SecIpc: answer without its finished byte");
    bool finished = answer.data[0] != 0;
    plat::MBuf<unsigned char> outcome;
    if (finished) {
      outcome.swap(bodies.front());
      // The exchange is over: nothing more comes under the reply name.
      link->removeReader(this);
      ipc = nullptr;
      bodies.clear();
    }
    plainOut.writeBytes(answer.data + 1, answer.length - 1);
    plainOut.flush();
    if (finished)
      phaseEnded(outcome);
  }
}

bool RfbClient::readMsg(const char*, rdr::FramedInStream* in, io::MsgIpc*)
{
  plat::MBuf<unsigned char> body(true);
  while (!in->atEnd()) {
    unsigned char spare;
    int n = 1 << 30;
    const unsigned char* p = in->readItems(&spare, 1, &n);
    append(body, p, n);
    in->checkpoint();
  }
  bodies.push_back(std::move(body));
  return true;
}

void RfbClient::phaseEnded(const plat::MBuf<unsigned char>& outcome)
{
  rdr::MemInStream in(outcome.data, outcome.length);
  int kind = in.readU8();
  if (kind == svr::secIpcAccepted) {
    std::unique_ptr<char[]> user(in.readString8());
    int at = in.pos();
    phase = Serving;
    rebuild(outcome.data + at, outcome.length - at);
    report(std::string("authenticated ") + user.get());
    serve();
    return;
  }
  if (kind != svr::secIpcClosed)
    throw plat::Exception(1, "SecIpc: unknown end of the exchange %d", kind);
  std::unique_ptr<char[]> reason(in.readString8());
  std::unique_ptr<char[]> type(in.readString8());
  int flags = in.readU8();
  // What the close tells the client came with the last answer; this
  // connection has no handler, so recording the close tells it nothing
  // twice.
  close(rfb::ConnClose(reason.get(), type.get(), flags));
  report(std::string("closed: ") + reason.get());
  phase = Ended;
}

void RfbClient::rebuild(const unsigned char* data, int length)
{
  state = RFBSTATE_QUERYING;
  chooseProto();
  rdr::MemInStream in(data, length);
  proto->unserialize(in);
  if (in.pos() != length)
    throw plat::Exception("SecIpc: bytes left after the security state");
  // Accepted at once (the callback's default): the SecurityResult goes out
  // over the rebuilt streams.
  rfb::SConnection::queryConnection();
}

bool RfbClient::linkGone()
{
  if (phase == Versions || phase == Relaying)
    fail(plat::Exception("SecIpc: the link to the coprocess has gone"));
  return phase != Ended;
}

void RfbClient::abortExchange()
{
  if (!ipc)
    return;
  try {
    rdr::FramedOutStream* msg = link->startMessage(replyName.get());
    msg->writeU8(1);
    msg->endMsg(true);
  } catch (plat::Exception&) {
    // A link that has gone has dropped the exchange anyway.
  }
  link->removeReader(this);
  ipc = nullptr;
}

void RfbClient::serve()
{
  held = false;
  while (state != RFBSTATE_CLOSING && !suspended) {
    // The rest waits for the client to take what it has been sent.
    if (queueFull()) {
      held = true;
      break;
    }
    if (!processMsg())
      break;
  }
  if (state == RFBSTATE_CLOSING)
    phase = Ended;
}

bool RfbClient::inputWaits(size_t rootRoom)
{
  bool buffered = plainIn.getPtr() < plainIn.getEnd();
  if (phase == Relaying)
    return buffered && !awaiting && fitsForRoot(rootRoom);
  return phase == Serving && held && !queueFull();
}

bool RfbClient::deliver(bool writable)
{
  if (phase == Ended)
    return false;
  try {
    // A socket takes a little now and then without poll saying so (it says
    // so once there is room for much): what it took unseen by the time the
    // client is to be given up does not count, as for a write of the
    // library's own transports, which waits for poll.
    if (!writable && msUntilGivenUp() == 0)
      throw plat::TimedOut();
    // Only whole records lie before the buffer's end: a message being
    // written keeps its open record behind it.
    plainOut.deliverBuffered(false);
    if (msUntilGivenUp() == 0)
      throw plat::TimedOut();
  } catch (plat::Exception& e) {
    fail(e);
  }
  return phase != Ended;
}

int RfbClient::msUntilGivenUp()
{
  if (queued() == 0)
    return -1;
  auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - lastTaken);
  return waited.count() >= writeTimeoutMs ? 0 : static_cast<int>(writeTimeoutMs - waited.count());
}

void RfbClient::writeBlocked(rdr::FdOutStream*, bool blocked)
{
  if (!blocked)
    lastTaken = std::chrono::steady_clock::now();
}

void RfbClient::fail(const plat::Exception& e)
{
  if (phase == Relaying)
    abortExchange();
  close(makeConnClose(e));
  report(std::string("closed: ") + (closeInfo.reason ? closeInfo.reason : closeInfo.text));
  phase = Ended;
}

void RfbClient::report(const std::string& text)
{
  if (reported)
    return;
  reported = true;
  out->line("rfb: " + peer + ": " + text);
}

void RfbClient::suspendMsgs(bool suspend)
{
  suspended = suspend;
}

void RfbClient::framebufferUpdateRequest(rfb::SConnection*, const Rect& r, bool incremental, bool)
{
  // The desktop never changes: an incremental request has nothing to send.
  if (incremental)
    return;
  rfb::SMsgWriter* writer = proto->getWriter();
  Rect area = r.intersect(Rect(0, 0, width, height));
  Desktop desktop(pf, width, height);
  writer->writeFramebufferUpdateStart(area.isEmpty() ? 0 : 1);
  if (!area.isEmpty()) {
    Rect actual;
    writer->writeRect(area, RawEncoder::encodingRaw, &desktop, nullptr, 0, &actual);
  }
  writer->writeFramebufferUpdateEnd();
}

rfb::SSecTypeFactoryMgr* RfbClient::getSSecTypeFactoryMgr(rfb::SConnection*)
{
  return &security->secTypes;
}

rfb::SCipherFactoryMgr* RfbClient::getSCipherFactoryMgr(rfb::SConnection*)
{
  return &security->ciphers;
}

rfb::SAuthFactoryMgr* RfbClient::getSAuthFactoryMgr(rfb::SConnection*)
{
  return &security->auths;
}
