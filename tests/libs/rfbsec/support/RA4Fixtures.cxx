/*
 * Supplies RSA keys by size, a key provider whose reply a test can delay, a writer that splits
 * output into messages, and hex text. rsaKey sets a global parameter while it generates and keeps
 * the result in a static map. KeyProvider holds at most one delayed requester, which answer serves
 * and cancelRequest drops. A message is open from startMsg to endMsg, and take empties the
 * finished list.
 */
#include "tests/libs/rfbsec/support/RA4Fixtures.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "lib1/plat/Configuration.h"

namespace ra4test {

namespace {

class KeepKey : public crypto::RsaKeyRequestCallback {
public:
  explicit KeepKey(crypto::RsaPrivateKey& out) : out(out) {}
  void keyReady(crypto::RsaPrivateKey& key) override { out = key; }
  crypto::RsaPrivateKey& out;
};

}  // namespace

crypto::RsaPrivateKey& rsaKey(int bits)
{
  static std::map<int, std::unique_ptr<crypto::RsaPrivateKey>> keys;
  std::unique_ptr<crypto::RsaPrivateKey>& slot = keys[bits];
  // An empty slot means this size was not asked for before; later calls skip the slow generation.
  if (!slot) {
    slot.reset(new crypto::RsaPrivateKey);
    EXPECT_TRUE(plat::Configuration::global().setParam("RsaModulusBits",
                                                        std::to_string(bits).c_str(), 50));
    crypto::RsaPrivateKey generator;
    // The generator is local, so keep must assign the key to the slot before generate returns; the
    // size check below relies on that.
    KeepKey keep(*slot);
    generator.generate(&keep, false);
    crypto::rsaModulusBits.unset(50, false);
    EXPECT_EQ(slot->bits(), bits);
  }
  return *slot;
}

void KeyProvider::getKey(crypto::RsaKeyRequestCallback* requester, bool)
{
  requests++;
  if (answerAtOnce)
    requester->keyReady(*key);
  else
    waiting = requester;
}

void KeyProvider::cancelRequest(crypto::RsaKeyRequestCallback* requester)
{
  cancels++;
  if (waiting == requester)
    waiting = nullptr;
}

void KeyProvider::answer()
{
  crypto::RsaKeyRequestCallback* requester = waiting;
  // Cleared before the callback, so that a request made again from within keyReady is not wiped
  // out.
  waiting = nullptr;
  ASSERT_NE(requester, nullptr);
  requester->keyReady(*key);
}

rdr::OutStream* MessageWriter::startMsg(int type_)
{
  // The value -1 marks that no message is open; a nested start would clear the shared body.
  EXPECT_EQ(type, -1) << "message begun inside another";
  type = type_;
  body.clear();
  return &body;
}

void MessageWriter::endMsg(bool flush)
{
  messages.push_back({type, std::string(reinterpret_cast<const char*>(body.data()),
                                        static_cast<size_t>(body.length())),
                      flush});
  type = -1;
}

std::vector<Message> MessageWriter::take()
{
  std::vector<Message> out;
  out.swap(messages);
  return out;
}

std::string hex(const unsigned char* data, int length)
{
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < length; i++) {
    out += digits[data[i] >> 4];
    out += digits[data[i] & 15];
  }
  return out;
}

std::string hex(const std::string& bytes)
{
  return hex(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
}

}  // namespace ra4test
