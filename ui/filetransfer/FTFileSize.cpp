/*
 * Turns a byte count into display text in three steps: the range picks the unit and divisor, the
 * number is printed with a dot, and the dot gives way to the user's separator.
 */
#include "ui/filetransfer/FTFileSize.h"

#include <charconv>
#include <string>

#include "core/runtime/DecimalSeparator.h"
#include "platform/Locale.h"

namespace oxgui {

oxplatform::PlatformStringRef FTFileSize::readableFileSizeStringForBytes(std::uint64_t bytes) {
  constexpr std::uint64_t kKB = 1024;
  constexpr std::uint64_t kMB = kKB * 1024;
  constexpr std::uint64_t kGB = kMB * 1024;
  constexpr std::uint64_t kTB = kGB * 1024;
  const char* unit = "Bytes";
  double value = static_cast<double>(bytes);
  // Lower bounds are inclusive: 1023 gives "1023.00 Bytes", 1024 gives "1.00 KB" and 1536 "1.50
  // KB". Rounding comes after the choice of unit, so 1048575 reads "1024.00 KB".
  if (bytes >= kKB && bytes < kMB) {
    unit = "KB";
    value /= static_cast<double>(kKB);
  } else if (bytes >= kMB && bytes < kGB) {
    unit = "MB";
    value /= static_cast<double>(kMB);
  } else if (bytes >= kGB && bytes < kTB) {
    unit = "GB";
    value /= static_cast<double>(kGB);
  }
  // Two decimals with "." whatever the process's C locale, then the user's
  // separator.
  char number[400];
  const auto written = std::to_chars(number, number + sizeof number, value, std::chars_format::fixed, 2);
  std::string text(number, written.ptr);
  const oxplatform::LocaleRef locale = oxplatform::CopyCurrentLocale();
  const std::string separator = locale ? oxhelper::DecimalSeparator(*locale) : std::string(".");
  // The separator is a string, so it may be longer than the one character it replaces.
  if (const std::size_t dot = text.rfind('.'); dot != std::string::npos) text.replace(dot, 1, separator);
  text += " ";
  text += unit;
  return oxplatform::PlatformString::StringWithUtf8(text);
}

}  // namespace oxgui
