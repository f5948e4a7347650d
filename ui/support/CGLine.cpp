/*
 * Boxes a line as raw bytes under a type encoding and unboxes it again.
 */
#include "ui/support/CGLine.h"

#include <type_traits>

namespace oxgui {

static_assert(sizeof(CGLine) == 16 && std::is_trivially_copyable_v<CGLine>, "a line is four packed floats");

oxplatform::ValueRef ValueWithCGLine(const CGLine& line) {
  return oxplatform::Value::valueWithBytes(&line, sizeof line, kCGLineObjCType);
}

CGLine CGLineValue(const oxplatform::ValueRef& value) {
  CGLine line;
  // The encoding is checked before any bytes are copied; a failed copy also gives zeros.
  if (!value || value->objCType() != kCGLineObjCType || !value->getValue(&line, sizeof line)) return CGLine();
  return line;
}

}  // namespace oxgui
