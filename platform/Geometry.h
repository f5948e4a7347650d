#pragma once
// The platform's geometry in points: points, sizes, rectangles (origin at the
// top left, y growing downwards), edge insets, text ranges and affine
// transforms.
#include <cmath>
#include <cstddef>
#include <limits>
#include <string>

namespace oxplatform {

struct Point {
  double x = 0, y = 0;
  bool operator==(const Point&) const = default;
};

struct Size {
  double width = 0, height = 0;
  bool operator==(const Size&) const = default;
};

struct Rect {
  double x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Rect&) const = default;

  Point origin() const { return {x, y}; }
  Size size() const { return {width, height}; }
  double minX() const { return x; }
  double minY() const { return y; }
  double maxX() const { return x + width; }
  double maxY() const { return y + height; }
  double midX() const { return x + width / 2; }
  double midY() const { return y + height / 2; }
  bool isEmpty() const { return width <= 0 || height <= 0; }
  bool contains(Point p) const { return p.x >= x && p.x < maxX() && p.y >= y && p.y < maxY(); }
  bool intersects(const Rect& other) const {
    return !isEmpty() && !other.isEmpty() && x < other.maxX() && other.x < maxX() && y < other.maxY() &&
           other.y < maxY();
  }
  Rect offsetBy(double dx, double dy) const { return {x + dx, y + dy, width, height}; }
  // The null rectangle (RectNull): no rectangle at all, what an empty
  // intersection gives.
  bool isNull() const { return std::isinf(x) || std::isinf(y); }
};

// The null rectangle: at infinity, of no size.
inline Rect RectNull() {
  return {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(), 0, 0};
}

// The part two rectangles share; the null rectangle when they share none
// (rectangles that only touch share an empty one, as the platform answers).
inline Rect RectIntersection(const Rect& a, const Rect& b) {
  if (a.isNull() || b.isNull()) return RectNull();
  const double left = a.x > b.x ? a.x : b.x;
  const double top = a.y > b.y ? a.y : b.y;
  const double right = a.maxX() < b.maxX() ? a.maxX() : b.maxX();
  const double bottom = a.maxY() < b.maxY() ? a.maxY() : b.maxY();
  if (right < left || bottom < top) return RectNull();
  return {left, top, right - left, bottom - top};
}

struct EdgeInsets {
  double top = 0, left = 0, bottom = 0, right = 0;
  bool operator==(const EdgeInsets&) const = default;
};

// The rectangle reduced by the insets.
inline Rect InsetRect(const Rect& rect, const EdgeInsets& insets) {
  return {rect.x + insets.left, rect.y + insets.top, rect.width - insets.left - insets.right,
          rect.height - insets.top - insets.bottom};
}

// A range of UTF-16 units of a text.
struct Range {
  size_t location = 0, length = 0;
  bool operator==(const Range&) const = default;
};

// An affine transform [a b c d tx ty]: x' = a x + c y + tx, y' = b x + d y + ty.
struct AffineTransform {
  double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;
  bool operator==(const AffineTransform&) const = default;
};

// The transform that moves by (dx, dy) first and then applies `t`.
inline AffineTransform AffineTransformTranslate(const AffineTransform& t, double dx, double dy) {
  AffineTransform moved = t;
  moved.tx = t.a * dx + t.c * dy + t.tx;
  moved.ty = t.b * dx + t.d * dy + t.ty;
  return moved;
}

// "(x, y, w, h)" with at most two decimals, for dumps and test messages.
std::string Describe(const Rect& rect);

}  // namespace oxplatform
