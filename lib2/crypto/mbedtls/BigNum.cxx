/*
 * Reads and writes mbedtls big numbers as big-endian bytes, either at a fixed size or behind a
 * 16-bit length. Reading can stop partway: while too few bytes are there the read functions return
 * false, and the ByteReader keeps what has arrived for the next call. A nonzero x marks a finished
 * number, so x has to be zero before the first call.
 */
#include "lib2/crypto/mbedtls/BigNum.h"

#include <algorithm>
#include <cstring>

#include "lib1/plat/String.h"
#include "lib1/rdr/InStream.h"
#include "lib1/rdr/OutStream.h"

namespace crypto {

bool byteAvailable(rdr::InStream* in)
{
  return in->getPtr() != in->getEnd() || in->check(false, 1);
}

void ByteReader::start(rdr::InStream* in, int n)
{
  if (len != 0)
    throw plat::Exception("ByteReader::init: bad len");
  in->checkpoint();
  reset();
  len = n;
}

const uint8_t* ByteReader::collect(rdr::InStream* in)
{
  // A number that is wholly in the window is returned in place without copying, so the pointer
  // holds only until the stream is read again.
  if (got == 0 && len > 0) {
    if (!byteAvailable(in))
      return nullptr;
    if (in->getEnd() - in->getPtr() >= len) {
      const uint8_t* p = in->getPtr();
      in->setPtr(p + len);
      return p;
    }
  }
  if (!buffer) {
    buffer = new uint8_t[len > 0 ? len : 1];
    owned = true;
  }
  while (got < len) {
    // buffer and got stay as they are, so a 256-byte number with 100 bytes in resumes at byte 100.
    if (!byteAvailable(in))
      return nullptr;
    const uint8_t* p = in->getPtr();
    int chunk = std::min(static_cast<int>(in->getEnd() - p), len - got);
    std::memcpy(buffer + got, p, chunk);
    in->setPtr(p + chunk);
    got += chunk;
    // Moves the checkpoint past bytes already counted in got, so going back to it cannot deliver
    // them twice.
    in->checkpoint();
  }
  return buffer;
}

void ByteReader::reset()
{
  if (buffer && owned) {
    plat::wipe(buffer, len > 0 ? len : 1);
    delete[] buffer;
  }
  buffer = nullptr;
  owned = false;
  got = 0;
  len = 0;
}

void bigNumWriteF(rdr::OutStream* out, const mbedtls_mpi* x, int n)
{
  if (static_cast<int>(mbedtls_mpi_size(x)) > n)
    throw BigNumOverflow("bigNumWriteF overflow");
  uint8_t buf[1024];
  uint8_t* bytes = n <= static_cast<int>(sizeof(buf)) ? buf : new uint8_t[n];
  mbedtls_mpi_write_binary(x, bytes, n);
  out->writeBytes(bytes, n);
  plat::wipe(bytes, n);
  if (bytes != buf)
    delete[] bytes;
}

void bigNumWriteV(rdr::OutStream* out, const mbedtls_mpi* x, int max, int min)
{
  int n = static_cast<int>(mbedtls_mpi_size(x));
  if (n > max)
    n = max;
  // A 200-byte number with min 256 goes out with 56 leading zero bytes; a 300-byte one with max
  // and min 256 makes bigNumWriteF throw.
  if (n < min)
    n = min;
  out->writeU16(static_cast<uint16_t>(n));
  bigNumWriteF(out, x, n);
}

namespace {

// The collected bytes into x; zero never counts as read.
bool finishNumber(rdr::InStream* in, mbedtls_mpi* x, ByteReader& reader)
{
  const uint8_t* bytes = reader.collect(in);
  if (!bytes)
    return false;
  // Converted before the reset, which wipes and frees the bytes when they are in the reader's own
  // buffer.
  int r = mbedtls_mpi_read_binary(x, bytes, reader.len);
  in->checkpoint();
  reader.reset();
  if (r != 0 || mbedtls_mpi_cmp_int(x, 0) == 0)
    throw BigNumOverflow("bigNumReadF invalid bytes");
  return true;
}

}  // namespace

bool bigNumReadF(rdr::InStream* in, mbedtls_mpi* x, int n, ByteReader& reader)
{
  if (mbedtls_mpi_cmp_int(x, 0) != 0)
    return true;
  try {
    if (reader.len == 0)
      reader.start(in, n);
    else if (reader.len != n)
      throw plat::Exception("ByteReader::init: bad len");
    return finishNumber(in, x, reader);
  } catch (...) {
    reader.reset();
    throw;
  }
}

bool bigNumReadV(rdr::InStream* in, mbedtls_mpi* x, ByteReader& reader, int max)
{
  if (mbedtls_mpi_cmp_int(x, 0) != 0)
    return true;
  try {
    if (reader.len == 0) {
      // The length is read whole once its first byte is there.
      if (!byteAvailable(in))
        return false;
      int n = in->readU16();
      if (n > max)
        throw BigNumOverflow("bigNumReadV overflow");
      // The length need not be read again, since reader.len holds it from start on and a later
      // call skips this branch.
      in->checkpoint();
      if (n == 0)
        throw BigNumOverflow("bigNumReadF invalid bytes");
      reader.start(in, n);
    }
    return finishNumber(in, x, reader);
  } catch (...) {
    reader.reset();
    throw;
  }
}

}  // namespace crypto
