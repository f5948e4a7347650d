/*
 * Writes a blank only just before digit indexes 3, 6 and 9, so none leads or trails.
 */
#include "app/DeviceIdText.h"

namespace oxapplication {

std::string FormatDeviceId(std::uint32_t id) {
  const std::string digits = std::to_string(id);
  std::string text;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && i % 3 == 0) text.push_back(' ');
    text.push_back(digits[i]);
  }
  return text;
}

}  // namespace oxapplication
