// The band sweep behind union, intersection and subtraction.

#include <cstdlib>
#include <cstring>

#include "lib2/rfb/Region.h"

namespace {

#ifdef RIDO_REGION_ALLOCATOR_SEAM
Region::BlockAllocator blockAllocator = nullptr;

void* reallocBlock(void* block, size_t size)
{
  return blockAllocator ? blockAllocator(block, size) : realloc(block, size);
}
#else
void* reallocBlock(void* block, size_t size)
{
  return realloc(block, size);
}
#endif

// Passing a null block makes the realloc-style function allocate afresh. The bound on n keeps the
// byte count from overflowing; a count of zero or less yields null, just like a failed allocation.
Region::Data* allocData(int64_t n)
{
  if (n <= 0 || static_cast<uint64_t>(n) > (SIZE_MAX - sizeof(Region::Data)) / sizeof(Box))
    return nullptr;
  Region::Data* d =
      static_cast<Region::Data*>(reallocBlock(nullptr, sizeof(Region::Data) + n * sizeof(Box)));
  if (d) {
    d->size = n;
    d->numRects = 0;
  }
  return d;
}

// Whether a (one rectangle) encloses b.
bool subsumes(const Box& a, const Box& b)
{
  return a.x1 <= b.x1 && a.x2 >= b.x2 && a.y1 <= b.y1 && a.y2 >= b.y2;
}

bool extentsOverlap(const Box& a, const Box& b)
{
  // Strict comparisons suit half-open boxes: 0..10 and 10..20 share an edge but no pixel, so they
  // do not overlap.
  return a.x2 > b.x1 && a.x1 < b.x2 && a.y2 > b.y1 && a.y1 < b.y2;
}

// The end of the band that starts at r.
const Box* bandEnd(const Box* r, const Box* end)
{
  // Needs r to be a real box, not end; the search starts after it because r belongs to its own
  // band.
  const Box* e = r + 1;
  while (e != end && e->y1 == r->y1)
    e++;
  return e;
}

}  // namespace

#ifdef RIDO_REGION_ALLOCATOR_SEAM
void Region::setBlockAllocator(BlockAllocator fn)
{
  blockAllocator = fn;
}
#endif

// Size 0 marks both blocks as shared: freeData skips them and nothing may store boxes in them.
// They hold the same values, so only the address tells a broken region from an empty one.
Region::Data Region::emptyData = {0, 0};
Region::Data Region::brokenData = {0, 0};

// Leaves data pointing at the freed block, so the caller must set data straight afterwards.
void Region::freeData()
{
  if (data && data->size)
    free(data);
}

// Returns false so that a failing step can release everything and report failure in one statement.
bool Region::breakRegion()
{
  freeData();
  extents = Box();
  data = &brokenData;
  return false;
}

void Region::makeEmpty()
{
  freeData();
  extents.x2 = extents.x1;
  extents.y2 = extents.y1;
  data = &emptyData;
}

// Makes room for n more boxes, whichever form data has; on failure the region is already broken
// when this returns.
bool Region::allocBoxes(int64_t n)
{
  if (!data) {
    // The single rectangle lives in extents, so it moves into the new block as box 0 and needs one
    // place more.
    Data* d = allocData(n + 1);
    if (!d)
      return breakRegion();
    d->numRects = 1;
    d->boxes()[0] = extents;
    data = d;
  } else if (!data->size) {
    Data* d = allocData(n);
    if (!d)
      return breakRegion();
    data = d;
  } else {
    // A request for one box comes from addBox and is enlarged to keep reallocations rare: a full
    // block of 400 grows to 800, while one of 600 grows by 250 to 850.
    if (n == 1) {
      n = data->numRects > 500 ? 250 : data->numRects;
      if (n < 1)
        n = 1;
    }
    n += data->numRects;
    if (static_cast<uint64_t>(n) > (SIZE_MAX - sizeof(Data)) / sizeof(Box))
      return breakRegion();
    // A failed realloc leaves the old block alive and still in data, where breakRegion frees it.
    Data* d = static_cast<Data*>(reallocBlock(data, sizeof(Data) + n * sizeof(Box)));
    if (!d)
      return breakRegion();
    d->size = n;
    data = d;
  }
  return true;
}

