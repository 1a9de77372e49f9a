/*
 * Checks the encoding table in both directions, the equivalence and lossless predicates, and the
 * encoder registry. The table tests are independent of each other and of any state. The registry
 * is reached through static functions, so what is registered outlives a test: the registry test
 * expects it empty on entry and takes out its own entries before it ends.
 */
#include "libs/rfb/Encodings.h"

#include <gtest/gtest.h>

#include "libs/rfb/Encoder.h"

namespace {

rfb::Encoder* makeNothing(rfb::SMsgWriter*, int)
{
  return nullptr;
}

struct Probe : rfb::Encoder {
  Probe(rfb::SMsgWriter* w, int e) : rfb::Encoder(w, e) {}
  void encode(const Rect&, rdr::OutStream*, rfb::ImageGetter*, void*) override {}
};

rfb::Encoder* makeProbe(rfb::SMsgWriter* w, int e)
{
  return new Probe(w, e);
}

}  // namespace

TEST(EncodingsTest, EveryRowBothWays)
{
  for (const rfb::EncodingRow& row : rfb::encodingTable) {
    SCOPED_TRACE(row.name);
    EXPECT_STREQ(rfb::encodingName(row.number), row.name);
    EXPECT_EQ(rfb::encodingNum(row.name), row.number);
  }
  EXPECT_EQ(rfb::encodingNum("zrle"), 16);
  EXPECT_EQ(rfb::encodingNum("hextile"), 5);
  EXPECT_EQ(rfb::encodingNum("RRE2"), -1);
  EXPECT_EQ(rfb::encodingNum(nullptr), -1);
  EXPECT_STREQ(rfb::encodingName(-223), "DesktopSize");
  EXPECT_STREQ(rfb::encodingName(7), "[unknown encoding 7]");
  EXPECT_STREQ(rfb::encodingName(-1), "[unknown encoding -1]");
}

TEST(EncodingsTest, EquivalenceAndLosslessSet)
{
  // Pairs such as 15 and 5 appear in both orders, since equivalence has to be symmetric.
  struct Pair {
    int a, b;
    bool equivalent;
  } pairs[] = {{15, 5, true}, {5, 15, true}, {16, 22, true}, {22, 16, true},
               {21, 21, true}, {21, 16, false}, {0, 1, false}, {5, 16, false}};
  for (const Pair& p : pairs)
    EXPECT_EQ(rfb::encodingsEquivalent(p.a, p.b), p.equivalent) << p.a << " " << p.b;

  for (int e = -400; e <= 400; e++) {
    bool expected = e == 0 || e == 2 || e == 5 || e == 6 || e == 15 || e == 16;
    EXPECT_EQ(rfb::isStandardLosslessEncoding(e), expected) << e;
  }
}

TEST(EncodingsTest, Registry)
{
  EXPECT_TRUE(rfb::Encoder::listEncodings().empty());
  EXPECT_FALSE(rfb::Encoder::supported(16));
  EXPECT_EQ(rfb::Encoder::createEncoder(16, nullptr), nullptr);

  rfb::Encoder::registerEncoder(16, &makeNothing, true);
  // Registering 16 again replaces the factory: makeNothing would return null, so the non-null
  // encoder below proves that makeProbe is in force.
  rfb::Encoder::registerEncoder(16, &makeProbe, true);
  rfb::Encoder::registerEncoder(2, &makeProbe, true);
  // Registered as 16, 16, 2 but listed as 2, 16: ascending, with no duplicate.
  EXPECT_EQ(rfb::Encoder::listEncodings(), (std::vector<int>{2, 16}));
  EXPECT_TRUE(rfb::Encoder::supported(16));
  rfb::Encoder* e = rfb::Encoder::createEncoder(16, nullptr);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->encoding, 16);
  EXPECT_TRUE(e->isAvailable());
  delete e;

  // A null factory removes the entry, and removing 16 a second time has no effect.
  rfb::Encoder::registerEncoder(16, nullptr, false);
  rfb::Encoder::registerEncoder(16, nullptr, false);
  rfb::Encoder::registerEncoder(2, nullptr, false);
  EXPECT_TRUE(rfb::Encoder::listEncodings().empty());
}
