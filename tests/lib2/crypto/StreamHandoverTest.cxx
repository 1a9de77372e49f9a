// A stream's state written in the middle of a message and read by another,
// separately executed program continues exactly as the unbroken stream
// would.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "lib1/rdr/MemIoStream.h"
#include "lib1/rdr/MemOutStream.h"
#include "tests/lib2/crypto/support/Reference.h"
#include "tests/lib2/crypto/support/Streams.h"
#include "tests/support/RunProgram.h"

using cryptotest::StreamKind;

namespace {

std::string kindName(const ::testing::TestParamInfo<StreamKind>& info)
{
  return info.param.testName();
}

std::string contents(rdr::MemOutStream& out)
{
  return std::string(reinterpret_cast<const char*>(out.data()), static_cast<size_t>(out.length()));
}

// The helper's output for a state and what follows it; a failing helper is
// a test failure.
std::string continueInHelper(const char* direction, const StreamKind& kind,
                             const std::string& state, const std::string& rest)
{
  std::string input;
  for (int shift = 24; shift >= 0; shift -= 8)
    input += static_cast<char>(state.size() >> shift);
  input += state + rest;
  int status = -1;
  std::string out = testsupport::runProgram({CRYPTO_STREAM_HELPER, direction, kind.helperName()},
                                            input, &status);
  EXPECT_EQ(0, status) << "the helper failed";
  return out;
}

class StreamHandover : public ::testing::TestWithParam<StreamKind> {
protected:
  StreamHandover() : rng(77u + static_cast<unsigned>(GetParam().keyLen + GetParam().bits))
  {
    key = cryptotest::randomBytes(rng, static_cast<size_t>(GetParam().keyLen));
    counter = cryptotest::randomBytes(rng, static_cast<size_t>(GetParam().counterLen()));
  }

  std::mt19937 rng;
  std::string key;
  std::string counter;
};

// The reader stops with a message half received, plaintext unread and its
// checkpoint behind the read position.
TEST_P(StreamHandover, readerContinuesInAnotherProgram)
{
  std::vector<std::string> messages;
  std::string plain;
  for (size_t n : {3000u, 4321u, 100u, 6600u, 17u, 5000u}) {
    messages.push_back(cryptotest::randomBytes(rng, n));
    plain += messages.back();
  }
  std::string wire = cryptotest::referenceSeal(GetParam(), key, counter, messages);
  ASSERT_FALSE(wire.empty());
  size_t tagLen = static_cast<size_t>(GetParam().tagLen());
  // Cut 37 data bytes into the fourth message.
  size_t cut = 3 * 2 + 3000 + 4321 + 100 + 3 * tagLen + 2 + 37;

  rdr::MemIoStream pipe;
  auto s = cryptotest::makeIn(GetParam(), &pipe, key, counter);
  pipe.writeBytes(wire.data(), static_cast<int>(cut));
  ASSERT_TRUE(s->check(false, 1));
  s->skip(7000);
  s->checkpoint();
  s->skip(300);
  ASSERT_FALSE(s->check(false, 7421)) << "the next message is incomplete";
  s->skip(300);
  int readBefore = s->pos();
  rdr::MemOutStream state;
  s->serializeOut(&state);

  std::string rest = continueInHelper("in", GetParam(), contents(state), wire.substr(cut));
  EXPECT_EQ(plain.size() - static_cast<size_t>(readBefore), rest.size());
  EXPECT_TRUE(rest == plain.substr(static_cast<size_t>(readBefore)));
}

// The writer stops with plaintext pending in a message; the other program
// writes the rest and the wire is that of one unbroken stream.
TEST_P(StreamHandover, writerContinuesInAnotherProgram)
{
  std::string plain = cryptotest::randomBytes(rng, 30000);
  size_t cut = 6600 * 2 + 1234;

  rdr::MemOutStream unbroken;
  auto whole = cryptotest::makeOut(GetParam(), &unbroken, key, counter);
  whole->writeBytes(plain.data(), static_cast<int>(cut));
  whole->writeBytes(plain.data() + cut, static_cast<int>(plain.size() - cut));
  whole->flush();

  rdr::MemOutStream first;
  auto s = cryptotest::makeOut(GetParam(), &first, key, counter);
  s->writeBytes(plain.data(), static_cast<int>(cut));
  rdr::MemOutStream state;
  s->serializeOut(&state);
  std::string second = continueInHelper("out", GetParam(), contents(state), plain.substr(cut));
  EXPECT_TRUE(contents(first) + second == contents(unbroken));
  EXPECT_EQ(plain, cryptotest::referenceOpen(GetParam(), key, counter, contents(first) + second));
}

INSTANTIATE_TEST_SUITE_P(Kinds, StreamHandover, ::testing::ValuesIn(cryptotest::streamKinds),
                         kindName);

}  // namespace
