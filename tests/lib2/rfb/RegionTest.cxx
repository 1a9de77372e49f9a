/*
 * Checks how regions are built, combined, compared, moved, rounded to a grid and printed. A region
 * is its extents plus a data pointer, which is null for one rectangle, a shared static block for a
 * new or a broken region, and otherwise a block of its own; many tests assert on that pointer as
 * well as on the boxes. Small cases spell out the expected boxes, while the random ones compare
 * results with the pixels and, for set operations and translation, with pixman. The block
 * allocator is shared by all regions, so the test that makes it fail must put it back before going
 * on.
 */
#include "lib2/rfb/Region.h"

#include <climits>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/lib2/rfb/support/RegionCheck.h"

using rfbtest::boxesOf;
using rfbtest::regionFault;

namespace {

Region rectsRegion(const std::vector<Rect>& rects)
{
  Region r;
  r.fromRects(rects);
  return r;
}

std::vector<Box> boxes(std::initializer_list<Box> b)
{
  return std::vector<Box>(b);
}

// Order matters as well as content, since a banded region has its boxes in one fixed order. The
// sizes are compared first because std::equal would otherwise read past the end of a shorter b.
bool sameBoxes(const std::vector<Box>& a, const std::vector<Box>& b)
{
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

// Equal, where empty regions are equal whatever their degenerate extents.
bool samePixels(const Region& a, const Region& b)
{
  // The emptiness test comes first because equals also compares extents, and an empty region may
  // keep the corner of an earlier box.
  return (a.isEmpty() && b.isEmpty()) || a.equals(b);
}

TEST(RegionTest, NewRegionIsEmpty)
{
  Region r;
  EXPECT_TRUE(r.isEmpty());
  // A new region points at the shared static block, so making one allocates nothing.
  EXPECT_EQ(r.data, &Region::emptyData);
  EXPECT_EQ(r.readIndex, -1);
  EXPECT_TRUE(r.extents.equals(Box(0, 0, 0, 0)));
  EXPECT_EQ(regionFault(r), "");
}

TEST(RegionTest, OneRectangleNeedsNoBlock)
{
  Region r(Box(0, 0, 10, 10));
  // A null data pointer stands for exactly one rectangle, held in the extents alone.
  EXPECT_EQ(r.data, nullptr);
  EXPECT_EQ(r.numRects(), 1);
  Region empty(Box(5, 5, 5, 9));
  EXPECT_TRUE(empty.isEmpty());
  // Rectangles are clamped to the 16-bit plane.
  Region big(Rect(-70000, 0, 70000, 10));
  // Right and bottom edges are exclusive, so with a limit of 32767 the last column a region can
  // cover is 32766.
  EXPECT_TRUE(big.extents.equals(Box(-32768, 0, 32767, 10)));
  Region fromList = rectsRegion({Rect(0, 0, 70000, 10)});
  EXPECT_TRUE(fromList.extents.equals(Box(0, 0, 32767, 10)));
  EXPECT_EQ(fromList.data, nullptr);
}

TEST(RegionTest, BandedResultsOfSmallCases)
{
  struct Case {
    const char* name;
    Region result;
    std::vector<Box> expected;
  };
  Region a(Box(0, 0, 10, 10));
  auto unite = [](const Region& x, const Region& y) {
    Region r;
    r.setUnion(x, y);
    return r;
  };
  auto subtract = [](const Region& x, const Region& y) {
    Region r;
    r.setSubtract(x, y);
    return r;
  };
  // Bands are split wherever the set of x spans changes. In the overlap case the edges at y 5 and
  // 10 cut the union into three: 0 to 10 wide, then 0 to 15 where both boxes lie, then 5 to 15.
  // Neighbouring bands with the same spans are joined again, as in the second case.
  Case cases[] = {
      {"touching boxes merge", unite(a, Region(Box(10, 0, 20, 10))), boxes({Box(0, 0, 20, 10)})},
      {"bands coalesce", unite(a, Region(Box(0, 10, 10, 20))), boxes({Box(0, 0, 10, 20)})},
      {"overlap gives three bands", unite(a, Region(Box(5, 5, 15, 15))),
       boxes({Box(0, 0, 10, 5), Box(0, 5, 15, 10), Box(5, 10, 15, 15)})},
      {"hole gives four boxes", subtract(Region(Box(0, 0, 6, 6)), Region(Box(2, 2, 4, 4))),
       boxes({Box(0, 0, 6, 2), Box(0, 2, 2, 4), Box(4, 2, 6, 4), Box(0, 4, 6, 6)})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(sameBoxes(boxesOf(c.result), c.expected)) << rfbtest::describe(boxesOf(c.result));
    EXPECT_EQ(regionFault(c.result), "");
  }
  // When the result merges down to one box, it must also return to the form without a block.
  EXPECT_EQ(cases[0].result.data, nullptr);
  EXPECT_EQ(cases[1].result.data, nullptr);
}

TEST(RegionTest, EmptyOperandsAndSelfOperations)
{
  Region a = rectsRegion({Rect(0, 0, 10, 10), Rect(20, 0, 30, 10)});
  Region empty;
  Region r;
  r.setSubtract(a, a);
  EXPECT_TRUE(r.isEmpty());
  // The destination is both operands here, so the operation must not overwrite boxes it has yet to
  // read.
  a.setSubtract(a, a);
  EXPECT_TRUE(a.isEmpty());
  EXPECT_EQ(regionFault(a), "");

  Region b = rectsRegion({Rect(0, 0, 10, 10), Rect(20, 0, 30, 10)});
  r.setIntersect(b, empty);
  EXPECT_TRUE(r.isEmpty());
  // An empty result in a region without a block of its own points at the shared empty block.
  EXPECT_EQ(r.data, &Region::emptyData);
  r.setUnion(empty, b);
  EXPECT_TRUE(r.equals(b));
  r.setUnion(b, b);
  EXPECT_TRUE(r.equals(b));
  r.setIntersect(b, b);
  EXPECT_TRUE(r.equals(b));
  r.setSubtract(b, empty);
  EXPECT_TRUE(r.equals(b));
  r.setSubtract(empty, b);
  EXPECT_TRUE(r.isEmpty());
}

TEST(RegionTest, BrokenOperandsPassTheBrokenStateOn)
{
  Region broken;
  // Puts the region into the broken state directly, without a failed allocation.
  broken.data = &Region::brokenData;
  Region a(Box(0, 0, 10, 10));
  Region r;
  // The broken operand comes first here and second in the two calls below, so both positions are
  // covered.
  EXPECT_FALSE(r.setUnion(broken, a));
  EXPECT_TRUE(r.isBroken());
  r.clear();
  EXPECT_FALSE(r.setIntersect(a, broken));
  EXPECT_TRUE(r.isBroken());
  r.setRect(Box(1, 1, 2, 2));
  EXPECT_FALSE(r.setSubtract(a, broken));
  EXPECT_TRUE(r.isBroken());
  // A sound assignment repairs it.
  r.assign(a);
  EXPECT_FALSE(r.isBroken());
  EXPECT_TRUE(r.equals(a));
}

namespace {

// Every block allocation of a region fails while one of these lives.
struct FailingAllocations {
  FailingAllocations()
  {
    Region::setBlockAllocator([](void*, size_t) -> void* { return nullptr; });
  }
  // A null allocator brings back normal allocation, so the failure ends with the scope of the
  // object.
  ~FailingAllocations() { Region::setBlockAllocator(nullptr); }
};

}  // namespace

TEST(RegionTest, AssigningASoundRegionEndsTheBrokenState)
{
  // These are the four forms a sound region can take. The clear below leaves an empty region that
  // keeps its block, and the check that its size is above 0 confirms that it is not the shared
  // one.
  Region sharedEmpty;
  Region ownedEmpty = rectsRegion({Rect(0, 0, 10, 10), Rect(20, 0, 30, 10)});
  ownedEmpty.clear();
  ASSERT_TRUE(ownedEmpty.isEmpty());
  ASSERT_GT(ownedEmpty.data->size, 0);
  Region one(Box(1, 2, 3, 4));
  Region two = rectsRegion({Rect(0, 0, 10, 10), Rect(20, 0, 30, 10)});
  struct Case {
    const char* what;
    const Region* source;
  } cases[] = {
      {"empty, shared block", &sharedEmpty},
      {"empty, own block", &ownedEmpty},
      {"one rectangle", &one},
      {"two boxes", &two},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Region r;
    {
      // The inner scope ends the failure before the assignment, which needs a working allocator to
      // copy the two boxes.
      FailingAllocations failing;
      // Two separate boxes cannot be held in the extents alone, so this union has to allocate; a
      // result of one rectangle would not reach the allocator.
      EXPECT_FALSE(r.setUnion(Region(Box(0, 0, 10, 10)), Region(Box(20, 20, 30, 30))));
    }
    ASSERT_TRUE(r.isBroken());
    r.assign(*c.source);
    EXPECT_FALSE(r.isBroken());
    EXPECT_TRUE(samePixels(r, *c.source));
    EXPECT_EQ(r.numRects(), c.source->numRects());
    // The shared blocks stay as they were, and the region works on.
    EXPECT_EQ(Region::brokenData.size, 0);
    EXPECT_EQ(Region::brokenData.numRects, 0);
    EXPECT_EQ(Region::emptyData.size, 0);
    EXPECT_EQ(Region::emptyData.numRects, 0);
    // Used as operand and destination at once, right after the repair. The point tested below lies
    // in the newly added box.
    EXPECT_TRUE(r.setUnion(r, Region(Box(40, 0, 50, 10))));
    EXPECT_FALSE(r.isBroken());
    EXPECT_TRUE(r.containsPoint(Point(45, 5)));
  }
}

TEST(RegionTest, EqualityComparesDegenerateExtentsToo)
{
  Region a, b;
  b.setRect(Box(5, 5, 9, 9));
  // Clearing collapses the extents onto their top left corner, 5,5, whereas a new region has 0,0.
  // Both are empty, yet equals tells them apart.
  b.clear();
  EXPECT_TRUE(b.extents.equals(Box(5, 5, 5, 5)));
  EXPECT_FALSE(a.equals(b));
  EXPECT_TRUE(Region(Box(1, 2, 3, 4)).equals(Region(Rect(1, 2, 3, 4))));
}

TEST(RegionTest, ClearKeepsAnOwnedBlock)
{
  Region r = rectsRegion({Rect(0, 0, 10, 10), Rect(20, 0, 30, 10)});
  // The address is kept so that the test can tell a block that was kept from a new one.
  Region::Data* block = r.data;
  r.clear();
  EXPECT_EQ(r.data, block);
  EXPECT_TRUE(r.isEmpty());
  Region copy(r);  // copying an empty owned block allocates nothing
  EXPECT_EQ(copy.data, &Region::emptyData);
}

TEST(RegionTest, SetRectsAndSetBandedRects)
{
  Box list[] = {Box(0, 0, 2, 2), Box(4, 0, 6, 2)};
  Region r;
  r.setRects(Box(0, 0, 6, 2), 2, list);
  EXPECT_TRUE(sameBoxes(boxesOf(r), boxes({Box(0, 0, 2, 2), Box(4, 0, 6, 2)})));
  // With a count of 1 the extents are the whole region, so the list may be null.
  r.setRects(Box(1, 1, 3, 3), 1, nullptr);
  EXPECT_EQ(r.data, nullptr);
  EXPECT_TRUE(r.extents.equals(Box(1, 1, 3, 3)));
  r.setRects(Box(), 0, nullptr);
  EXPECT_TRUE(r.isEmpty());

  // Here coordinates are cut to their low 16 bits and not clamped: 65540 becomes 4, where
  // fromRects would have given 32767.
  Rect rects[] = {Rect(0, 0, 2, 2), Rect(65536 + 4, 0, 6, 2)};
  EXPECT_TRUE(r.setBandedRects(2, rects));
  EXPECT_TRUE(sameBoxes(boxesOf(r), boxes({Box(0, 0, 2, 2), Box(4, 0, 6, 2)})));
  EXPECT_TRUE(r.extents.equals(Box(0, 0, 6, 2)));
  EXPECT_TRUE(r.setBandedRects(0, nullptr));
  EXPECT_TRUE(r.isEmpty());
}

TEST(RegionTest, PointAndBoxTests)
{
  Region r;
  // A 6 by 6 square with a 2 by 2 hole, in three bands: the full top, the two sides of the hole,
  // the full bottom.
  r.setSubtract(Region(Box(0, 0, 6, 6)), Region(Box(2, 2, 4, 4)));
  Box hit;
  // Besides the answer, hit receives the box of the region that holds the point, here the top
  // band.
  EXPECT_TRUE(r.pointIn(3, 1, &hit));
  EXPECT_TRUE(hit.equals(Box(0, 0, 6, 2)));
  EXPECT_FALSE(r.containsPoint(Point(3, 3)));
  EXPECT_TRUE(r.containsPoint(Point(5, 3)));
  // The right edge is exclusive, so x 6 is already outside.
  EXPECT_FALSE(r.containsPoint(Point(6, 3)));
  EXPECT_FALSE(Region().containsPoint(Point(0, 0)));

  // The expected values are 0 for a box wholly covered, 1 for one wholly outside and 2 for a mix.
  // The box 1,1 to 3,3 has three covered pixels and one, at 2,2, in the hole, so it gives 2. The
  // box 4,0 to 6,6 gives 0 although it runs through all three bands.
  struct Case {
    Box b;
    int expected;
  } cases[] = {
      {Box(0, 0, 6, 2), 0}, {Box(0, 0, 2, 6), 0}, {Box(2, 2, 4, 4), 1}, {Box(1, 1, 3, 3), 2},
      {Box(6, 0, 9, 9), 1}, {Box(0, 0, 6, 6), 2}, {Box(4, 0, 6, 6), 0}, {Box(-3, -3, 0, 0), 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(r.boxIn(c.b), c.expected) << rfbtest::describe({c.b});
  Region one(Box(0, 0, 10, 10));
  EXPECT_EQ(one.boxIn(Box(2, 2, 3, 3)), 0);
  EXPECT_EQ(one.boxIn(Box(8, 8, 12, 12)), 2);
  EXPECT_EQ(Region().boxIn(Box(0, 0, 1, 1)), 1);
}

// boxIn and pointIn against the pixels, on random regions.
TEST(RegionTest, BoxInAndPointInAgreeWithThePixels)
{
  std::mt19937 rng(1);
  // The range reaches past the 0 to 32 of the rectangles on both sides, so some boxes stick out of
  // the region or miss it.
  std::uniform_int_distribution<int> coord(-2, 34);
  for (int iter = 0; iter < 300; iter++) {
    Region r = rectsRegion(rfbtest::randomRects(rng, 1 + iter % 7, 0, 32));
    for (int y = -2; y < 34; y++)
      for (int x = -2; x < 34; x++)
        ASSERT_EQ(r.containsPoint(Point(x, y)), rfbtest::boxesCover(r, x, y));
    for (int k = 0; k < 20; k++) {
      int x1 = coord(rng), x2 = coord(rng), y1 = coord(rng), y2 = coord(rng);
      // Sorting the corners and adding 1 to the larger ones makes each box at least one pixel in
      // size, so total below is never 0.
      Box b(static_cast<int16_t>(std::min(x1, x2)), static_cast<int16_t>(std::min(y1, y2)),
            static_cast<int16_t>(std::max(x1, x2) + 1), static_cast<int16_t>(std::max(y1, y2) + 1));
      int inside = 0, total = 0;
      for (int y = b.y1; y < b.y2; y++)
        for (int x = b.x1; x < b.x2; x++, total++)
          inside += rfbtest::boxesCover(r, x, y);
      int expected = inside == 0 ? 1 : inside == total ? 0 : 2;
      ASSERT_EQ(r.boxIn(b), expected) << rfbtest::describe(boxesOf(r)) << " box " << rfbtest::describe({b});
    }
  }
}

TEST(RegionTest, TranslationClipsToTheSixteenBitPlane)
{
  Region r(Box(0, 0, 10, 10));
  // The right edge would land on 32770 and is cut to 32767, which leaves 7 of the 10 columns.
  r.translate(Point(32767 - 7, 0));
  EXPECT_TRUE(r.extents.equals(Box(32760, 0, 32767, 10)));
  EXPECT_EQ(r.data, nullptr);

  Region gone(Box(0, 0, 10, 10));
  gone.translate(Point(40000, 0));
  EXPECT_TRUE(gone.isEmpty());
  EXPECT_EQ(regionFault(gone), "");

  // Offsets near the ends of the 32-bit range are no overflow.
  Region far(Box(0, 0, 10, 10));
  far.translate(Point(INT_MAX, INT_MIN));
  EXPECT_TRUE(far.isEmpty());

  // An edge landing exactly on the end of the plane leaves no pixel, and no
  // empty box either.
  Region edge(Box(-10, 0, 0, 10));
  // The left edge is clipped to -32768 and the right edge lands there too, so the box has no width
  // left and has to be dropped.
  edge.translate(Point(-32768, 0));
  EXPECT_TRUE(edge.isEmpty());
  EXPECT_EQ(regionFault(edge), "");
  Region two = rectsRegion({Rect(0, 0, 10, 10), Rect(0, 20, 5, 30)});
  two.translate(Point(32767, 0));
  EXPECT_TRUE(two.isEmpty());
  Region cut = rectsRegion({Rect(0, 0, 10, 10), Rect(20, 20, 25, 30)});
  // The second box would start at 20 + 32747 = 32767, the exclusive limit, so it vanishes. The one
  // that remains must give up the block, and the extents must shrink to fit it.
  cut.translate(Point(32767 - 20, 0));
  EXPECT_EQ(cut.data, nullptr);
  EXPECT_TRUE(cut.extents.equals(Box(32747, 0, 32757, 10)));
}

TEST(RegionTest, ExpandToGridRoundsOutward)
{
  // Left and top round down, also below zero, and right and bottom round up: -5 becomes -16 and
  // not 0, while 7 and 9 become 16.
  Region r = Region::expandToGrid(Region(Box(-5, 3, 7, 9)), 16);
  EXPECT_TRUE(sameBoxes(boxesOf(r), boxes({Box(-16, 0, 16, 16)})));
  Region two = rectsRegion({Rect(1, 1, 2, 2), Rect(40, 40, 41, 41)});
  Region g = Region::expandToGrid(two, 8);
  EXPECT_TRUE(sameBoxes(boxesOf(g), boxes({Box(0, 0, 8, 8), Box(40, 40, 48, 48)})));
  Region edge = Region::expandToGrid(Region(Box(32760, -32768, 32767, -32760)), 16);
  // Rounding 32767 up would give 32768, which does not fit in 16 bits, so that edge stays at the
  // limit. The top edge is already a multiple of 16.
  EXPECT_TRUE(sameBoxes(boxesOf(edge), boxes({Box(32752, -32768, 32767, -32752)})));
  EXPECT_TRUE(Region::expandToGrid(Region(), 4).isEmpty());
}

TEST(RegionTest, DebugText)
{
  // The one rectangle gets its own line although no box list exists; an empty region prints the
  // header line alone.
  EXPECT_STREQ(Region(Box(0, 0, 10, 10)).debugText().get(),
               "num rects   1 extents 0,0 to 10,10\n    rect 0,0 to 10,10\n");
  EXPECT_STREQ(Region().debugText().get(), "num rects   0 extents 0,0 to 0,0\n");
  Region r;
  r.setSubtract(Region(Box(0, 0, 6, 6)), Region(Box(2, 2, 4, 4)));
  EXPECT_STREQ(r.debugText().get(),
               "num rects   4 extents 0,0 to 6,6\n"
               "    rect 0,0 to 6,2\n    rect 0,2 to 2,4\n    rect 4,2 to 6,4\n    rect 0,4 to 6,6\n");
}

TEST(RegionTest, GrowsAndShrinksItsBlock)
{
  // A comb of many teeth, then most of them cut away.
  std::vector<Rect> teeth;
  // Each tooth is one pixel wide with a one-pixel gap, so all 1200 stay separate boxes in a single
  // band.
  for (int i = 0; i < 1200; i++)
    teeth.push_back(Rect(i * 2, 0, i * 2 + 1, 10));
  Region comb = rectsRegion(teeth);
  EXPECT_EQ(comb.numRects(), 1200);
  EXPECT_GE(comb.data->size, 1200);
  EXPECT_EQ(regionFault(comb), "");
  Region few;
  few.setIntersect(comb, Region(Box(0, 0, 100, 10)));
  EXPECT_EQ(few.numRects(), 50);
  // Teeth start at every even x, so 50 of them begin below 100. The block must end up just that
  // large, not sized for the 1200 boxes of the operand.
  EXPECT_EQ(few.data->size, 50);
  comb.setIntersect(comb, Region(Box(0, 0, 100, 10)));
  EXPECT_TRUE(comb.equals(few));
}

// Random operands: every result keeps the invariants, holds exactly the
// right pixels and matches pixman's banded result box for box.
TEST(RegionTest, OperationsAgreeWithPixelsAndPixman)
{
  enum Op { unionOp, intersectOp, subtractOp };
  std::mt19937 rng(5);
  for (int iter = 0; iter < 600; iter++) {
    // The two counts run through all 81 pairs from 1 to 9 as iter advances, and 600 iterations
    // cover each pair several times.
    std::vector<Rect> ra = rfbtest::randomRects(rng, 1 + iter % 9, -20, 44);
    std::vector<Rect> rb = rfbtest::randomRects(rng, 1 + (iter / 9) % 9, -20, 44);
    Region a = rectsRegion(ra), b = rectsRegion(rb);
    ASSERT_EQ(regionFault(a), "");
    pixman_region32_t pa, pb, pr;
    rfbtest::toPixman(ra, &pa);
    rfbtest::toPixman(rb, &pb);
    pixman_region32_init(&pr);
    // The operands are compared before any operation, so a mismatch further down points at the
    // operation and not at fromRects.
    ASSERT_TRUE(sameBoxes(boxesOf(a), boxesOf(&pa))) << rfbtest::describe(boxesOf(a));

    for (Op op : {unionOp, intersectOp, subtractOp}) {
      SCOPED_TRACE("iteration " + std::to_string(iter) + " op " + std::to_string(op));
      // Into a third region, and in place into either operand.
      Region r, inA(a), inB(b);
      std::function<bool(int, int)> expected;
      switch (op) {
      case unionOp:
        r.setUnion(a, b);
        // In place, the region being written is also being read, once as the first operand and
        // once as the second. For subtraction the two differ, since inB then overwrites what is
        // being taken away.
        inA.setUnion(inA, b);
        inB.setUnion(a, inB);
        pixman_region32_union(&pr, &pa, &pb);
        expected = [&](int x, int y) { return rfbtest::boxesCover(a, x, y) || rfbtest::boxesCover(b, x, y); };
        break;
      case intersectOp:
        r.setIntersect(a, b);
        inA.setIntersect(inA, b);
        inB.setIntersect(a, inB);
        pixman_region32_intersect(&pr, &pa, &pb);
        expected = [&](int x, int y) { return rfbtest::boxesCover(a, x, y) && rfbtest::boxesCover(b, x, y); };
        break;
      case subtractOp:
        r.setSubtract(a, b);
        inA.setSubtract(inA, b);
        inB.setSubtract(a, inB);
        pixman_region32_subtract(&pr, &pa, &pb);
        expected = [&](int x, int y) { return rfbtest::boxesCover(a, x, y) && !rfbtest::boxesCover(b, x, y); };
        break;
      }
      ASSERT_EQ(regionFault(r), "");
      // The window goes one pixel beyond the -20 to 44 range of the operands, so stray pixels just
      // outside would show up.
      ASSERT_EQ(rfbtest::compareWithOracle(r, -21, -21, 45, 45, expected), "");
      ASSERT_TRUE(sameBoxes(boxesOf(r), boxesOf(&pr)))
          << "ours " << rfbtest::describe(boxesOf(r)) << "\npixman " << rfbtest::describe(boxesOf(&pr));
      // Extents are compared only when there are pixels, since those of an empty region are just a
      // leftover position.
      if (!r.isEmpty()) {
        const pixman_box32_t* e = pixman_region32_extents(&pr);
        ASSERT_TRUE(r.extents.equals(Box(static_cast<int16_t>(e->x1), static_cast<int16_t>(e->y1),
                                         static_cast<int16_t>(e->x2), static_cast<int16_t>(e->y2))));
      }
      ASSERT_TRUE(samePixels(inA, r)) << rfbtest::describe(boxesOf(inA));
      ASSERT_TRUE(samePixels(inB, r)) << rfbtest::describe(boxesOf(inB));
    }
    pixman_region32_fini(&pa);
    pixman_region32_fini(&pb);
    pixman_region32_fini(&pr);
  }
}

// Translation near the edges of the plane against the moved pixels and
// pixman's 16-bit regions, which clip the same way.
TEST(RegionTest, TranslationAgreesWithPixelsAndPixman)
{
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> jitter(-40, 40);
  // Offsets that leave the region in the middle of the plane, push it towards either end, or, as
  // with 32767 - 30, leave the 32-pixel area straddling the limit. The jitter then moves the cut
  // through different boxes.
  const int anchors[] = {0, 32767, -32768, 32767 - 30, -32768 - 10, 20000};
  for (int iter = 0; iter < 400; iter++) {
    std::vector<Rect> rects = rfbtest::randomRects(rng, 1 + iter % 8, 0, 32);
    Region r = rectsRegion(rects);
    Region original(r);
    // The two indexes step through all 36 pairs of anchors, so corners are reached as well as
    // single edges.
    int dx = anchors[iter % 6] + jitter(rng), dy = anchors[(iter / 6) % 6] + jitter(rng);
    SCOPED_TRACE("delta " + std::to_string(dx) + "," + std::to_string(dy) + " " +
                 rfbtest::describe(boxesOf(original)));
    r.translate(Point(dx, dy));
    ASSERT_EQ(regionFault(r, true), "");
    auto expected = [&](int x, int y) {
      // A pixel is expected if it lies inside the plane and was covered before the move. The upper
      // bound leaves out 32767, because an exclusive edge can go no further than that.
      return x >= -32768 && x < 32767 && y >= -32768 && y < 32767 &&
             rfbtest::boxesCover(original, x - dx, y - dy);
    };
    // The original coordinates run from 0 to 32, so the window follows the move with one pixel to
    // spare on each side.
    ASSERT_EQ(rfbtest::compareWithOracle(r, dx - 1, dy - 1, dx + 33, dy + 33, expected), "");

    pixman_region16_t p;
    rfbtest::toPixman(rects, &p);
    pixman_region_translate(&p, dx, dy);
    std::vector<Box> ref = boxesOf(&p);
    // pixman keeps an empty box where an edge lands exactly on the end of
    // the plane; those cases are left to the pixel comparison above.
    bool refSound = std::none_of(ref.begin(), ref.end(), [](const Box& b) { return b.isEmpty(); });
    if (refSound) {
      ASSERT_TRUE(sameBoxes(boxesOf(r), ref)) << "ours " << rfbtest::describe(boxesOf(r)) << "\npixman "
                                              << rfbtest::describe(ref);
    }
    pixman_region_fini(&p);
  }
}

}  // namespace
