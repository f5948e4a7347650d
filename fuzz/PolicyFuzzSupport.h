#pragma once
// The input of the targets that convert one policy value into settings.
#include "core/runtime/SettingsValue.h"
#include "core/runtime/StringConversion.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

namespace oxfuzz {

struct PolicyValue {
  std::wstring name;
  bool enforce = false;
  SettingsValue value;
};

// Byte 0 picks the policy name from `names` (bit 7 the enforce flag), byte 1
// the value's kind (even: the rest as UTF-8 text, the JSON documents' form;
// odd: the first four bytes of the rest as an int), the rest the value. None
// for an input shorter than the two leading bytes.
template <std::size_t N>
std::optional<PolicyValue> ReadPolicyValue(const std::uint8_t* data, std::size_t size,
                                           const wchar_t* const (&names)[N]) {
  if (size < 2) return std::nullopt;
  PolicyValue policy;
  policy.name = names[(data[0] & 0x7f) % N];
  policy.enforce = (data[0] & 0x80) != 0;
  if ((data[1] & 1) == 0) {
    policy.value = oxhelper::Utf82WString(std::string(reinterpret_cast<const char*>(data + 2), size - 2), true);
  } else {
    std::int32_t number = 0;
    std::memcpy(&number, data + 2, std::min<std::size_t>(size - 2, sizeof number));
    policy.value = number;
  }
  return policy;
}

}  // namespace oxfuzz
