/*
 * Checks the hex conversions in both directions: single digits, whole byte strings, and decoding
 * into a buffer that may be set to wipe its memory. Two helpers turn raw results into std::string,
 * so that comparisons take in the length and any zero bytes. A round trip ties the encoder to the
 * decoder, and the last test follows the wipe flag through decoding and a later shrink.
 */
#include "lib1/plat/Hex.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "lib1/plat/Exception.h"

namespace {

using Buf = plat::MBuf<unsigned char>;

std::string toHex(const std::string& bytes)
{
  // The array returned by binToHex belongs to the caller; it is freed after the text has been
  // copied into the result.
  std::unique_ptr<char[]> text(plat::binToHex(static_cast<int>(bytes.size()), bytes.data()));
  return text.get();
}

std::string bytesOf(const Buf& b)
{
  return std::string(reinterpret_cast<const char*>(b.data), b.length);
}

TEST(Hex, DigitsAndOutOfRange)
{
  const char digits[] = "0123456789abcdef";
  for (int i = 0; i < 16; i++)
    EXPECT_EQ(plat::hexDigit(i), digits[i]);
  for (int bad : {-1, 16, 255}) {
    try {
      plat::hexDigit(bad);
      ADD_FAILURE() << bad;
    } catch (const plat::AssertionFail& e) {
      EXPECT_STREQ(e.expr, "i >= 0 && i <= 15");
    }
  }
}

TEST(Hex, BinToHex)
{
  EXPECT_EQ(toHex(std::string("\x00\xAB\xFF", 3)), "00abff");
  EXPECT_EQ(toHex(""), "");
  std::string all;
  std::string want;
  for (int i = 0; i < 256; i++) {
    all += static_cast<char>(i);
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02x", i);
    want += pair;
  }
  EXPECT_EQ(toHex(all), want);
}

TEST(Hex, AddHexDigit)
{
  struct Case {
    int ch;
    bool ok;
    int value;
  } cases[] = {
      {'0', true, 0}, {'9', true, 9}, {'a', true, 10}, {'f', true, 15}, {'A', true, 10},
      {'F', true, 15}, {'G', false, 0}, {'g', false, 0}, {'/', false, 0}, {':', false, 0},
      {'@', false, 0}, {'`', false, 0}, {' ', false, 0}, {0, false, 0}, {-1, false, 0},
      {0xC1, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ch);
    // Starting from 3 shows the shift: 'f' must give 3 * 16 + 15 = 63, and a refused character
    // must leave the 3 alone.
    int acc = 3;
    EXPECT_EQ(plat::addHexDigit(c.ch, &acc), c.ok);
    EXPECT_EQ(acc, c.ok ? 3 * 16 + c.value : 3);
  }
}

TEST(Hex, HexToBin)
{
  struct Case {
    const char* hex;
    bool ok;
    std::string bytes;
  } cases[] = {
      {"00abFF", true, std::string("\x00\xAB\xFF", 3)},
      {"", true, ""},
      {nullptr, true, ""},
      {"DeadBeef", true, "\xDE\xAD\xBE\xEF"},
      {"abc", false, ""},
      {"zz", false, ""},
      {"0g", false, ""},
      {"00 1", false, ""},
      {"0011x0", false, ""},
      {"-1", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hex ? c.hex : "(null)");
    Buf out;
    // With old content in place, a refused or empty input must leave the buffer empty, not holding
    // "stale" or a half-decoded prefix such as the 0011 of "0011x0".
    out.assignConcat(5, "stale");
    EXPECT_EQ(plat::hexToBin(c.hex, out), c.ok);
    EXPECT_EQ(bytesOf(out), c.bytes);
  }
}

TEST(Hex, RoundTrip)
{
  std::string bytes;
  // 37 is odd, so the sequence goes through all 256 byte values before it repeats.
  for (int i = 0; i < 1000; i++)
    bytes += static_cast<char>((i * 37 + 11) & 0xff);
  std::string hex = toHex(bytes);
  Buf out;
  ASSERT_TRUE(plat::hexToBin(hex.c_str(), out));
  EXPECT_EQ(bytesOf(out), bytes);
}

// Secrets are decoded straight into wiping buffers: decoding must not turn
// the wipe flag off, nor turn it on for a buffer that had it off.
TEST(Hex, HexToBinKeepsTheWipeFlag)
{
  for (bool wipe : {true, false}) {
    SCOPED_TRACE(wipe);
    for (const char* hex : {"0102030405060708", "", "xyz", "0x"}) {
      SCOPED_TRACE(hex);
      Buf out(wipe);
      out.assignConcat(4, "junk");
      plat::hexToBin(hex, out);
      EXPECT_EQ(out.wipe, wipe);
    }
  }

  // And the decoded bytes are wiped when the buffer later drops them.
  Buf key;
  // 600 digits give 300 bytes of 0xff, so a zero found later can only come from wiping.
  ASSERT_TRUE(plat::hexToBin(std::string(300 * 2, 'f').c_str(), key));
  unsigned char* held = key.data;
  key.resize(100);
  // The reads below are valid only if the shrink kept the same allocation.
  ASSERT_EQ(key.data, held);
  for (int i = 100; i < 300; i++)
    ASSERT_EQ(held[i], 0) << i;
}

}  // namespace
