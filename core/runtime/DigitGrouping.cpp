/*
 * Puts blanks between groups of three characters for display, without checking that the characters
 * are digits.
 */
#include "core/runtime/DigitGrouping.h"

namespace oxhelper {

std::wstring GroupDigits(const std::wstring& digits) {
  std::wstring grouped;
  grouped.reserve(digits.size() + digits.size() / 3);
  const std::size_t size = digits.size();
  for (std::size_t i = 0; i < size; ++i) {
    // For seven characters, size - i is 6 at i = 1 and 3 at i = 4, giving 1 234 567.
    if (i != 0 && (size - i) % 3 == 0) grouped.push_back(L' ');
    grouped.push_back(digits[i]);
  }
  return grouped;
}

std::wstring FormatIdText(const std::wstring& text, std::int32_t format) {
  return format == 1 ? GroupDigits(text) : text;
}

}  // namespace oxhelper
