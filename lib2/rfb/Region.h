// An arbitrary set of framebuffer pixels kept as y-x banded 16-bit boxes.
//
// The boxes are sorted into horizontal bands (boxes with the same y1 and
// y2), bands from top to bottom without vertical overlap, boxes within a band
// from left to right neither overlapping nor touching, and two vertically
// adjacent bands with the same boxes are merged into one. Union,
// intersection and subtraction sweep the bands of both operands from top to
// bottom and build the result band by band, so that every result keeps that
// form.
//
// Representation: data null means the region is exactly the one rectangle
// `extents` (no allocation); a block with no boxes means empty; the shared
// block brokenData marks a region left by a failed allocation, which holds
// nothing and makes the operations that read it fail.

#ifndef LIB2_RFB_REGION_H
#define LIB2_RFB_REGION_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "lib1/plat/String.h"
#include "lib2/rfb/Box.h"
#include "lib2/rfb/Point.h"
#include "lib2/rfb/Rect.h"

namespace rdr {
class InStream;
class OutStream;
}  // namespace rdr

class Region {
public:
  // One heap block: the counts, then `size` boxes.
  struct Data {
    int64_t size;
    int64_t numRects;
    Box* boxes() { return reinterpret_cast<Box*>(this + 1); }
    const Box* boxes() const { return reinterpret_cast<const Box*>(this + 1); }
  };

  // The count field of the stream form limits a written region to this.
  static const int maxStreamBoxes = 65535;

  Region();
  Region(const Region& other);
  explicit Region(const Box& b);
  // The rectangle's coordinates clamped to 16 bits.
  explicit Region(const Rect& r);
  ~Region();

  Region& operator=(const Region& other) { return assign(other); }
  Region& assign(const Region& other);

  void clear();
  void setRect(const Box& b);
  // Takes boxes that are already banded, unchanged.
  void setRects(const Box& extents, int count, const Box* boxes);
  // The same from rectangles cut to their low 16 bits; false when the boxes
  // could not be allocated.
  bool setBandedRects(int count, const Rect* rects);
  // The union of the rectangles, each clamped to 16 bits.
  void fromRects(const std::vector<Rect>& rects);

  // Moves the region; what leaves the 16-bit plane is cut off.
  void translate(const Point& delta);

  // This region becomes a ∪ b, a ∩ b or a minus b; it may be a or b. False
  // when the result is broken.
  bool setUnion(const Region& a, const Region& b);
  bool setIntersect(const Region& a, const Region& b);
  bool setSubtract(const Region& a, const Region& b);

  // Same extents and the same boxes in order; two empty regions with
  // different degenerate extents differ.
  bool equals(const Region& other) const;
  bool containsPoint(const Point& p) const { return pointIn(p.x, p.y, nullptr); }
  // Whether (x, y) is in the region; out, when given, receives its box.
  bool pointIn(int x, int y, Box* out) const;
  // 1 when b misses the region, 0 when the region covers it, 2 when partly.
  int boxIn(const Box& b) const;
  // src's boxes each grown outward to multiples of grid (positive).
  static Region expandToGrid(const Region& src, int grid);

  // Count (16-bit), extents, then every box when there are two or more.
  // A region of more boxes than the count field holds is refused.
  void write(rdr::OutStream& os) const;
  // Restartable: when the stream has no more data it rewinds to the box
  // that was not finished and the next call continues there. The boxes are
  // checked as they arrive and the region changes only once the whole
  // region has been read and found sound; a malformed one is refused.
  void read(rdr::InStream& is);

  plat::String debugText() const;

  bool isEmpty() const { return data != nullptr && data->numRects == 0; }
  bool isBroken() const { return data == &brokenData; }
  // 1 for a one-rectangle region.
  int numRects() const { return data ? static_cast<int>(data->numRects) : 1; }
  // The boxes in banded order (the extents for a one-rectangle region).
  const Box* rects() const { return data ? data->boxes() : &extents; }

  Box extents;
  Data* data;
  int readIndex;

  static Data emptyData;
  static Data brokenData;

#ifdef RIDO_REGION_ALLOCATOR_SEAM
  // Test seam, only in the tests' build of the library: the region's blocks
  // are allocated and grown through a function of realloc's form (null
  // restores realloc), so that a test can make an allocation fail.
  typedef void* (*BlockAllocator)(void* block, size_t size);
  static void setBlockAllocator(BlockAllocator fn);
#endif

private:
  typedef bool (Region::*BandFn)(const Box* r1, const Box* r1End, const Box* r2, const Box* r2End, int y1,
                                int y2);

  bool breakRegion();
  void freeData();
  bool allocBoxes(int64_t n);
  bool addBox(int x1, int y1, int x2, int y2);
  bool bandOp(const Region& reg1, const Region& reg2, BandFn fn, bool append1, bool append2);
  bool intersectBand(const Box* r1, const Box* r1End, const Box* r2, const Box* r2End, int y1, int y2);
  bool unionBand(const Box* r1, const Box* r1End, const Box* r2, const Box* r2End, int y1, int y2);
  bool subtractBand(const Box* r1, const Box* r1End, const Box* r2, const Box* r2End, int y1, int y2);
  int64_t coalesce(int64_t prevStart, int64_t curStart);
  void coalesceBand(int64_t* prevBand, int64_t curBand);
  bool appendNonOverlapping(const Box* r, const Box* rEnd, int y1, int y2);
  bool appendBand(const Box* r, const Box* rBandEnd, int top, int bot, int64_t* prevBand);
  bool appendRest(const Box* r, const Box* rEnd, int ybot, int64_t* prevBand);
  void setExtents();
  void makeEmpty();

  // A read under way: the boxes gathered so far, kept apart from the region
  // until they are complete and checked.
  void dropPendingRead();
  Data* readData;
  Box readExtents;
  int readCount;
};

#endif
