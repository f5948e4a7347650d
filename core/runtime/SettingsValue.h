#pragma once
// The value of a setting, and of a typed command parameter: a variant of twelve
// alternatives whose order is fixed (code switches on the index).
//
// Note on equality: the variant's own operator== compares byte arrays by buffer
// identity. Settings compare values with oxhelper::SettingsValueEquals, which
// compares the bytes.

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "core/runtime/ByteArrayTuple.h"

// Alternative 0: no value.
struct EVariantUndefined {
  friend constexpr bool operator==(const EVariantUndefined&, const EVariantUndefined&) { return true; }
};

using SettingsValue = std::variant<EVariantUndefined,                      // 0
                                   std::int32_t,                           // 1
                                   std::wstring,                           // 2
                                   bool,                                   // 3
                                   oxhelper::ByteArrayTuple,               // 4
                                   std::vector<std::int32_t>,              // 5
                                   std::vector<std::wstring>,              // 6
                                   std::vector<bool>,                      // 7
                                   std::int64_t,                           // 8
                                   std::vector<oxhelper::ByteArrayTuple>,  // 9
                                   std::vector<std::int64_t>,              // 10
                                   double>;                                // 11

// Indices of the alternatives.
namespace SettingsValueIndex {
constexpr std::size_t Undefined = 0;
constexpr std::size_t Int = 1;
constexpr std::size_t String = 2;
constexpr std::size_t Bool = 3;
constexpr std::size_t ByteArray = 4;
constexpr std::size_t IntVector = 5;
constexpr std::size_t StringVector = 6;
constexpr std::size_t BoolVector = 7;
constexpr std::size_t Int64 = 8;
constexpr std::size_t ByteArrayVector = 9;
constexpr std::size_t Int64Vector = 10;
constexpr std::size_t Double = 11;
}  // namespace SettingsValueIndex

namespace oxhelper {

// True when the value holds an alternative other than EVariantUndefined.
inline bool IsDefined(const SettingsValue& value) { return value.index() != SettingsValueIndex::Undefined; }

// Same alternative and equal contents; byte arrays (also inside lists) are equal
// when their lengths and bytes are equal, whatever buffers hold them.
bool SettingsValueEquals(const SettingsValue& a, const SettingsValue& b);

// The type bits of the held alternative, as in the type descriptor of a command
// and the type code of a property: 0x01 double, 0x02 int32, 0x04 int64,
// 0x08 wide string, 0x10 bool, 0x20 byte array, plus 0x40 for a list. 0 for
// EVariantUndefined.
std::uint32_t SettingsValueTypeFlags(const SettingsValue& value);

// The text of a value as the settings dumps write it: integers in decimal,
// strings as they are, bools as "1" or "0", a byte array as "Length=" and its
// length, each list element as "\n\t\t\t\t " and the element (byte arrays as
// "Length=" and the length), a double in the stream's default form, nothing for
// EVariantUndefined.
std::wstring SettingsValueDumpText(const SettingsValue& value);

}  // namespace oxhelper
