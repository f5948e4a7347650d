/*
 * Compares, classifies and prints setting values by the alternative they hold. Equality and dump
 * text visit the variant and pick a branch at compile time, while the type flags come from a table
 * indexed by the alternative's position. A new or moved alternative therefore has to be matched in
 * the table, and in the branches if it needs its own treatment.
 */
#include "core/runtime/SettingsValue.h"

#include <cstring>
#include <sstream>
#include <type_traits>

namespace oxhelper {
namespace {

bool BytesEqual(const ByteArrayTuple& a, const ByteArrayTuple& b) {
  return ByteArrayView(a) == ByteArrayView(b) && a.first == b.first;
}

// Lets the dump recognise any remaining list type with a single branch.
template <typename T>
struct IsVector : std::false_type {};
template <typename T>
struct IsVector<std::vector<T>> : std::true_type {};

}  // namespace

bool SettingsValueEquals(const SettingsValue& a, const SettingsValue& b) {
  // Must come first: std::get below throws when b holds another alternative, so int32 5 and int64
  // 5 are unequal rather than an error.
  if (a.index() != b.index()) return false;
  return std::visit(
      [&b](const auto& left) -> bool {
        using T = std::decay_t<decltype(left)>;
        const T& right = std::get<T>(b);
        if constexpr (std::is_same_v<T, ByteArrayTuple>) {
          return BytesEqual(left, right);
        } else if constexpr (std::is_same_v<T, std::vector<ByteArrayTuple>>) {
          if (left.size() != right.size()) return false;
          for (std::size_t i = 0; i < left.size(); ++i) {
            if (!BytesEqual(left[i], right[i])) return false;
          }
          return true;
        } else {
          // For doubles this is the plain comparison: a NaN differs from itself, and 0.0 equals
          // -0.0.
          return left == right;
        }
      },
      a);
}

std::uint32_t SettingsValueTypeFlags(const SettingsValue& value) {
  static constexpr std::uint32_t kFlags[] = {
      0x00,  // undefined
      0x02,  // int32
      0x08,  // wide string
      0x10,  // bool
      0x20,  // byte array
      0x42,  // list of int32
      0x48,  // list of wide strings
      0x50,  // list of bools
      0x04,  // int64
      0x60,  // list of byte arrays
      0x44,  // list of int64
      0x01,  // double
  };
  // Catches a missing or surplus entry but not a wrong order. Index 10, the int64 list, must give
  // 0x44, which is 0x40 for a list plus 0x04 for int64.
  static_assert(std::size(kFlags) == std::variant_size_v<SettingsValue>);
  return kFlags[value.index()];
}

std::wstring SettingsValueDumpText(const SettingsValue& value) {
  std::wostringstream out;
  std::visit(
      [&out](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, EVariantUndefined>) {
        } else if constexpr (std::is_same_v<T, bool>) {
          out << (v ? L"1" : L"0");
        } else if constexpr (std::is_same_v<T, ByteArrayTuple>) {
          out << L"Length=" << v.first;
        } else if constexpr (std::is_same_v<T, std::vector<ByteArrayTuple>>) {
          // The byte array and bool lists have to be tested before the general list branch, which
          // would otherwise take them.
          for (const auto& e : v) out << L"\n\t\t\t\t Length=" << e.first;
        } else if constexpr (std::is_same_v<T, std::vector<bool>>) {
          for (bool e : v) out << L"\n\t\t\t\t " << (e ? L"1" : L"0");
        } else if constexpr (IsVector<T>::value) {
          // A list of 3 and 4 gives two indented lines; an empty list prints nothing, just like an
          // undefined value.
          for (const auto& e : v) out << L"\n\t\t\t\t " << e;
        } else {
          out << v;
        }
      },
      value);
  return out.str();
}

}  // namespace oxhelper
