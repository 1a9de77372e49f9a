// A server connection over memory streams with a cipher core that has keys,
// for the record layers; and the records as a peer makes and checks them,
// straight through mbedTLS.

#ifndef TESTS_LIBS_RFBSEC_SUPPORT_RECORDFIXTURES_H
#define TESTS_LIBS_RFBSEC_SUPPORT_RECORDFIXTURES_H

#include <string>

#include "lib1/rdr/MemIoStream.h"
#include "lib1/rdr/MemOutStream.h"
#include "libs/rfb/CipherCore.h"
#include "libs/rfb/CipherCoreCallback.h"
#include "libs/rfb/SConnection.h"

namespace ra4test {

class CoreOwner : public rfb::CipherCoreCallback {
public:
  void checkLevel(int) override {}
  rfb::MsgWriter* getWriter() override { return nullptr; }
};

struct RecordPipe {
  // A core of the suite with master secrets from a fixed premaster.
  explicit RecordPipe(int suite);

  std::string material(int length, bool incoming) const;
  // What the server wrote since the last call.
  std::string takeOutput();
  // Bytes from the client.
  void send(const std::string& bytes);
  // Writes through the connection's current stream and flushes it.
  void write(const std::string& text);
  // n bytes from the connection's current stream.
  std::string read(int n);

  CoreOwner owner;
  rfb::CipherCore core;
  rdr::MemIoStream in;
  rdr::MemOutStream out;
  rfb::SConnection conn;
};

// One record of AES-GCM: [u16 length][ciphertext][16-byte tag] with the
// length as additional data.
std::string gcmSeal(const std::string& key, const std::string& iv, const std::string& plain);
// The plaintext of one record, or "" with a test failure.
std::string gcmOpen(const std::string& key, const std::string& iv, const std::string& record);
// The 20-byte tag of an HMAC-SHA-1 record over counter, length and data.
std::string hmacSha1Tag(const std::string& key, const std::string& counter,
                        const std::string& data);
// The IV or counter plus n, little-endian.
std::string plus(const std::string& littleEndian, int n);

}  // namespace ra4test

#endif
