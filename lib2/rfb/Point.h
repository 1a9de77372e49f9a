// A position in framebuffer coordinates.

#ifndef LIB2_RFB_POINT_H
#define LIB2_RFB_POINT_H

// Holds a pair of int coordinates as a plain value: the arithmetic operators return new points,
// and both comparison operators go through equals, so they cannot disagree.
struct Point {
  Point() : x(0), y(0) {}
  Point(int x_, int y_) : x(x_), y(y_) {}

  bool equals(const Point& p) const { return x == p.x && y == p.y; }
  bool operator==(const Point& p) const { return equals(p); }
  bool operator!=(const Point& p) const { return !equals(p); }
  Point operator+(const Point& p) const { return Point(x + p.x, y + p.y); }
  Point operator-(const Point& p) const { return Point(x - p.x, y - p.y); }
  Point negate() const { return Point(-x, -y); }

  int x;
  int y;
};

#endif
