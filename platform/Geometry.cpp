/*
 * Turns a rectangle into text, whole numbers bare and others with two decimals.
 */
#include "platform/Geometry.h"

#include <cmath>
#include <cstdio>

namespace oxplatform {
namespace {

std::string RectNumberText(double value) {
  // The 1e15 bound keeps the cast within long long: 3.0 gives "3", 2.5 gives "2.50".
  if (value == std::floor(value) && std::fabs(value) < 1e15) return std::to_string(static_cast<long long>(value));
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.2f", value);
  return buffer;
}

}  // namespace

std::string Describe(const Rect& rect) {
  return "(" + RectNumberText(rect.x) + ", " + RectNumberText(rect.y) + ", " + RectNumberText(rect.width) + ", " +
         RectNumberText(rect.height) + ")";
}

}  // namespace oxplatform
