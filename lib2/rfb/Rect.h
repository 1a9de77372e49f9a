// A half-open rectangle with 32-bit corners: tl is inside, br is not.

#ifndef LIB2_RFB_RECT_H
#define LIB2_RFB_RECT_H

#include "lib2/rfb/Point.h"

struct Rect {
  Rect() {}
  Rect(const Point& tl_, const Point& br_) : tl(tl_), br(br_) {}
  Rect(int x1, int y1, int x2, int y2) : tl(x1, y1), br(x2, y2) {}

  int width() const { return br.x - tl.x; }
  int height() const { return br.y - tl.y; }
  bool isEmpty() const { return tl.x >= br.x || tl.y >= br.y; }
  bool equals(const Rect& r) const { return tl.equals(r.tl) && br.equals(r.br); }
  bool operator==(const Rect& r) const { return equals(r); }
  bool operator!=(const Rect& r) const { return !equals(r); }

  bool encloses(const Rect& r) const
  {
    return r.tl.x >= tl.x && r.tl.y >= tl.y && r.br.x <= br.x && r.br.y <= br.y;
  }
  // Possibly empty.
  Rect intersect(const Rect& r) const
  {
    return Rect(tl.x > r.tl.x ? tl.x : r.tl.x, tl.y > r.tl.y ? tl.y : r.tl.y,
                br.x < r.br.x ? br.x : r.br.x, br.y < r.br.y ? br.y : r.br.y);
  }
  Rect translate(const Point& p) const { return Rect(tl + p, br + p); }
  Rect operator+(const Point& p) const { return translate(p); }
  Rect operator-(const Point& p) const { return Rect(tl - p, br - p); }

  // Appends "x1,y1 to x2,y2" to the text in buf, a buffer of 64 bytes.
  void toString(char* buf) const;

  Point tl;
  Point br;
};

#endif
