/*
 * Turns a number object into a file size text by handing its unsigned value and fixed settings to
 * a shared helper; the reverse direction is refused.
 */
#include "ui/common/FileSizeFormatter.h"

#include "core/runtime/CFRefHolder.h"
#include "datatransceiver/files/FileHelpers.h"

namespace oxgui {

namespace {

constexpr int kFromBytes = 1;
constexpr int kAnyDigits = 2147483647;
constexpr std::uint64_t kDivisor = 1000;
constexpr int kOneDecimal = 1;

}  // namespace

oxplatform::PlatformStringRef FileSizeFormatter::stringForObjectValue(const oxplatform::Object& value) const {
  const oxplatform::Number* number = value.AsNumber();
  // An object of another type gives a null string, not "0 Bytes".
  if (!number) return nullptr;
  return oxhelper::StringWithWString(oxdatatransceiver::FormatFileSize(number->unsignedIntegerValue(), kFromBytes,
                                                                       kAnyDigits, kDivisor, kOneDecimal));
}

bool FileSizeFormatter::getObjectValue(oxplatform::Object&, const oxplatform::PlatformStringRef&,
                                       oxplatform::PlatformStringRef*) const {
  // Neither the object nor the error description is written, so a caller has only the result to go
  // by.
  return false;
}

}  // namespace oxgui
