// Independent checks of regions: the representation's invariants, a
// brute-force pixel oracle and conversions from and to pixman's regions.

#ifndef TESTS_LIB2_RFB_SUPPORT_REGIONCHECK_H
#define TESTS_LIB2_RFB_SUPPORT_REGIONCHECK_H

#include <functional>
#include <random>
#include <string>
#include <vector>

#include <pixman.h>

#include "lib2/rfb/Region.h"

namespace rfbtest {

// Empty when the region keeps every invariant of its representation, else
// what is wrong. allowEqualBands accepts equal neighbouring bands, which a
// translation that cuts boxes off may leave.
std::string regionFault(const Region& r, bool allowEqualBands = false);

// Whether any box of the region holds the pixel, by looking at every box.
bool boxesCover(const Region& r, int x, int y);

// The first pixel of the window [x1, x2) x [y1, y2) where the region and the
// expectation differ, as text; empty when they agree everywhere.
std::string compareWithOracle(const Region& r, int x1, int y1, int x2, int y2,
                              const std::function<bool(int, int)>& expected);

std::vector<Box> boxesOf(const Region& r);
std::vector<Box> boxesOf(const pixman_region32_t* r);
std::vector<Box> boxesOf(const pixman_region16_t* r);

// n rectangles with corners in [lo, hi).
std::vector<Rect> randomRects(std::mt19937& rng, int n, int lo, int hi);
void toPixman(const std::vector<Rect>& rects, pixman_region32_t* out);
void toPixman(const std::vector<Rect>& rects, pixman_region16_t* out);

std::string describe(const std::vector<Box>& boxes);

}  // namespace rfbtest

#endif