// Every box of a result goes through here: the common case stays inline.
inline bool Region::addBox(int x1, int y1, int x2, int y2)
{
  if (__builtin_expect(!data || data->numRects == data->size, 0)) {
    if (!allocBoxes(1))
      return false;
  }
  Box* b = data->boxes() + data->numRects++;
  b->x1 = static_cast<int16_t>(x1);
  b->y1 = static_cast<int16_t>(y1);
  b->x2 = static_cast<int16_t>(x2);
  b->y2 = static_cast<int16_t>(y2);
  return true;
}

Region& Region::assign(const Region& other)
{
  if (this == &other)
    return *this;
  extents = other.extents;
  // A single rectangle or a shared block has nothing to copy but the pointer, so a broken source
  // gives a broken copy.
  if (!other.data || !other.data->size) {
    freeData();
    data = other.data;
    return *this;
  }
  // A block of size 0 is a shared one, never this region's to write in (a
  // broken region would otherwise stay broken).
  if (!data || !data->size || data->size < other.data->numRects) {
    freeData();
    if (other.data->numRects == 0) {
      data = &emptyData;
      return *this;
    }
    data = allocData(other.data->numRects);
    if (!data) {
      breakRegion();
      return *this;
    }
  }
  data->numRects = other.data->numRects;
  memmove(data->boxes(), other.data->boxes(), data->numRects * sizeof(Box));
  return *this;
}

int64_t Region::coalesce(int64_t prevStart, int64_t curStart)
{
  int64_t n = curStart - prevStart;
  if (!n)
    return curStart;
  Box* prev = data->boxes() + prevStart;
  Box* cur = data->boxes() + curStart;
  if (prev->y2 != cur->y1)
    return curStart;
  int16_t y2 = cur->y2;
  for (int64_t i = 0; i < n; i++) {
    if (prev[i].x1 != cur[i].x1 || prev[i].x2 != cur[i].x2)
      return curStart;
  }
  // The current band is dropped just by lowering the count, once all its x ranges are known to
  // match.
  data->numRects -= n;
  for (int64_t i = 0; i < n; i++)
    prev[i].y2 = y2;
  return prevStart;
}

void Region::coalesceBand(int64_t* prevBand, int64_t curBand)
{
  // Only bands with equal numbers of boxes can match. After a merge prevBand stays put, so a third
  // matching band can join as well.
  if (curBand - *prevBand == data->numRects - curBand)
    *prevBand = coalesce(*prevBand, curBand);
  else
    *prevBand = curBand;
}

bool Region::appendNonOverlapping(const Box* r, const Box* rEnd, int y1, int y2)
{
  int64_t n = rEnd - r;
  // An empty run or strip counts as a failure here, so callers must filter those out beforehand,
  // as appendBand does with top == bot.
  if (n <= 0 || y1 >= y2)
    return breakRegion();
  if (!data || data->numRects + n > data->size) {
    if (!allocBoxes(n))
      return false;
  }
  Box* out = data->boxes() + data->numRects;
  data->numRects += n;
  for (; r != rEnd; r++, out++)
    *out = Box(r->x1, static_cast<int16_t>(y1), r->x2, static_cast<int16_t>(y2));
  return true;
}

bool Region::intersectBand(const Box* r1, const Box* r1End, const Box* r2, const Box* r2End, int y1, int y2)
{
  // Both bands must have at least one box. Each pass emits the overlap of the two current boxes,
  // then moves past whichever ends first, or both on a tie. With 0..10 and 20..30 against 5..25
  // this gives 5..10 and 20..25.
  do {
    int x1 = r1->x1 > r2->x1 ? r1->x1 : r2->x1;
    int x2 = r1->x2 < r2->x2 ? r1->x2 : r2->x2;
    if (x1 < x2 && !addBox(x1, y1, x2, y2))
      return false;
    if (r1->x2 == x2)
      r1++;
    if (r2->x2 == x2)
      r2++;
  } while (r1 != r1End && r2 != r2End);
  return true;
}

