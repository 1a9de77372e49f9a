// SHA-1, SHA-224, SHA-256, SHA-384 and SHA-512 behind one class whose digest
// size is fixed per object.
//
// The running state can be written to a stream and read back by an object of
// the same size in another process of the same build: the words travel in
// the host's byte order, exactly as the library's context holds them.

#ifndef LIB2_CRYPTO_MBEDTLS_SHA_H
#define LIB2_CRYPTO_MBEDTLS_SHA_H

namespace rdr {
class InStream;
class OutStream;
}  // namespace rdr

namespace crypto {

class Sha {
public:
  // 160, 224, 256, 384 or 512; any other size is a fatal assertion.
  explicit Sha(int digestBits);
  ~Sha();
  Sha(const Sha&) = delete;
  Sha& operator=(const Sha&) = delete;

  void reset();
  void update(int len, const char* data);
  // Writes digestBits/8 bytes to out, which must hold at least that many (a
  // fatal assertion otherwise). The object must be reset before it hashes
  // anything else.
  void final(void* out, int bufSize);

  // 92 bytes for SHA-1, 105 for SHA-224/256, 209 for SHA-384/512.
  void serializeOut(rdr::OutStream* out) const;
  // The reader must have the writer's digest size. When the stream runs out
  // its exception passes on and the object must not be used again.
  void serializeIn(rdr::InStream* in);

  const int digestBits;

  // The library context of the family, in one block wiped when freed.
  union Context;

private:
  Context* ctx;
};

}  // namespace crypto

#endif
