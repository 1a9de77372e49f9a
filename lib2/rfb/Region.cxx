/*
 * Builds, moves, queries and streams a set of pixels held as sorted 16-bit boxes. The setters
 * leave data in one of three forms: null for a single rectangle, a shared block for nothing, or an
 * owned block of boxes. Queries walk the boxes in order and stop at the first one that settles the
 * answer, so they depend on the banding. A read can be resumed: readIndex is -1 between reads, and
 * boxes gather in readData until the whole set is checked and swapped into data.
 */
#include "lib2/rfb/Region.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib1/plat/DString.h"
#include "lib1/plat/Exception.h"
#include "lib1/rdr/InStream.h"
#include "lib1/rdr/OutStream.h"

namespace {

// Wraps instead of clamping: 40000 becomes -25536.
int16_t lowBits(int v)
{
  return static_cast<int16_t>(static_cast<uint16_t>(v));
}

// Rounds v down to a multiple of grid, toward minus infinity.
int64_t floorTo(int64_t v, int grid)
{
  int64_t q = v / grid;
  // Division truncates toward zero, so a negative remainder needs one more step down: -5 on a grid
  // of 4 gives q = -1, then -2, and the result -8.
  if (v % grid < 0)
    q--;
  return q * grid;
}

int16_t clamp64(int64_t v)
{
  return static_cast<int16_t>(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
}

// Whether a box moved to these 32-bit coordinates keeps any pixel inside the
// 16-bit plane. A box whose right or bottom edge lands exactly on -32768, or
// whose left or top edge lands exactly on 32767, keeps none: clipping would
// leave an empty box behind.
bool outsidePlane(int64_t x1, int64_t y1, int64_t x2, int64_t y2)
{
  return x2 <= -32768 || y2 <= -32768 || x1 >= 32767 || y1 >= 32767;
}

bool insidePlane(int64_t x1, int64_t y1, int64_t x2, int64_t y2)
{
  return x1 >= -32768 && y1 >= -32768 && x2 <= 32767 && y2 <= 32767;
}

// Clips a moved box the way its extents are clipped.
Box clipMoved(int64_t x1, int64_t y1, int64_t x2, int64_t y2)
{
  // One branch per axis is enough: a 16-bit box is at most 65535 wide, so a left edge below -32768
  // leaves the right edge at 32766 or less. Callers first drop what outsidePlane reports, which
  // keeps the casts in range.
  if (x1 < -32768)
    x1 = -32768;
  else if (x2 > 32767)
    x2 = 32767;
  if (y1 < -32768)
    y1 = -32768;
  else if (y2 > 32767)
    y2 = 32767;
  return Box(static_cast<int16_t>(x1), static_cast<int16_t>(y1), static_cast<int16_t>(x2), static_cast<int16_t>(y2));
}

Box readBox(rdr::InStream& is)
{
  uint8_t buf[8];
  const uint8_t* p = is.readBytes(buf, 8);
  auto s16 = [p](int i) { return static_cast<int16_t>(static_cast<uint16_t>((p[i] << 8) | p[i + 1])); };
  return Box(s16(0), s16(2), s16(4), s16(6));
}

void writeBox(rdr::OutStream& os, const Box& b)
{
  os.writeS16(b.x1);
  os.writeS16(b.y1);
  os.writeS16(b.x2);
  os.writeS16(b.y2);
}

}  // namespace

Region::Region() : data(&emptyData), readIndex(-1), readData(nullptr), readCount(0) {}

// Delegating first gives data a valid block, because assign inspects the old one and may free it.
// A pending read is not copied.
Region::Region(const Region& other) : Region()
{
  assign(other);
}

Region::Region(const Box& b) : Region()
{
  setRect(b);
}

Region::Region(const Rect& r) : Region()
{
  setRect(Box(r));
}

Region::~Region()
{
  freeData();
  free(readData);
}

void Region::clear()
{
  // The extents collapse onto their top left corner. An owned block is kept for reuse; a shared
  // one has size 0 and must not be written, so the pointer is reset instead, which also turns a
  // broken region into an empty one.
  extents.x2 = extents.x1;
  extents.y2 = extents.y1;
  if (data && data->size)
    data->numRects = 0;
  else
    data = &emptyData;
}

void Region::setRect(const Box& b)
{
  if (b.isEmpty()) {
    clear();
    return;
  }
  extents = b;
  freeData();
  data = nullptr;
}

void Region::setRects(const Box& ext, int count, const Box* boxes)
{
  if (count <= 0) {
    clear();
    return;
  }
  if (count == 1) {
    extents = ext;
    freeData();
    data = nullptr;
    return;
  }
  if (!data || data->size < count) {
    freeData();
    // Starting from the shared empty block makes allocBoxes request exactly count boxes. On
    // failure it has already marked the region broken.
    data = &emptyData;
    if (!allocBoxes(count)) {
      fputs("failed to re-allocate data", stderr);
      return;
    }
  }
  data->numRects = count;
  extents = ext;
  memmove(data->boxes(), boxes, count * sizeof(Box));
}

bool Region::setBandedRects(int count, const Rect* rects)
{
  if (count == 1) {
    extents = Box(lowBits(rects[0].tl.x), lowBits(rects[0].tl.y), lowBits(rects[0].br.x), lowBits(rects[0].br.y));
    freeData();
    data = nullptr;
    return true;
  }
  clear();
  freeData();
  data = &emptyData;
  if (count <= 0)
    return true;
  if (!allocBoxes(count))
    return false;
  for (int i = 0; i < count; i++) {
    data->boxes()[i] =
        Box(lowBits(rects[i].tl.x), lowBits(rects[i].tl.y), lowBits(rects[i].br.x), lowBits(rects[i].br.y));
  }
  data->numRects = count;
  setExtents();
  return true;
}

// Overlapping, unsorted or empty rectangles are accepted, since each goes in by a union. Once a
// union fails, the later ones keep the region broken.
void Region::fromRects(const std::vector<Rect>& rects)
{
  clear();
  for (const Rect& r : rects) {
    Region one{Box(r)};
    setUnion(*this, one);
  }
}

void Region::translate(const Point& delta)
{
  // In 64 bits, adding a 32-bit delta to a 16-bit edge cannot overflow.
  int64_t dx = delta.x, dy = delta.y;
  int64_t x1 = extents.x1 + dx, y1 = extents.y1 + dy, x2 = extents.x2 + dx, y2 = extents.y2 + dy;
  int64_t n = data ? data->numRects : 0;
  // The extents bound the boxes, so when they fit, each box fits too and the casts lose nothing.
  if (insidePlane(x1, y1, x2, y2)) {
    extents = Box(static_cast<int16_t>(x1), static_cast<int16_t>(y1), static_cast<int16_t>(x2),
                  static_cast<int16_t>(y2));
    Box* b = n ? data->boxes() : nullptr;
    for (int64_t i = 0; i < n; i++) {
      b[i].x1 = static_cast<int16_t>(b[i].x1 + dx);
      b[i].y1 = static_cast<int16_t>(b[i].y1 + dy);
      b[i].x2 = static_cast<int16_t>(b[i].x2 + dx);
      b[i].y2 = static_cast<int16_t>(b[i].y2 + dy);
    }
    return;
  }
  if (outsidePlane(x1, y1, x2, y2)) {
    extents = Box(clamp64(x1), clamp64(y1), clamp64(x1), clamp64(y1));
    freeData();
    data = &emptyData;
    return;
  }
  extents = clipMoved(x1, y1, x2, y2);
  if (!n)
    return;
  // Survivors are compacted in place; out never passes the box being read.
  Box* in = data->boxes();
  Box* out = in;
  for (int64_t i = 0; i < n; i++) {
    int64_t bx1 = in[i].x1 + dx, by1 = in[i].y1 + dy, bx2 = in[i].x2 + dx, by2 = in[i].y2 + dy;
    if (outsidePlane(bx1, by1, bx2, by2))
      continue;
    *out++ = clipMoved(bx1, by1, bx2, by2);
  }
  int64_t kept = out - data->boxes();
  if (kept == n)
    return;
  data->numRects = kept;
  if (kept == 1) {
    extents = data->boxes()[0];
    freeData();
    data = nullptr;
  } else if (kept == 0) {
    extents.x2 = extents.x1;
    extents.y2 = extents.y1;
    freeData();
    data = &emptyData;
  } else {
    // A dropped box may have set a bound, so the extents are taken again from the survivors.
    setExtents();
  }
}

bool Region::equals(const Region& other) const
{
  if (!extents.equals(other.extents) || numRects() != other.numRects())
    return false;
  if (isEmpty())
    return true;
  return memcmp(rects(), other.rects(), numRects() * sizeof(Box)) == 0;
}

bool Region::pointIn(int x, int y, Box* out) const
{
  if (isEmpty() || isBroken() || x < extents.x1 || x >= extents.x2 || y < extents.y1 || y >= extents.y2)
    return false;
  if (!data) {
    if (out)
      *out = extents;
    return true;
  }
  const Box* b = data->boxes();
  const Box* end = b + data->numRects;
  for (; b != end; b++) {
    if (y >= b->y2)
      continue;
    // The first box not wholly above or left of the point decides. With boxes 0..10 and 20..30 in
    // a band, x = 15 skips the first and fails at the second, in the gap.
    if (y < b->y1 || x < b->x1)
      return false;
    if (x >= b->x2)
      continue;
    if (out)
      *out = *b;
    return true;
  }
  return false;
}

int Region::boxIn(const Box& r) const
{
  enum { in = 0, out = 1, part = 2 };
  if (isEmpty() || isBroken() || r.x1 >= extents.x2 || r.x2 <= extents.x1 || r.y1 >= extents.y2 ||
      r.y2 <= extents.y1)
    return out;
  if (!data) {
    bool encloses = extents.x1 <= r.x1 && extents.x2 >= r.x2 && extents.y1 <= r.y1 && extents.y2 >= r.y2;
    return encloses ? in : part;
  }
  bool partOut = false, partIn = false;
  int x = r.x1, y = r.y1;
  const Box* b = data->boxes();
  const Box* end = b + data->numRects;
  for (; b != end; b++) {
    if (b->y2 <= y)
      continue;
    if (b->y1 > y) {
      partOut = true;
      if (partIn || b->y1 >= r.y2)
        break;
      y = b->y1;
    }
    if (b->x2 <= x)
      continue;
    if (b->x1 > x) {
      partOut = true;
      if (partIn)
        break;
    }
    if (b->x1 < r.x2) {
      partIn = true;
      if (partOut)
        break;
    }
    if (b->x2 >= r.x2) {
      y = b->y2;
      if (y >= r.y2)
        break;
      x = r.x1;
    } else {
      // The banded form keeps boxes in a band apart, so one ending short of r's right edge leaves
      // a gap.
      partOut = true;
      break;
    }
  }
  if (!partIn)
    return out;
  return y < r.y2 ? part : in;
}

Region Region::expandToGrid(const Region& src, int grid)
{
  Region result;
  const Box* b = src.rects();
  int n = src.isEmpty() || src.isBroken() ? 0 : src.numRects();
  for (int i = 0; i < n; i++) {
    // Left and top round down, right and bottom round up by adding grid - 1 first: on a grid of
    // 16, 5..20 becomes 0..32. Clamping wins at the plane's edge, where 32767 would round to
    // 32768. Grown boxes may overlap, hence the union below.
    Box g(clamp64(floorTo(b[i].x1, grid)), clamp64(floorTo(b[i].y1, grid)),
          clamp64(floorTo(static_cast<int64_t>(b[i].x2) + grid - 1, grid)),
          clamp64(floorTo(static_cast<int64_t>(b[i].y2) + grid - 1, grid)));
    Region one(g);
    result.setUnion(result, one);
  }
  return result;
}

void Region::write(rdr::OutStream& os) const
{
  int count = isEmpty() || isBroken() ? 0 : numRects();
  if (count > maxStreamBoxes)
    throw plat::ExceptionFmt("Region of %d boxes is too large to write", count);
  os.writeU16(static_cast<uint16_t>(count));
  writeBox(os, extents);
  if (count >= 2) {
    for (int i = 0; i < count; i++)
      writeBox(os, data->boxes()[i]);
  }
}

void Region::dropPendingRead()
{
  free(readData);
  readData = nullptr;
  readIndex = -1;
}

void Region::read(rdr::InStream& is)
{
  // The header is read only when no read is pending. The checkpoint after it lets a resumed call
  // start directly at the boxes.
  if (readIndex < 0) {
    uint8_t buf[2];
    const uint8_t* p = is.readBytes(buf, 2);
    int count = (p[0] << 8) | p[1];
    Box ext = readBox(is);
    is.checkpoint();
    if (count == 0) {
      if (ext.x1 != ext.x2 || ext.y1 != ext.y2)
        throw plat::Exception("Bad region: an empty region with extents");
      extents = ext;
      freeData();
      data = &emptyData;
      return;
    }
    if (count == 1) {
      if (ext.isEmpty())
        throw plat::Exception("Bad region: an empty rectangle");
      setRect(ext);
      return;
    }
    if (!readData || readData->size < count) {
      free(readData);
      readData = static_cast<Data*>(malloc(sizeof(Data) + count * sizeof(Box)));
      if (!readData)
        throw plat::Exception("failed to allocate region buffer");
      readData->size = count;
    }
    readData->numRects = 0;
    readExtents = ext;
    readCount = count;
    readIndex = 0;
  }

  while (readIndex < readCount) {
    Box b = readBox(is);
    const char* fault = nullptr;
    if (b.isEmpty()) {
      fault = "an empty box";
    } else if (readIndex > 0) {
      const Box& prev = readData->boxes()[readIndex - 1];
      if (b.y1 == prev.y1) {
        if (b.y2 != prev.y2)
          fault = "a band of uneven height";
        else if (b.x1 < prev.x2)
          fault = "overlapping boxes";
      } else if (b.y1 < prev.y2) {
        fault = "bands out of order";
      }
    }
    if (fault) {
      // Resets readIndex, so the next call expects a header again.
      dropPendingRead();
      throw plat::ExceptionFmt("Bad region: %s", fault);
    }
    readData->boxes()[readIndex] = b;
    // The checkpoint and the increment follow the store, so if the stream runs dry in the next
    // readBox, readIndex still names the unfinished box.
    is.checkpoint();
    readIndex++;
  }

  // Every later operation relies on the extents bounding the boxes exactly.
  Data* d = readData;
  d->numRects = readCount;
  Box ext = readExtents;
  readData = nullptr;
  readIndex = -1;
  Data* old = data;
  Box oldExtents = extents;
  // The new block is installed first because setExtents works on data. On a mismatch the old block
  // and extents go back, leaving the region as it was.
  data = d;
  setExtents();
  if (!extents.equals(ext)) {
    data = old;
    extents = oldExtents;
    free(d);
    throw plat::Exception("Bad region: extents do not match the boxes");
  }
  if (old && old->size)
    free(old);
}

plat::String Region::debugText() const
{
  char ext[64] = "";
  extents.toRect().toString(ext);
  int count = isEmpty() || isBroken() ? 0 : numRects();
  plat::DString text("num rects %3d extents %s\n", count, ext);
  for (int i = 0; i < count; i++) {
    char box[64] = "";
    rects()[i].toRect().toString(box);
    text.appendf("    rect %s\n", box);
  }
  plat::String s;
  s.adopt(text.takeBuf());
  return s;
}