bool Region::unionBand(const Box* r1, const Box* r1End, const Box* r2, const Box* r2End, int y1, int y2)
{
  int x1, x2;
  if (r1->x1 < r2->x1) {
    x1 = r1->x1;
    x2 = r1->x2;
    r1++;
  } else {
    x1 = r2->x1;
    x2 = r2->x2;
    r2++;
  }
  // Extends the running span by r when r overlaps or touches it, else closes
  // the span and starts the next one with r.
  auto merge = [&](const Box* r) {
    // The comparison includes equality so that touching boxes join: 0..10 and 10..20 give 0..20,
    // which keeps boxes in a band apart.
    if (r->x1 <= x2) {
      if (x2 < r->x2)
        x2 = r->x2;
      return true;
    }
    if (!addBox(x1, y1, x2, y2))
      return false;
    x1 = r->x1;
    x2 = r->x2;
    return true;
  };
  while (r1 != r1End && r2 != r2End) {
    if (!merge(r1->x1 < r2->x1 ? r1++ : r2++))
      return false;
  }
  // Leftover boxes still pass through merge, because the first ones may overlap the running span.
  for (; r1 != r1End; r1++) {
    if (!merge(r1))
      return false;
  }
  for (; r2 != r2End; r2++) {
    if (!merge(r2))
      return false;
  }
  // The last span is still open at this point and has to be written out.
  return addBox(x1, y1, x2, y2);
}

bool Region::subtractBand(const Box* r1, const Box* r1End, const Box* r2, const Box* r2End, int y1, int y2)
{
  // x1 is the left edge of what remains of the current r1 box. Taking 5..10 and 20..40 from 0..30
  // emits 0..5, moves x1 to 10, emits 10..20, and then x1 = 40 passes the end of the box.
  int x1 = r1->x1;
  do {
    if (r2->x2 <= x1) {
      r2++;
    } else if (r2->x1 <= x1) {
      x1 = r2->x2;
      if (x1 >= r1->x2) {
        // Here r2 is not advanced, since it may also cut into the next r1 box.
        if (++r1 != r1End)
          x1 = r1->x1;
      } else {
        r2++;
      }
    } else if (r2->x1 < r1->x2) {
      if (!addBox(x1, y1, r2->x1, y2))
        return false;
      x1 = r2->x2;
      if (x1 >= r1->x2) {
        if (++r1 != r1End)
          x1 = r1->x1;
      } else {
        r2++;
      }
    } else {
      if (r1->x2 > x1 && !addBox(x1, y1, r1->x2, y2))
        return false;
      if (++r1 != r1End)
        x1 = r1->x1;
    }
  } while (r1 != r1End && r2 != r2End);
  while (r1 != r1End) {
    if (!addBox(x1, y1, r1->x2, y2))
      return false;
    if (++r1 != r1End)
      x1 = r1->x1;
  }
  return true;
}

// Appends the part of one operand's band between top and bot that the
// other operand does not reach.
bool Region::appendBand(const Box* r, const Box* rBandEnd, int top, int bot, int64_t* prevBand)
{
  // Nothing is left to add when the strip was already swept. With one band at rows 0..20 against
  // bands 0..10 and 10..20, the second pass finds top and bot both 10.
  if (top == bot)
    return true;
  int64_t curBand = data->numRects;
  if (!appendNonOverlapping(r, rBandEnd, top, bot))
    return false;
  coalesceBand(prevBand, curBand);
  return true;
}

// Appends what is left of an operand once the other has run out: its
// current band from ybot down, then every later box unchanged.
bool Region::appendRest(const Box* r, const Box* rEnd, int ybot, int64_t* prevBand)
{
  const Box* rBandEnd = bandEnd(r, rEnd);
  // Only the first remaining band can be partly used up or match the band before it. Later bands
  // already differ from their neighbours in the operand, so they are copied without a merge test.
  if (!appendBand(r, rBandEnd, r->y1 > ybot ? r->y1 : ybot, r->y2, prevBand))
    return false;
  int64_t n = rEnd - rBandEnd;
  if (n) {
    if (data->numRects + n > data->size && !allocBoxes(n))
      return false;
    memmove(data->boxes() + data->numRects, rBandEnd, n * sizeof(Box));
    data->numRects += n;
  }
  return true;
}

