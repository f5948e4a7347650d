#pragma once
// A line of two points of 32-bit floats, boxed as the platform boxes
// structures: its bytes under the type encoding "{?={CGPoint=ff}{CGPoint=ff}}".
#include "platform/Value.h"

namespace oxgui {

struct CGLinePoint {
  float x = 0;
  float y = 0;
  bool operator==(const CGLinePoint&) const = default;
};

struct CGLine {
  CGLinePoint start;
  CGLinePoint end;
  bool operator==(const CGLine&) const = default;
};

inline constexpr char kCGLineObjCType[] = "{?={CGPoint=ff}{CGPoint=ff}}";

oxplatform::ValueRef ValueWithCGLine(const CGLine& line);
// The line of a box made by ValueWithCGLine; a zero line for a box of
// anything else (another encoding or size) and for none.
CGLine CGLineValue(const oxplatform::ValueRef& value);

}  // namespace oxgui
