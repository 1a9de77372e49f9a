// Fuzz target for the framed reader and the string readers.
//
// The first two input bytes choose which fields each message is read as and
// how the data is cut up; the rest are the bytes of a V4 framed stream. The
// stream is parsed twice: once from one memory block, and once as it arrives
// in small pieces through an in-memory pipe, where every read that runs out of
// data rewinds to the last checkpoint and is tried again later. Both must see
// the same messages.
//
// A third parse, of the memory block again, asks msgArrived before and after
// the fields of each message whether the message's last frame is there, and
// the piecewise parse asks it before every attempt and after the fields: it
// must consume nothing (the messages are those of the parse that never asks),
// give the same answer twice while no byte arrives in between, and agree with
// the reading: true exactly when reading the message to its end then
// succeeds, false when that reading runs out of data.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "lib1/plat/DString.h"
#include "lib1/rdr/Exception.h"
#include "lib1/rdr/InStreamV4.h"
#include "lib1/rdr/MemInStream.h"
#include "lib1/rdr/MemIoStream.h"

namespace {

// Room for the largest frame; retries after a blocked read cost at most a few
// hundred bytes each, except over runs of empty frames.
const size_t maxInput = 40000;

// Reads the fields that the selector asks for; what was read, or the error
// that stopped the reading, goes to the record.
void readFields(rdr::FramedInStream& in, unsigned selector, std::string& record)
{
  char buf[256];
  for (int op = 0; op < 4; op++) {
    switch ((selector >> (2 * op)) & 3) {
    case 0: {
      in.readString8Into(buf);
      record += "s8:";
      record += buf;
      break;
    }
    case 1: {
      std::unique_ptr<char[]> s(in.readString(64));
      record += "s32:";
      record += s.get();
      break;
    }
    case 2: {
      plat::DString line;
      int n = in.readLineString(&line, 48);
      // A line may hold NUL bytes; it is always terminated after its count.
      if (n < 0 || n > 48 || line.get()[n] != 0)
        std::abort();
      record += "line:";
      record.append(line.get(), static_cast<size_t>(n));
      break;
    }
    case 3: {
      record += "u32:" + std::to_string(in.readU32());
      record += "u16:" + std::to_string(in.readU16());
      break;
    }
    }
    record += ';';
  }
}

// What a read of one message produced: its fields and how it ended.
void readMessage(rdr::FramedInStream& in, unsigned selector, std::string& record)
{
  try {
    readFields(in, selector, record);
  } catch (rdr::EndOfMsg&) {
    record += "EndOfMsg;";
  } catch (rdr::StringTooLongException&) {
    record += "TooLong;";
  }
}

// msgArrived, checked to leave the reader where it was. (Its underlying
// stream may move: the frame in hand is the reader's window.)
bool arrivedUnread(rdr::FramedInStream& in)
{
  int before = in.pos();
  bool arrived = in.msgArrived();
  if (in.pos() != before)
    std::abort();
  return arrived;
}

// With `ask`, msgArrived before and after the fields of each message.
std::vector<std::string> parseWhole(const uint8_t* data, size_t size, unsigned selector,
                                    bool ask)
{
  std::vector<std::string> messages;
  rdr::MemInStream mem(data, static_cast<int>(size));
  rdr::InStreamV4 in(&mem);
  try {
    while (in.startMsg(false)) {
      std::string record;
      bool arrived = !ask || arrivedUnread(in);
      try {
        readMessage(in, selector, record);
        if (ask && arrivedUnread(in) != arrived)
          std::abort();
        in.skipToEnd();
      } catch (rdr::EndOfStream&) {
        if (ask && arrived)
          std::abort();
        throw;
      }
      if (!arrived)
        std::abort();
      in.endMsg();
      messages.push_back(record);
    }
  } catch (rdr::EndOfStream&) {
  }
  return messages;
}

std::vector<std::string> parseInPieces(const uint8_t* data, size_t size, unsigned selector)
{
  std::vector<std::string> messages;
  rdr::MemIoStream pipe(nullptr, -1, 7);
  rdr::InStreamV4 in(&pipe);
  size_t piece = 1 + (selector >> 8) % 5;
  size_t fed = 0;
  bool shut = false;
  enum { start, fields, skip } phase = start;
  std::string record;
  try {
    for (;;) {
      if (fed < size) {
        size_t n = std::min(piece, size - fed);
        pipe.writeBytes(data + fed, static_cast<int>(n));
        fed += n;
      } else {
        pipe.shutdownWrite();
        shut = true;
      }
      try {
        for (;;) {
          if (phase == start) {
            if (!in.startMsg(false)) {
              if (shut)
                std::abort();  // after the end no read may merely wait
              break;
            }
            phase = fields;
          }
          // No byte arrives during an attempt: its answer holds for all of
          // it.
          bool arrived = arrivedUnread(in);
          try {
            if (phase == fields) {
              // A blocked read rewinds to the message's start: read it again.
              record.clear();
              readMessage(in, selector, record);
              if (arrivedUnread(in) != arrived)
                std::abort();
              phase = skip;
            }
            in.skipToEnd();
          } catch (rdr::BlockException&) {
            if (arrived)
              std::abort();
            throw;
          } catch (rdr::EndOfStream&) {
            if (arrived)
              std::abort();
            throw;
          }
          if (!arrived)
            std::abort();
          in.endMsg();
          messages.push_back(record);
          phase = start;
        }
      } catch (rdr::BlockException&) {
        if (shut)
          std::abort();  // nothing more will come: the end must be reported
      }
    }
  } catch (rdr::EndOfStream&) {
  }
  return messages;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  if (size < 2 || size > maxInput)
    return 0;
  unsigned selector = data[0] | (static_cast<unsigned>(data[1]) << 8);
  data += 2;
  size -= 2;
  std::vector<std::string> whole = parseWhole(data, size, selector, false);
  std::vector<std::string> asked = parseWhole(data, size, selector, true);
  std::vector<std::string> pieces = parseInPieces(data, size, selector);
  if (whole != asked || whole != pieces)
    std::abort();
  return 0;
}
