// The receiving process of a stream hand-over, as a program of its own.
//
//   crypto_stream_helper in|out <kind>
//
// Standard input: a 32-bit big-endian length, that many bytes of a stream
// state, then the rest: for "in" the messages that follow on the wire, for
// "out" the plaintext still to be written. The helper constructs a keyless
// stream of the kind ("eax", "gcm", "hmac160" ... "hmac512"), reads the
// state into it and continues: "in" writes every plaintext byte it can read
// to standard output, "out" writes the plaintext and a flush and sends the
// messages to standard output. Any exception: its text on standard error
// and exit status 1.

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "lib1/plat/MBuf.h"
#include "lib1/rdr/Exception.h"
#include "lib1/rdr/MemInStream.h"
#include "lib1/rdr/MemOutStream.h"
#include "lib2/crypto/HmacShaInStream.h"
#include "lib2/crypto/HmacShaOutStream.h"
#include "lib2/crypto/mbedtls/AesGcmInStream.h"
#include "lib2/crypto/mbedtls/AesGcmOutStream.h"
#include "lib2/crypto/standalone/AesEaxInStream.h"
#include "lib2/crypto/standalone/AesEaxOutStream.h"

namespace {

std::string readStdin()
{
  std::string all;
  char chunk[65536];
  ssize_t n;
  while ((n = read(0, chunk, sizeof(chunk))) > 0)
    all.append(chunk, static_cast<size_t>(n));
  return all;
}

void writeStdout(const void* data, size_t len)
{
  const char* p = static_cast<const char*>(data);
  while (len > 0) {
    ssize_t n = write(1, p, len);
    if (n <= 0)
      throw plat::Exception("write to standard output failed");
    p += n;
    len -= static_cast<size_t>(n);
  }
}

int hmacBits(const std::string& kind)
{
  return kind.compare(0, 4, "hmac") == 0 ? std::stoi(kind.substr(4)) : 0;
}

std::unique_ptr<crypto::TaggedInStream> makeIn(const std::string& kind, rdr::InStream* in)
{
  if (kind == "eax")
    return std::make_unique<crypto::AesEaxInStream>(in, plat::MBuf<unsigned char>());
  if (kind == "gcm")
    return std::make_unique<crypto::AesGcmInStream>(in, 0);
  if (hmacBits(kind))
    return std::make_unique<crypto::HmacShaInStream>(in, hmacBits(kind), 0);
  throw plat::Exception("unknown stream kind");
}

std::unique_ptr<crypto::TaggedOutStream> makeOut(const std::string& kind, rdr::OutStream* out)
{
  if (kind == "eax")
    return std::make_unique<crypto::AesEaxOutStream>(out, plat::MBuf<unsigned char>());
  if (kind == "gcm")
    return std::make_unique<crypto::AesGcmOutStream>(out, 0);
  if (hmacBits(kind))
    return std::make_unique<crypto::HmacShaOutStream>(out, hmacBits(kind), 0);
  throw plat::Exception("unknown stream kind");
}

void run(const std::string& direction, const std::string& kind)
{
  std::string input = readStdin();
  if (input.size() < 4)
    throw plat::Exception("no state length");
  const uint8_t* p = reinterpret_cast<const uint8_t*>(input.data());
  size_t stateLen = (size_t(p[0]) << 24) | (size_t(p[1]) << 16) | (size_t(p[2]) << 8) | p[3];
  if (input.size() < 4 + stateLen)
    throw plat::Exception("state cut short");
  rdr::MemInStream state(p + 4, static_cast<int>(stateLen));
  rdr::MemInStream rest(p + 4 + stateLen, static_cast<int>(input.size() - 4 - stateLen));

  if (direction == "in") {
    std::unique_ptr<crypto::TaggedInStream> stream = makeIn(kind, &rest);
    stream->serializeIn(&state);
    try {
      for (;;) {
        stream->check(true, 1);
        writeStdout(stream->getPtr(), static_cast<size_t>(stream->getEnd() - stream->getPtr()));
        stream->setPtr(stream->getEnd());
      }
    } catch (rdr::EndOfStream&) {
    }
  } else if (direction == "out") {
    rdr::MemOutStream wire;
    std::unique_ptr<crypto::TaggedOutStream> stream = makeOut(kind, &wire);
    stream->serializeIn(&state);
    stream->writeBytes(rest.getPtr(), static_cast<int>(rest.getEnd() - rest.getPtr()));
    stream->flush();
    writeStdout(wire.data(), static_cast<size_t>(wire.length()));
  } else {
    throw plat::Exception("unknown direction");
  }
}

}  // namespace

int main(int argc, char** argv)
{
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s in|out <kind>\n", argv[0]);
    return 2;
  }
  try {
    run(argv[1], argv[2]);
  } catch (plat::Exception& e) {
    std::fprintf(stderr, "%s\n", e.text);
    return 1;
  }
  return 0;
}