// Sweeps both operands downward, splitting rows into strips that one or both reach. Strips of a
// single operand are copied if its append flag is set, shared strips go to fn. For rows 0..10 and
// 5..15 the strips are 0..5, 5..10 and 10..15. Both operands must hold at least one box, and the
// caller sets the extents afterwards.
bool Region::bandOp(const Region& reg1, const Region& reg2, BandFn fn, bool append1, bool append2)
{
  if (reg1.isBroken() || reg2.isBroken())
    return breakRegion();

  const Box* r1 = reg1.rects();
  const Box* r1End = r1 + reg1.numRects();
  const Box* r2 = reg2.rects();
  const Box* r2End = r2 + reg2.numRects();

  // The result may be an operand: its boxes are set aside until the sweep
  // has read them.
  Data* oldData = nullptr;
  // A one-rectangle operand is read from extents, which stay untouched during a successful sweep,
  // so only a block of boxes has to be set aside.
  if ((this == &reg1 && reg1.numRects() > 1) || (this == &reg2 && reg2.numRects() > 1)) {
    oldData = data;
    data = &emptyData;
  }
  int64_t newSize = 2 * static_cast<int64_t>(reg1.numRects() > reg2.numRects() ? reg1.numRects() : reg2.numRects());
  if (!data)
    data = &emptyData;
  else if (data->size)
    data->numRects = 0;
  // This is only a starting size; the helpers grow the block when needed. Since newSize is above
  // 0, data is an owned block from here on, which the helpers rely on when they write.
  if (newSize > data->size && !allocBoxes(newSize)) {
    free(oldData);
    return false;
  }

  int ybot = r1->y1 < r2->y1 ? r1->y1 : r2->y1;
  int64_t prevBand = 0;
  do {
    const Box* r1BandEnd = bandEnd(r1, r1End);
    const Box* r2BandEnd = bandEnd(r2, r2End);
    int r1y1 = r1->y1, r2y1 = r2->y1;
    int ytop;
    if (r1y1 < r2y1) {
      if (append1 && !appendBand(r1, r1BandEnd, r1y1 > ybot ? r1y1 : ybot, r1->y2 < r2y1 ? r1->y2 : r2y1,
                                 &prevBand))
        goto bail;
      ytop = r2y1;
    } else if (r2y1 < r1y1) {
      if (append2 && !appendBand(r2, r2BandEnd, r2y1 > ybot ? r2y1 : ybot, r2->y2 < r1y1 ? r2->y2 : r1y1,
                                 &prevBand))
        goto bail;
      ytop = r1y1;
    } else {
      ytop = r1y1;
    }

    ybot = r1->y2 < r2->y2 ? r1->y2 : r2->y2;
    // Bands that share no rows give ybot <= ytop, and then only the upper one is passed.
    if (ybot > ytop) {
      int64_t curBand = data->numRects;
      if (!(this->*fn)(r1, r1BandEnd, r2, r2BandEnd, ytop, ybot))
        goto bail;
      coalesceBand(&prevBand, curBand);
    }
    // A band that reaches below ybot stays current, and its remaining rows start at ybot in the
    // next pass.
    if (r1->y2 == ybot)
      r1 = r1BandEnd;
    if (r2->y2 == ybot)
      r2 = r2BandEnd;
  } while (r1 != r1End && r2 != r2End);

  if (r1 != r1End && append1) {
    if (!appendRest(r1, r1End, ybot, &prevBand))
      goto bail;
  } else if (r2 != r2End && append2) {
    if (!appendRest(r2, r2End, ybot, &prevBand))
      goto bail;
  }
  // The operand's boxes can be freed only now, after appendRest has copied from them.
  free(oldData);

  // Restores the compact forms: no boxes means the shared block, and one box moves into extents
  // with data null.
  if (data->numRects == 0) {
    freeData();
    data = &emptyData;
  } else if (data->numRects == 1) {
    extents = data->boxes()[0];
    freeData();
    data = nullptr;
  } else if (data->numRects < data->size / 2 && data->size > 50) {
    Data* d = static_cast<Data*>(reallocBlock(data, sizeof(Data) + data->numRects * sizeof(Box)));
    // If shrinking fails the larger block is still valid, so the result stands.
    if (d) {
      d->size = d->numRects;
      data = d;
    }
  }
  return true;

// A helper may already have broken the region; doing it again is harmless, because the shared
// block is not freed.
bail:
  free(oldData);
  return breakRegion();
}

