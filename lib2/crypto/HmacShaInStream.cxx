/*
 * Verifies messages sent in clear. The base class drives the work: startMessage hashes the counter
 * and the length bytes, decryptData hashes each piece of data as it arrives, and checkTag compares
 * the result. The counter steps once for each message started, so it must stay equal to the
 * sender's.
 */
#include "lib2/crypto/HmacShaInStream.h"

#include <cstring>

#include "lib1/plat/String.h"
#include "lib2/crypto/detail/HmacState.h"
#include "lib2/crypto/detail/StateIo.h"
#include "lib2/crypto/standalone/HmacSha.h"

namespace crypto {

namespace {

const char* const thisFile = "lib2/crypto/HmacShaInStream";

}  // namespace

HmacShaInStream::HmacShaInStream(rdr::InStream* in, int digestBits, int bufSize)
    : TaggedInStream(in, digestBits / 8, true, bufSize, 0), counter(),
      hmac(new HmacSha(digestBits, 0, nullptr))
{
}

HmacShaInStream::~HmacShaInStream() {}

void HmacShaInStream::setKey(const plat::MBuf<unsigned char>& key, const uint8_t* counter_)
{
  PLAT_ASSERT_AT(!inMsg, thisFile, __LINE__);
  detail::hmacStreamKey(key, counter_, counter, *hmac, thisFile);
}

void HmacShaInStream::startMessage(const uint8_t* header, int len)
{
  hmac->reset();
  hmac->update(16, reinterpret_cast<const char*>(counter));
  // Stepped after hashing, so the value given to setKey covers the first message.
  detail::incrementLittleEndian(counter, 16);
  hmac->update(len, reinterpret_cast<const char*>(header));
}

void HmacShaInStream::decryptData(uint8_t* data, int len)
{
  hmac->update(len > 0 ? len : 0, reinterpret_cast<const char*>(data));
}

bool HmacShaInStream::checkTag(const uint8_t* tag)
{
  uint8_t expected[64];
  hmac->final(expected, sizeof(expected));
  // The comparison takes the same time wherever the first difference lies; only tagLen bytes
  // count, 32 of the 64 for 256 bits.
  bool equal = plat::memEqualConstTime(expected, tag, static_cast<size_t>(tagLen));
  plat::wipe(expected, sizeof(expected));
  if (!equal)
    throw plat::Exception("HMAC authentication failure");
  return true;
}

void HmacShaInStream::serializeOut(rdr::OutStream* os)
{
  TaggedInStream::serializeOut(os);
  detail::hmacStateOut(os, counter, *hmac);
}

void HmacShaInStream::serializeIn(rdr::InStream* is)
{
  uint8_t newCounter[16];
  std::unique_ptr<HmacSha> newHmac;
  readStates(
      is,
      [&](const PendingState&) {
        // Read into locals, so a state that fails halfway leaves the live counter and HMAC
        // untouched.
        newHmac = detail::hmacStateIn(is, hmac->sha.digestBits, newCounter);
      },
      [&] {
        // Runs once everything has been read; neither step can throw, so the base can adopt its
        // part right after.
        std::memcpy(counter, newCounter, 16);
        hmac.swap(newHmac);
      });
}

}  // namespace crypto
