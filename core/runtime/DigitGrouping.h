#pragma once
// Device IDs as people read them: digits in groups of three.

#include <cstdint>
#include <string>

namespace oxhelper {

// Inserts a blank before every group of three characters counted from the
// right end, never at the start: "123456789" gives "123 456 789", "1234"
// gives "1 234"; a text of at most three characters is unchanged.
std::wstring GroupDigits(const std::wstring& digits);

// The text of an ID in a display format: format 1 groups the digits, any
// other format leaves the text as it is.
std::wstring FormatIdText(const std::wstring& text, std::int32_t format);

}  // namespace oxhelper
