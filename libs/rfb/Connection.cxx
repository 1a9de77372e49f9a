/*
 * Keeps one connection's versions, converts its texts between wire form and UTF-8, runs the
 * keep-alive and steers the attached extensions. The version has to be settled first, because the
 * text conversions and the keep-alive both choose by it. Converted texts share one scratch buffer,
 * so a result must be used before the next conversion. Extensions go through extState from 0 to 1
 * while they negotiate, and to 2 once each attached one is ready. Errors end in close, which
 * records the close and throws it unless a subclass overrides it.
 */
#include "libs/rfb/Connection.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "lib1/io/Io.h"
#include "lib1/loc/Localize.h"
#include "lib1/plat/BoolParameter.h"
#include "lib1/plat/LogWriter.h"
#include "lib1/plat/Utf8.h"
#include "lib1/rdr/InStream.h"
#include "lib1/rdr/OutStream.h"
#include "libs/rfb/ConnCallback.h"
#include "libs/rfb/ConnExtension.h"
#include "libs/rfb/MsgWriter.h"
#include "libs/rfb/ProtocolError.h"
#include "libs/rfb/Proto.h"
#include "libs/rfb/RfbMessages.h"

namespace rfb {

namespace {

rfbMessages registrar;

plat::LogWriter vlog("RfbConnection");

// The timers take milliseconds in an int; longer intervals wait for ever.
int timerMs(int seconds)
{
  // 60 gives 60000, while 2147484 * 1000 would no longer fit an int.
  return (seconds < 0 || seconds > INT_MAX / 1000) ? INT_MAX : seconds * 1000;
}

// Clipboard text is counted and may hold NUL bytes, where the UTF-8 checks
// and repair stop. Each run of text up to a NUL byte is taken on its own
// (a NUL byte is no continuation byte, so no sequence reads across one), so
// that the repair replaces bad sequences and keeps everything else, the NUL
// bytes included, in its place.
const char* runEnd(const char* p, const char* end)
{
  const void* nul = std::memchr(p, 0, static_cast<size_t>(end - p));
  return nul ? static_cast<const char*>(nul) : end;
}

bool isValidCutText(const char* data, int length)
{
  const char* end = data + length;
  for (const char* p = data; p < end;) {
    if (!plat::isValidUtf8(p, end))
      return false;
    p = runEnd(p, end) + 1;
  }
  return true;
}

// The repaired copy (new[], a NUL after its length) and its length in *n.
char* repairCutText(const char* data, int length, int* n)
{
  // The text may be private: storage given up as the copy grows is wiped.
  size_t cap = static_cast<size_t>(length) + 16;
  size_t used = 0;
  char* out = new char[cap];
  auto append = [&](const char* src, size_t len) {
    // The extra byte keeps room for the closing NUL. A length of 100 starts with 116 bytes and
    // grows to at least 232.
    if (used + len + 1 > cap) {
      size_t grownCap = std::max(cap * 2, used + len + 1);
      char* grown = new char[grownCap];
      std::memcpy(grown, out, used);
      plat::wipe(out, cap);
      delete[] out;
      out = grown;
      cap = grownCap;
    }
    std::memcpy(out + used, src, len);
    used += len;
  };
  const char* end = data + length;
  const char* p = data;
  // Each round takes one run, copied as it is or repaired, then the NUL that ended it. The end of
  // the data stops the loop, so a NUL in last place is still copied.
  for (;;) {
    const char* q = runEnd(p, end);
    if (plat::isValidUtf8(p, end)) {
      append(p, static_cast<size_t>(q - p));
    } else {
      char* run = plat::utf8Sanitise(p, end);
      size_t len = std::strlen(run);
      append(run, len);
      plat::wipe(run, len);
      delete[] run;
    }
    if (q == end)
      break;
    append(q, 1);
    p = q + 1;
  }
  out[used] = 0;
  // The caller passes n + 1 to setScratch as an int, so a length of INT_MAX is already too long.
  if (used > static_cast<size_t>(INT_MAX - 1)) {
    plat::wipe(out, cap);
    delete[] out;
    throw ProtocolError("CutText too long");
  }
  *n = static_cast<int>(used);
  return out;
}

// A short string whose text is cut to the 255 bytes its length byte can
// count. UTF-8 is cut before a whole character; in Latin-1 every byte is
// one.
void writeText8(rdr::OutStream& out, const char* text, bool utf8)
{
  if (!utf8) {
    out.writeString8(text);
    return;
  }
  // Holds 255 bytes and a NUL: 254 ASCII bytes followed by a two-byte character go out as 254
  // bytes.
  char cut[256] = "";
  plat::strAppend(cut, sizeof(cut), text);
  out.writeString8(cut);
}

bool versionAtLeast(int major, int minor, int wantMajor, int wantMinor)
{
  return major > wantMajor || (major == wantMajor && minor >= wantMinor);
}

}  // namespace

int Connection::defaultKeepAliveInterval = 60;
int Connection::defaultKeepAliveResponseTimeout = 0;

plat::BoolParameter& Connection::utf8WireAlways()
{
  // Built on the first call, so code that runs during static initialisation gets a constructed
  // parameter whatever the order of the units.
  static plat::BoolParameter param(
      "Utf8WireAlways",
      "Use UTF-8 encoding for strings on the wire even for protocol versions prior to 4.1", true,
      true);
  return param;
}

plat::BoolParameter& Connection::utf8CutTextAlways()
{
  static plat::BoolParameter param(
      "Utf8CutTextAlways",
      "Use UTF-8 encoding for clipboard text on the wire even for protocol versions prior to 4.1",
      false, true);
  return param;
}

namespace {
// Registered at start-up, so that parameter files can set them before any
// connection exists.
plat::BoolParameter& wireParam = Connection::utf8WireAlways();
plat::BoolParameter& cutTextParam = Connection::utf8CutTextAlways();
}  // namespace

Connection::Connection(ConnCallback* cb_)
  : supportsCopyRect(false), supportsCursor(false), supportsDesktopSize(true),
    majorVersion(0), minorVersion(0), peerMajor(0), peerMinor(0), sentMajor(0), sentMinor(0),
    versionAdjusted(false), width(0), height(0), name(""), cb(cb_), io(nullptr),
    is(nullptr), os(nullptr), extState(0), keepAliveInterval(defaultKeepAliveInterval),
    keepAliveResponseTimeout(defaultKeepAliveResponseTimeout),
    keepAliveTimer{0, 0, this, nullptr}, responseTimer{0, 0, this, nullptr},
    inProcessMsg(false), scratch(nullptr), scratchSize(0)
{
}

Connection::~Connection()
{
  setScratch(nullptr, 0);
  responseTimer.stop();
  keepAliveTimer.stop();
}

void Connection::accept(io::Io* io_)
{
  io = io_;
  is = io->in;
  // Each hook runs as soon as its own stream is set; during this one os still has its earlier
  // value, null on a first accept.
  inStreamChanged();
  os = io->out;
  outStreamChanged();
  io->setTimeout(20000);
}

void Connection::close(const ConnClose& cc)
{
  recordClose(cc);
  throw ConnClose(closeInfo);
}

void Connection::recordClose(const ConnClose& cc)
{
  closeInfo = cc;
}

void Connection::suspendMsgs(bool)
{
  plat::AssertionFail a("0", "libs/rfb/Connection", 137);
  a.appendMessage("suspendMsgs not implemented");
  plat::failAssertion(a);
}

MsgWriter* Connection::readyWriter()
{
  return nullptr;
}

MsgWriter* Connection::getWriter()
{
  return nullptr;
}

const std::set<plat::String>& Connection::connectionFlags()
{
  return io ? io->flags : plat::emptyStringSet;
}

Proto* Connection::getProto()
{
  return nullptr;
}

void Connection::inStreamChanged() {}

void Connection::outStreamChanged() {}

void Connection::extensionsNegotiated() {}

// ---- Versions

void Connection::parseVersion(const char* text)
{
  // strSplit cuts the copy at the dot: 4.1 gives major 4 and minor 1. Without a dot minor ends up
  // null and the text is refused.
  plat::String copy(text && *text ? text : "5.0");
  char* minor = copy.buf;
  char* major = plat::strSplit(&minor, '.');
  if (!minor)
    throw plat::BadInt();
  majorVersion = plat::parseInt(&major, 0);
  minorVersion = plat::parseInt(&minor, 0);
}

void Connection::writeVersion(rdr::OutStream& out, bool flush)
{
  sentMajor = majorVersion;
  sentMinor = minorVersion;
  char buf[13] = "";
  plat::strAppendf(buf, "RFB %03d.%03d\n", majorVersion, minorVersion);
  out.writeBytes(buf, plat::strLen(buf));
  if (flush)
    out.flush();
}

bool Connection::readVersion(rdr::InStream& in)
{
  char buf[13];
  const uint8_t* p = in.readBytes(buf, 12);
  if (p != reinterpret_cast<uint8_t*>(buf))
    std::memcpy(buf, p, 12);
  buf[12] = 0;
  if (std::memcmp(buf, "RFB ", 4) != 0 || buf[7] != '.')
    return false;
  char* cursor = buf + 4;
  // The number must end exactly at the dot, so all three places have to belong to it: 003 is
  // accepted, a 3 followed by two letters is not.
  if (!plat::strToInt(&peerMajor, &cursor, 10) || cursor != buf + 7)
    return false;
  cursor = buf + 8;
  if (!plat::strToInt(&peerMinor, &cursor, 10) || cursor != buf + 11)
    return false;
  // Reached only when both numbers are good. A refused text leaves the version in use unchanged,
  // though peerMajor may already be overwritten.
  majorVersion = peerMajor;
  minorVersion = peerMinor;
  return true;
}

bool Connection::isOldPeer() const
{
  // 4.0 is still old, and so is 0.0, the value before a version is known.
  return !versionAtLeast(majorVersion, minorVersion, 4, 1);
}

// ---- Wire texts

bool Connection::wireIsLatin1() const
{
  return isOldPeer() && !utf8WireAlways().getBool();
}

bool Connection::cutTextIsLatin1() const
{
  return isOldPeer() && !utf8CutTextAlways().getBool();
}

const char* Connection::setScratch(char* text, int size)
{
  // Callers finish a conversion before they come here, because its source may be the very scratch
  // that is released now.
  if (scratch) {
    plat::wipe(scratch, static_cast<size_t>(scratchSize));
    delete[] scratch;
  }
  scratch = text;
  scratchSize = size;
  return scratch;
}

const char* Connection::wireToUtf8(char* text, bool repair)
{
  if (wireIsLatin1()) {
    char* end;
    char* utf8 = plat::latin1ToUtf8(text, nullptr, &end);
    return setScratch(utf8, static_cast<int>(end - utf8) + 1);
  }
  if (!repair || plat::isValidUtf8(text))
    return text;
  char* repaired = plat::utf8Sanitise(text);
  return setScratch(repaired, plat::strLen(repaired) + 1);
}

const char* Connection::utf8ToWire(const char* text)
{
  if (!wireIsLatin1())
    return text;
  char* end;
  char* latin1 = plat::utf8ToLatin1(text, nullptr, &end);
  return setScratch(latin1, static_cast<int>(end - latin1) + 1);
}

const char* Connection::readWireString(rdr::InStream& in)
{
  char* raw = in.readString8();
  // Making the raw text the scratch at once gives it an owner. wireToUtf8 then reads it and either
  // returns it or replaces it with the converted copy.
  setScratch(raw, plat::strLen(raw) + 1);
  return wireToUtf8(raw, true);
}

const char* Connection::readWireString32(rdr::InStream& in, int maxLen)
{
  char* raw = in.readString(static_cast<uint32_t>(maxLen < 0 ? 0 : maxLen));
  setScratch(raw, plat::strLen(raw) + 1);
  return wireToUtf8(raw, true);
}

void Connection::writeWireString(rdr::OutStream& out, const char* text)
{
  bool latin1 = wireIsLatin1();
  writeText8(out, utf8ToWire(text), !latin1);
}

void Connection::writeWireString32(rdr::OutStream& out, const char* text)
{
  out.writeString(utf8ToWire(text), 0);
}

Connection::Text Connection::cutTextFromWire(int length, char* data)
{
  if (length < 0)
    length = 0;
  // A Latin-1 byte above 127 becomes two bytes in UTF-8, so the length can grow: caf and the byte
  // 0xE9 go from 4 bytes to 5.
  if (cutTextIsLatin1()) {
    char* end;
    char* utf8 = plat::latin1ToUtf8(data, data + length, &end);
    int n = static_cast<int>(end - utf8);
    return Text{n, setScratch(utf8, n + 1)};
  }
  // Valid text is returned in place, so the result lives as long as the caller's data and the
  // scratch is untouched.
  if (isValidCutText(data, length))
    return Text{length, data};
  int n;
  char* repaired = repairCutText(data, length, &n);
  return Text{n, setScratch(repaired, n + 1)};
}

Connection::Text Connection::cutTextToWire(int length, char* text)
{
  if (!cutTextIsLatin1())
    return Text{length, text};
  if (length < 0)
    length = 0;
  char* end;
  char* latin1 = plat::utf8ToLatin1(text, text + length, &end);
  int n = static_cast<int>(end - latin1);
  return Text{n, setScratch(latin1, n + 1)};
}

// ---- Pixel format

void Connection::checkPixelFormat(const PixelFormat& format)
{
  // Depth must fit into bpp: 32 with 24 passes, 16 with 24 does not. Without trueColour the depth
  // may be 8 at most. A refused format leaves pf as it was.
  bool bppOk = format.bpp == 8 || format.bpp == 16 || format.bpp == 24 || format.bpp == 32;
  if (format.depth == 0 || format.bpp < format.depth || !bppOk ||
      !(format.trueColour || format.depth <= 8)) {
    char text[PixelFormat::printSize] = "";
    format.print(text);
    throw ProtocolError(1, "bad pixel format: %s", text);
  }
  pf = format;
}

// ---- Close and errors

void Connection::peerClose(const ConnClose& received)
{
  if (cb) {
    // The callback is told first, since close normally throws and nothing after it would run.
    cb->closeReceived(this, received);
    close(cb->makeConnClose(received));
  } else {
    close(ConnClose(received));
  }
}

bool Connection::handleException(const plat::Exception& e)
{
  if (inProcessMsg)
    return true;
  close(cb ? cb->makeConnClose(e) : ConnClose::fromException(e));
  return false;
}

// ---- Keep-alive and Sync

void Connection::setKeepAliveInterval(int seconds)
{
  keepAliveInterval = seconds;
  startKeepAlive();
}

void Connection::setKeepAliveResponseTimeout(int seconds)
{
  keepAliveResponseTimeout = seconds;
}

void Connection::startKeepAlive()
{
  int interval = keepAliveInterval;
  // A transport that needs traffic to stay open gets a Sync at least every
  // minute, whatever the owner configured.
  if (connectionFlags().count(plat::String("requiresKeepAlive"))) {
    // Zero means no keep-alive, so it is first made the longest interval and then cut to 60. On
    // such a transport 0 and 300 both become 60, and 30 stays 30.
    if (interval == 0)
      interval = INT_MAX;
    if (interval > 60)
      interval = 60;
  }
  if (interval == 0) {
    keepAliveTimer.stop();
  } else if (versionAtLeast(majorVersion, minorVersion, 4, 0)) {
    // Depends on the version in use, so the timer has to be started again once that is settled, as
    // versionNegotiated does. A 3.8 peer gets no keep-alive.
    keepAliveTimer.start(timerMs(interval));
  } else {
    vlog.debug("Peer does not support sync, KeepAlive disabled");
    keepAliveTimer.stop();
  }
}

void Connection::versionNegotiated()
{
  startKeepAlive();
  if (cb)
    cb->versionNegotiated(this);
}

bool Connection::timeout(plat::Timer* timer)
{
  if (timer == &keepAliveTimer) {
    try {
      Proto* proto = getProto();
      MsgWriter* writer = proto ? getWriter() : nullptr;
      if (!proto || !writer || !proto->canSendSync())
        return true;
      vlog.debug("Sending keep-alive sync");
      writer->writeSync(keepAliveSyncId, false);
      // A response timer that already has a manager is left alone, so further Syncs do not push
      // back the deadline set by the first unanswered one.
      if (keepAliveResponseTimeout != 0 && !responseTimer.manager)
        responseTimer.start(timerMs(keepAliveResponseTimeout));
      return true;
    } catch (plat::Exception& e) {
      handleException(e);
      return false;
    }
  }
  if (timer == &responseTimer) {
    ConnClose cc(loc::translate("rfb_connection_no_keep_alive_response", __FILE__, __LINE__,
                                false),
                 "NoKeepAliveResponse", 3);
    close(cc);
    return false;
  }
  return false;
}

void Connection::syncReceived(unsigned id, bool isReply)
{
  if (cb)
    cb->syncReceived(this, id, isReply);
  // The keep-alive's own reply stops the response timer, and extensions hear of every reply, that
  // one included. A request is answered with the same id and the reply flag set.
  if (isReply) {
    if (id == keepAliveSyncId)
      responseTimer.stop();
    // The loop runs on a copy because a callback may attach or detach an extension, which would
    // invalidate the iterators. One detached meanwhile is still called, so its owner must keep it
    // alive until the loop ends.
    std::vector<ConnExtensionEntry> entries(extensions);
    for (const ConnExtensionEntry& e : entries)
      e.ext->syncReplyReceived(this, id);
  } else if (MsgWriter* writer = getWriter()) {
    writer->writeSync(id, true);
  }
}

// ---- Extensions

void Connection::setExtension(ConnExtension* ext, bool add)
{
  auto it = extensions.begin();
  while (it != extensions.end() && it->ext != ext)
    ++it;
  bool present = it != extensions.end();
  if (add == present)
    return;
  if (add)
    extensions.push_back(ConnExtensionEntry{ext, false});
  else
    extensions.erase(it);
  // The list is changed first, so an extension that calls back from here already finds itself
  // added or removed.
  notifyExtension(ext, add);
  if (add) {
    // Peer extensions reported before this one was attached are replayed to it, from a copy
    // because the call may change the set.
    std::set<plat::String> names(peerExts);
    for (const plat::String& n : names)
      ext->peerExtensionChanged(this, n.get(), true);
  }
}

void Connection::removeAllExtensions()
{
  // setExtension erases the entry before it notifies, so the loop moves on, last attached first.
  while (!extensions.empty())
    setExtension(extensions.back().ext, false);
}

void Connection::notifyExtension(ConnExtension* ext, bool enabled)
{
  switch (extState) {
  case 1:
    ext->negotiate(this, enabled);
    break;
  case 2: {
    MsgWriter* writer = readyWriter();
    const char* extName = ext->name();
    if (writer && extName) {
      vlog.debug("Enabling extension '%s' %d", extName, enabled);
      writer->writeExtensionEnable(extName, enabled);
    }
    ext->enabledChanged(this, enabled);
    break;
  }
  default:
    break;
  }
}

void Connection::startExtensions()
{
  // Set before negotiate is called, as an extension may answer from inside that call and
  // extensionReady ignores answers outside state 1.
  extState = 1;
  if (extensions.empty()) {
    extState = 2;
    extensionsNegotiated();
    return;
  }
  std::vector<ConnExtensionEntry> entries(extensions);
  for (const ConnExtensionEntry& e : entries)
    e.ext->negotiate(this, true);
}

void Connection::extensionReady(ConnExtension* ext)
{
  if (extState != 1)
    return;
  bool found = false;
  bool allReady = true;
  // With two attached, the first answer marks its entry and returns below because the other is not
  // ready; the second ends the negotiation. An extension that is not listed cannot end it.
  for (ConnExtensionEntry& e : extensions) {
    if (e.ext == ext) {
      e.ready = true;
      found = true;
    }
    allReady = allReady && e.ready;
  }
  if (!found || !allReady)
    return;
  // Set before the loop, since notifyExtension sends the enable message in state 2 but would
  // negotiate again in state 1.
  extState = 2;
  std::vector<ConnExtensionEntry> entries(extensions);
  for (const ConnExtensionEntry& e : entries)
    notifyExtension(e.ext, true);
  extensionsNegotiated();
}

void Connection::peerExtensionEnabled(const char* extName, bool enabled)
{
  vlog.debug("Peer extension '%s' enabled %d", extName, enabled);
  if (enabled)
    peerExts.insert(plat::String(extName));
  else
    peerExts.erase(plat::String(extName));
  std::vector<ConnExtensionEntry> entries(extensions);
  for (const ConnExtensionEntry& e : entries)
    e.ext->peerExtensionChanged(this, extName, enabled);
}

ConnExtension* Connection::findExtension(const char* extName)
{
  for (const ConnExtensionEntry& e : extensions) {
    const char* n = e.ext->name();
    // Equal pointers also cover two null names; strcmp runs only when neither is null.
    if (n == extName || (n && extName && std::strcmp(n, extName) == 0))
      return e.ext;
  }
  return nullptr;
}

bool Connection::processExtensionMsg(const char* extName, rdr::InStream& in)
{
  if (ConnExtension* ext = findExtension(extName))
    return ext->processMsg(in, this);
  // An unknown name counts as done: true does not ask the caller for more input, and nothing is
  // read from the stream here.
  vlog.debug("Ignoring extension message '%s'", extName);
  return true;
}

void Connection::extensionsClientInit()
{
  std::vector<ConnExtensionEntry> entries(extensions);
  for (const ConnExtensionEntry& e : entries)
    e.ext->clientInit(this);
}

void Connection::pollExtensions()
{
  if (!readyWriter())
    return;
  std::vector<ConnExtensionEntry> entries(extensions);
  for (const ConnExtensionEntry& e : entries)
    e.ext->poll(this);
}

void Connection::deliverCutText(int length, const char* text)
{
  if (cb)
    cb->cutTextReceived(this, length, text);
}

// ---- The state record

void Connection::serialize(rdr::OutStream& out)
{
  // unserialize reads these fields in the same order and widths, so the two must change together.
  // Versions take one byte each and must stay below 256.
  out.writeU8(supportsCopyRect ? 1 : 0);
  out.writeU8(supportsCursor ? 1 : 0);
  out.writeU8(supportsDesktopSize ? 1 : 0);
  out.writeU8(static_cast<uint8_t>(majorVersion));
  out.writeU8(static_cast<uint8_t>(minorVersion));
  out.writeU8(static_cast<uint8_t>(peerMajor));
  out.writeU8(static_cast<uint8_t>(peerMinor));
  out.writeU8(static_cast<uint8_t>(sentMajor));
  out.writeU8(static_cast<uint8_t>(sentMinor));
  out.writeU32(static_cast<uint32_t>(width));
  out.writeU32(static_cast<uint32_t>(height));
  writeText8(out, name.get(), true);
  // The count goes out in 16 bits, so 65536 entries would be read back as none.
  if (peerEncs.size() >= 65536)
    throw plat::AssertionFail("peerEncs.length() >= 0 && peerEncs.length() < 65536",
                              "libs/rfb/Connection", 264);
  out.writeU16(static_cast<uint16_t>(peerEncs.size()));
  // Keeps the low 16 bits, which are read back as signed: -239 goes out as 0xFF11 and returns as
  // -239. Values must lie from -32768 to 32767.
  for (int32_t e : peerEncs)
    out.writeU16(static_cast<uint16_t>(e));
  if (peerExts.size() >= 65536)
    throw plat::AssertionFail("peerExts.size() < 65536", "libs/rfb/Connection", 267);
  out.writeU16(static_cast<uint16_t>(peerExts.size()));
  for (const plat::String& n : peerExts)
    writeText8(out, n.get(), true);
  pf.write(out);
  out.writeU8(static_cast<uint8_t>(extState));
}

// With an 8-byte size_t, 24 bytes take 32, 25 take 48, and 1 byte takes the least chunk.
long Connection::heapBytes(size_t size)
{
  // A header word, rounding to 16 bytes and a least chunk of 32.
  return static_cast<long>(std::max<size_t>(32, (size + sizeof(size_t) + 15) & ~size_t(15)));
}

// With 8-byte pointers and a String of one pointer, the node's 40 bytes take 48 and a text of 10
// bytes takes 32 more, 80 in all.
long Connection::textEntryBytes(size_t length)
{
  // The tree node (three links and a colour) around the text's pointer.
  return heapBytes(4 * sizeof(void*) + sizeof(plat::String)) + heapBytes(length + 1);
}

RecordTooLarge::RecordTooLarge(long maxHeldBytes)
  : plat::Exception(1, "Connection record holds more than %ld bytes", maxHeldBytes)
{
  setType("RecordTooLarge");
}

long Connection::unserialize(rdr::InStream& in, long maxHeldBytes)
{
  long held = 0;
  // Checked before what it counts is kept.
  auto take = [&](long bytes) {
    // Written as a subtraction so that no sum can overflow; held stays within the bound, so the
    // difference is not negative. A negative bound refuses nothing.
    if (maxHeldBytes >= 0 && bytes > maxHeldBytes - held)
      throw RecordTooLarge(maxHeldBytes);
    held += bytes;
  };
  supportsCopyRect = in.readU8() != 0;
  supportsCursor = in.readU8() != 0;
  supportsDesktopSize = in.readU8() != 0;
  majorVersion = in.readU8();
  minorVersion = in.readU8();
  peerMajor = in.readU8();
  peerMinor = in.readU8();
  sentMajor = in.readU8();
  sentMinor = in.readU8();
  width = static_cast<int>(in.readU32());
  height = static_cast<int>(in.readU32());
  char text[256];
  in.readString8Into(text);
  take(heapBytes(std::strlen(text) + 1));
  name = text;
  int n = in.readU16();
  // An empty list is free, while heapBytes(0) would charge 32. Charging before resize refuses a
  // large count before its memory is taken.
  take(n > 0 ? heapBytes(static_cast<size_t>(n) * sizeof(int32_t)) : 0);
  peerEncs.resize(static_cast<size_t>(n));
  for (int i = 0; i < n; i++)
    peerEncs[static_cast<size_t>(i)] = in.readS16();
  int m = in.readU16();
  for (int i = 0; i < m; i++) {
    in.readString8Into(text);
    long bytes = textEntryBytes(std::strlen(text));
    take(bytes);
    // A name already in the set adds no entry, so its charge is given back.
    if (!peerExts.insert(plat::String(text)).second)
      held -= bytes;
  }
  pf.read(in);
  extState = in.readU8();
  return held;
}

}  // namespace rfb
