// The AES-EAX, AES-GCM and HMAC-SHA streams against implementations that no
// one here wrote: Debian's pycryptodome and python3-cryptography behind
// support/reference.py.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "lib1/rdr/Exception.h"
#include "lib1/rdr/MemInStream.h"
#include "lib1/rdr/MemIoStream.h"
#include "lib1/rdr/MemOutStream.h"
#include "tests/lib2/crypto/support/Reference.h"
#include "tests/lib2/crypto/support/Streams.h"

using cryptotest::StreamKind;

namespace {

const size_t totalBytes = 100 * 1024;

std::string kindName(const ::testing::TestParamInfo<StreamKind>& info)
{
  return info.param.testName();
}

class StreamCrossCheck : public ::testing::TestWithParam<StreamKind> {
protected:
  StreamCrossCheck() : rng(20261217u + static_cast<unsigned>(GetParam().keyLen + GetParam().bits))
  {
    key = cryptotest::randomBytes(rng, static_cast<size_t>(GetParam().keyLen));
    counter = cryptotest::randomBytes(rng, static_cast<size_t>(GetParam().counterLen()));
  }

  // Plaintext cut into messages of random sizes (empty ones included), as
  // the reference seals them.
  std::vector<std::string> randomMessages(size_t total)
  {
    std::vector<std::string> messages;
    size_t done = 0;
    while (done < total) {
      size_t n = rng() % 7 == 0 ? 0 : 1 + rng() % 6600;
      n = std::min(n, total - done);
      messages.push_back(cryptotest::randomBytes(rng, n));
      done += n;
    }
    return messages;
  }

  // Everything the reader yields from the wire, fed in random pieces and
  // read in random amounts; stops at the first exception, whose text goes to
  // *failure.
  std::string readInPieces(const std::string& wire, std::string* failure)
  {
    rdr::MemIoStream pipe;
    auto s = cryptotest::makeIn(GetParam(), &pipe, key, counter);
    std::string plain;
    size_t fed = 0;
    try {
      while (fed < wire.size()) {
        size_t n = std::min(wire.size() - fed, size_t(1 + rng() % 5000));
        pipe.writeBytes(wire.data() + fed, static_cast<int>(n));
        fed += n;
        while (s->check(false, 1)) {
          int take = std::min(static_cast<int>(s->getEnd() - s->getPtr()),
                              static_cast<int>(1 + rng() % 3000));
          plain.append(reinterpret_cast<const char*>(s->getPtr()), static_cast<size_t>(take));
          s->setPtr(s->getPtr() + take);
          // A reader keeps its checkpoint where the next record begins;
          // everything before it may go.
          s->checkpoint();
        }
      }
    } catch (plat::Exception& e) {
      *failure = e.text;
    }
    return plain;
  }

  std::mt19937 rng;
  std::string key;
  std::string counter;
};

TEST_P(StreamCrossCheck, ourWriterTheirReader)
{
  std::string plain = cryptotest::randomBytes(rng, totalBytes);
  rdr::MemOutStream wire;
  auto s = cryptotest::makeOut(GetParam(), &wire, key, counter);
  size_t done = 0;
  while (done < plain.size()) {
    size_t n = std::min(plain.size() - done, size_t(1 + rng() % 3000));
    s->writeBytes(plain.data() + done, static_cast<int>(n));
    done += n;
    if (rng() % 8 == 0)
      s->flush();
  }
  s->flush();
  std::string sent(reinterpret_cast<const char*>(wire.data()), static_cast<size_t>(wire.length()));
  std::string opened = cryptotest::referenceOpen(GetParam(), key, counter, sent);
  EXPECT_EQ(plain.size(), opened.size()) << opened.substr(0, 100);
  EXPECT_TRUE(opened == plain);
}

TEST_P(StreamCrossCheck, theirWriterOurReader)
{
  std::vector<std::string> messages = randomMessages(totalBytes);
  std::string plain;
  for (const std::string& m : messages)
    plain += m;
  std::string wire = cryptotest::referenceSeal(GetParam(), key, counter, messages);
  ASSERT_FALSE(wire.empty());
  std::string failure;
  std::string got = readInPieces(wire, &failure);
  EXPECT_EQ("", failure);
  EXPECT_EQ(plain.size(), got.size());
  EXPECT_TRUE(got == plain);
}

// One changed byte anywhere in a message (length, data or tag) fails that
// message, and nothing of it becomes readable.
TEST_P(StreamCrossCheck, flippedByteFailsAuthentication)
{
  std::vector<std::string> messages = randomMessages(30000);
  std::string wire = cryptotest::referenceSeal(GetParam(), key, counter, messages);
  ASSERT_FALSE(wire.empty());
  const size_t tagLen = static_cast<size_t>(GetParam().tagLen());
  for (int round = 0; round < 12; round++) {
    // A message in the first half, so that a longer length field still
    // finds bytes to read.
    size_t k = rng() % (messages.size() / 2), start = 0;
    std::string before;
    for (size_t i = 0; i < k; i++) {
      start += 2 + messages[i].size() + tagLen;
      before += messages[i];
    }
    size_t span = 2 + messages[k].size() + tagLen;
    size_t at = round < 2 ? start + static_cast<size_t>(round) : start + rng() % span;
    std::string damaged = wire;
    // The high length byte changes by little, so the message still fits the
    // buffer and the failure is the tag's.
    damaged[at] ^= static_cast<char>(at == start ? 1 + rng() % 7 : 1 + rng() % 255);
    std::string failure;
    std::string got = readInPieces(damaged, &failure);
    EXPECT_EQ(GetParam().authFailure, failure) << "byte " << at - start << " of message " << k;
    EXPECT_TRUE(got == before) << "plaintext of a forged message was readable";
  }
}

// The message counters wrap: the reference derives each nonce on its own.
TEST_P(StreamCrossCheck, countersWrapAround)
{
  for (std::string start : {std::string(16, '\xff'), std::string("\xff\xff") + std::string(14, '\0')}) {
    start.resize(static_cast<size_t>(GetParam().counterLen()));
    counter = start;
    rdr::MemOutStream wire;
    auto s = cryptotest::makeOut(GetParam(), &wire, key, counter);
    for (const char* m : {"one", "two", "three"}) {
      s->writeBytes(m, static_cast<int>(std::string(m).size()));
      s->flush();
    }
    std::string sent(reinterpret_cast<const char*>(wire.data()), static_cast<size_t>(wire.length()));
    EXPECT_EQ("onetwothree", cryptotest::referenceOpen(GetParam(), key, counter, sent));
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, StreamCrossCheck, ::testing::ValuesIn(cryptotest::streamKinds),
                         kindName);

}  // namespace