void Region::setExtents()
{
  if (!data)
    return;
  if (!data->size || !data->numRects) {
    extents.x2 = extents.x1;
    extents.y2 = extents.y1;
    return;
  }
  const Box* box = data->boxes();
  const Box* last = box + data->numRects - 1;
  // Bands run top to bottom, so the first and last boxes give the vertical bounds. The horizontal
  // ones can come from any band and need the scan.
  extents = Box(box->x1, box->y1, last->x2, last->y2);
  for (; box <= last; box++) {
    if (box->x1 < extents.x1)
      extents.x1 = box->x1;
    if (box->x2 > extents.x2)
      extents.x2 = box->x2;
  }
}

bool Region::setUnion(const Region& a, const Region& b)
{
  if (&a == &b) {
    assign(a);
    return !isBroken() || a.isBroken();
  }
  if (a.isEmpty() || a.isBroken()) {
    if (a.isBroken())
      return breakRegion();
    if (this != &b)
      assign(b);
    return !isBroken() || b.isBroken();
  }
  if (b.isEmpty() || b.isBroken()) {
    if (b.isBroken())
      return breakRegion();
    if (this != &a)
      assign(a);
    return !isBroken() || a.isBroken();
  }
  if (!a.data && subsumes(a.extents, b.extents)) {
    if (this != &a)
      assign(a);
    return !isBroken();
  }
  if (!b.data && subsumes(b.extents, a.extents)) {
    if (this != &b)
      assign(b);
    return !isBroken();
  }
  // Worked out before the sweep, because this region may be an operand and bandOp can overwrite
  // its extents. The bounds of a union are just the outer bounds of both operands, so no scan is
  // needed.
  Box ext(a.extents.x1 < b.extents.x1 ? a.extents.x1 : b.extents.x1,
          a.extents.y1 < b.extents.y1 ? a.extents.y1 : b.extents.y1,
          a.extents.x2 > b.extents.x2 ? a.extents.x2 : b.extents.x2,
          a.extents.y2 > b.extents.y2 ? a.extents.y2 : b.extents.y2);
  if (!bandOp(a, b, &Region::unionBand, true, true))
    return false;
  extents = ext;
  return true;
}

bool Region::setIntersect(const Region& a, const Region& b)
{
  if (a.isEmpty() || a.isBroken() || b.isEmpty() || b.isBroken() || !extentsOverlap(a.extents, b.extents)) {
    // Noted before makeEmpty, which would wipe the mark if this region is itself the broken
    // operand.
    bool broken = a.isBroken() || b.isBroken();
    makeEmpty();
    if (broken) {
      data = &brokenData;
      return false;
    }
    return true;
  }
  // Two overlapping rectangles meet in exactly one non-empty rectangle, so no sweep or allocation
  // is needed.
  if (!a.data && !b.data) {
    Box ext(a.extents.x1 > b.extents.x1 ? a.extents.x1 : b.extents.x1,
            a.extents.y1 > b.extents.y1 ? a.extents.y1 : b.extents.y1,
            a.extents.x2 < b.extents.x2 ? a.extents.x2 : b.extents.x2,
            a.extents.y2 < b.extents.y2 ? a.extents.y2 : b.extents.y2);
    freeData();
    extents = ext;
    data = nullptr;
    return true;
  }
  if (!b.data && subsumes(b.extents, a.extents)) {
    assign(a);
    return !isBroken();
  }
  if (!a.data && subsumes(a.extents, b.extents)) {
    assign(b);
    return !isBroken();
  }
  if (&a == &b) {
    assign(a);
    return !isBroken() || a.isBroken();
  }
  // Both append flags are off because rows reached by one operand alone cannot be in the
  // intersection.
  if (!bandOp(a, b, &Region::intersectBand, false, false))
    return false;
  setExtents();
  return true;
}

bool Region::setSubtract(const Region& a, const Region& b)
{
  if (a.isEmpty() || a.isBroken() || b.isEmpty() || b.isBroken() || !extentsOverlap(a.extents, b.extents)) {
    if (b.isBroken())
      return breakRegion();
    // With nothing to take away, the result is a itself.
    assign(a);
    return !isBroken() || a.isBroken();
  }
  if (&a == &b) {
    makeEmpty();
    return true;
  }
  // Rows that only a reaches are kept, rows that only b reaches are skipped. Cutting can shrink
  // the bounds, hence the new extents afterwards.
  if (!bandOp(a, b, &Region::subtractBand, true, false))
    return false;
  setExtents();
  return true;
}
