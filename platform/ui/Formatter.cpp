/*
 * Turns number objects into decimal text and parses text back, trying an integer first and a real
 * second. Text that is neither leaves the value untouched and returns false.
 */
#include "platform/ui/Formatter.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace oxplatform {

PlatformStringRef NumberFormatter::stringForObjectValue(const Object& value) const {
  const Number* number = value.AsNumber();
  if (!number) return nullptr;
  const double d = number->doubleValue();
  if (number->GetKind() == Number::Kind::Float || number->GetKind() == Number::Kind::Double) {
    // Whole values print without a fraction (2.0 gives "2"). The 1e15 bound keeps the cast to long
    // long in range and sends infinity to snprintf; NaN goes there too, as it never equals its
    // floor.
    if (d != std::floor(d) || std::fabs(d) >= 1e15) {
      char text[64];
      std::snprintf(text, sizeof text, "%.15g", d);
      return PlatformString::StringWithUtf8(text);
    }
    return PlatformString::StringWithUtf8(std::to_string(static_cast<long long>(d)));
  }
  if (number->GetKind() == Number::Kind::UnsignedInt || number->GetKind() == Number::Kind::UnsignedInteger) {
    return PlatformString::StringWithUtf8(std::to_string(number->unsignedIntegerValue()));
  }
  return PlatformString::StringWithUtf8(std::to_string(number->longLongValue()));
}

bool NumberFormatter::getObjectValue(Object& value, const PlatformStringRef& string,
                                     PlatformStringRef* errorDescription) const {
  const std::string text = string ? string->ToUtf8() : std::string();
  if (!text.empty()) {
    char* end = nullptr;
    const long long integer = std::strtoll(text.c_str(), &end, 10);
    // The whole text must be consumed: "1.5" stops at the point and falls through to strtod, while
    // "12x" fails both.
    if (end && *end == '\0') {
      value = Number::WithLongLong(integer);
      return true;
    }
    const double real = std::strtod(text.c_str(), &end);
    // isfinite refuses "inf", "nan" and overflowing text such as "1e999".
    if (end && *end == '\0' && std::isfinite(real)) {
      value = Number::WithDouble(real);
      return true;
    }
  }
  if (errorDescription) *errorDescription = PlatformString::StringWithUtf8("Invalid number");
  return false;
}

}  // namespace oxplatform
