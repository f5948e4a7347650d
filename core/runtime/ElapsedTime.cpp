/*
 * Splits seconds into hours, minutes and seconds, and measures a running time against the
 * millisecond clock.
 */
#include "core/runtime/ElapsedTime.h"

#include "core/runtime/TimeUtils.h"

#include <cwchar>

namespace oxhelper {

std::wstring FormatElapsedTime(std::uint32_t seconds) {
  // The largest input gives 1193046:28:15, 13 characters, which fits with the terminating null.
  wchar_t text[32];
  const std::uint32_t hours = seconds / 3600;
  const std::uint32_t minutes = seconds % 3600 / 60;
  const std::uint32_t rest = seconds % 60;
  if (hours > 0) {
    std::swprintf(text, sizeof text / sizeof text[0], L"%u:%02u:%02u", hours, minutes, rest);
  } else {
    std::swprintf(text, sizeof text / sizeof text[0], L"%u:%02u", minutes, rest);
  }
  return text;
}

std::wstring FormatElapsedSince(std::uint64_t startTickMs) {
  // Unsigned subtraction stays right across the wrap: from 0xFFFFFF00 to 0x00000100 is 0x200, or
  // 512 ms.
  const std::uint32_t elapsedMs = static_cast<std::uint32_t>(GetTickCountMs()) - static_cast<std::uint32_t>(startTickMs);
  return FormatElapsedTime(elapsedMs / 1000);
}

}  // namespace oxhelper
