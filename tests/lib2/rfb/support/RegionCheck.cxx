/*
 * Checks a region from two sides: regionFault inspects how its boxes are stored, while
 * compareWithOracle asks pixel by pixel whether the boxes cover what a caller's function expects.
 * The remaining functions move box lists between regions, pixman and text, so that results can be
 * compared and printed. Boxes are half-open: the left and top edges belong to a box, the right and
 * bottom ones don't.
 */
#include "tests/lib2/rfb/support/RegionCheck.h"

#include <cstdio>

namespace rfbtest {

std::string regionFault(const Region& r, bool allowEqualBands)
{
  const Box& e = r.extents;
  if (r.isBroken())
    return "broken";
  // Without a block the region is the single box in extents, so there is nothing more to check.
  if (!r.data)
    return e.isEmpty() ? "one-rectangle region with empty extents" : "";
  if (r.data->numRects == 0)
    return e.x1 == e.x2 && e.y1 == e.y2 ? "" : "empty region with extents";
  if (r.data->numRects == 1)
    return "one box kept in a block";
  if (r.data->size < r.data->numRects)
    return "more boxes than room";
  const Box* b = r.data->boxes();
  int n = static_cast<int>(r.data->numRects);
  int64_t x1 = b[0].x1, x2 = b[0].x2;
  for (int i = 0; i < n; i++) {
    if (b[i].isEmpty())
      return "empty box " + std::to_string(i);
    if (b[i].x1 < x1)
      x1 = b[i].x1;
    if (b[i].x2 > x2)
      x2 = b[i].x2;
    if (i == 0)
      continue;
    if (b[i].y1 == b[i - 1].y1) {
      if (b[i].y2 != b[i - 1].y2)
        return "uneven band at " + std::to_string(i);
      // Touching counts as a fault, since [0,5) and [5,9) in one band should have been a single
      // box [0,9).
      if (b[i].x1 <= b[i - 1].x2)
        return "boxes overlap or touch at " + std::to_string(i);
      continue;
    }
    // A band may begin exactly where the one above ends; a smaller y1 means overlap or wrong
    // order.
    if (b[i].y1 < b[i - 1].y2)
      return "bands overlap at " + std::to_string(i);
  }
  if (e.x1 != x1 || e.x2 != x2 || e.y1 != b[0].y1 || e.y2 != b[n - 1].y2)
    return "extents are not the bounding box";
  if (allowEqualBands)
    return "";
  // Adjacent equal bands.
  int start = 0, prevStart = -1, prevLen = 0;
  while (start < n) {
    int end = start + 1;
    while (end < n && b[end].y1 == b[start].y1)
      end++;
    int len = end - start;
    // Two bands have to be merged only if they touch and have the same boxes: x 0 to 5 at y 0 to
    // 10 and again at y 10 to 20 is a fault, but with a gap between them it isn't.
    if (prevStart >= 0 && prevLen == len && b[prevStart].y2 == b[start].y1) {
      bool same = true;
      for (int k = 0; k < len; k++)
        same = same && b[prevStart + k].x1 == b[start + k].x1 && b[prevStart + k].x2 == b[start + k].x2;
      if (same)
        return "equal bands not merged at " + std::to_string(start);
    }
    prevStart = start;
    prevLen = len;
    start = end;
  }
  return "";
}

bool boxesCover(const Region& r, int x, int y)
{
  if (r.isEmpty() || r.isBroken())
    return false;
  const Box* b = r.rects();
  for (int i = 0; i < r.numRects(); i++) {
    if (x >= b[i].x1 && x < b[i].x2 && y >= b[i].y1 && y < b[i].y2)
      return true;
  }
  return false;
}

std::string compareWithOracle(const Region& r, int x1, int y1, int x2, int y2,
                              const std::function<bool(int, int)>& expected)
{
  for (int y = y1; y < y2; y++) {
    for (int x = x1; x < x2; x++) {
      bool got = boxesCover(r, x, y);
      if (got != expected(x, y)) {
        char buf[96];
        snprintf(buf, sizeof(buf), "pixel %d,%d: region %s it", x, y, got ? "has" : "lacks");
        return buf;
      }
    }
  }
  return "";
}

std::vector<Box> boxesOf(const Region& r)
{
  // A broken region gives the same empty list as an empty one.
  if (r.isEmpty() || r.isBroken())
    return {};
  return std::vector<Box>(r.rects(), r.rects() + r.numRects());
}

std::vector<Box> boxesOf(const pixman_region32_t* r)
{
  int n;
  const pixman_box32_t* b = pixman_region32_rectangles(const_cast<pixman_region32_t*>(r), &n);
  std::vector<Box> out;
  // The coordinates are cut to 16 bits, so values outside -32768 to 32767 would not survive.
  for (int i = 0; i < n; i++)
    out.push_back(Box(static_cast<int16_t>(b[i].x1), static_cast<int16_t>(b[i].y1), static_cast<int16_t>(b[i].x2),
                      static_cast<int16_t>(b[i].y2)));
  return out;
}

std::vector<Box> boxesOf(const pixman_region16_t* r)
{
  int n;
  const pixman_box16_t* b = pixman_region_rectangles(const_cast<pixman_region16_t*>(r), &n);
  std::vector<Box> out;
  for (int i = 0; i < n; i++)
    out.push_back(Box(b[i].x1, b[i].y1, b[i].x2, b[i].y2));
  return out;
}

std::vector<Rect> randomRects(std::mt19937& rng, int n, int lo, int hi)
{
  // Both ends are inclusive, hence hi - 1; hi must be greater than lo. Equal draws give rectangles
  // without area.
  std::uniform_int_distribution<int> coord(lo, hi - 1);
  std::vector<Rect> out;
  for (int i = 0; i < n; i++) {
    int x1 = coord(rng), x2 = coord(rng), y1 = coord(rng), y2 = coord(rng);
    out.push_back(Rect(std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2)));
  }
  return out;
}

void toPixman(const std::vector<Rect>& rects, pixman_region32_t* out)
{
  // Initialises out afresh, so it must not already own a region; the caller releases it with
  // pixman_region32_fini.
  pixman_region32_init(out);
  for (const Rect& r : rects) {
    if (r.isEmpty())
      continue;
    pixman_region32_union_rect(out, out, r.tl.x, r.tl.y, r.width(), r.height());
  }
}

void toPixman(const std::vector<Rect>& rects, pixman_region16_t* out)
{
  pixman_region_init(out);
  for (const Rect& r : rects) {
    if (r.isEmpty())
      continue;
    pixman_region_union_rect(out, out, r.tl.x, r.tl.y, r.width(), r.height());
  }
}

std::string describe(const std::vector<Box>& boxes)
{
  std::string s;
  for (const Box& b : boxes) {
    char buf[64];
    snprintf(buf, sizeof(buf), "[%d,%d %d,%d]", b.x1, b.y1, b.x2, b.y2);
    s += buf;
  }
  return s;
}

}  // namespace rfbtest
