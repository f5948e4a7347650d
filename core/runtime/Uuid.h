#pragma once
// UUIDs of the core: random version-4 UUIDs and their text forms.
#include <boost/uuid/uuid.hpp>

#include <string>
#include <string_view>

namespace oxhelper {

// Text formats: braced (38 characters), the 32 digits alone, or the
// 36-character form with dashes (any other value).
enum UuidFormat { kUuidFormatBraces = 0, kUuidFormatDigitsOnly = 1, kUuidFormatDashes = 2 };

boost::uuids::uuid GenerateUuid();
std::wstring GenerateUuidString(int format);
// Lowercase hexadecimal digits in the given format.
std::wstring UuidToString(const boost::uuids::uuid& uuid, int format);
// The UUID the text spells (digits of either case, with the four dashes or
// none, optionally in braces); the nil UUID for an empty or malformed text.
boost::uuids::uuid StringToUuid(std::wstring_view text);
boost::uuids::uuid StringToUuid(std::string_view text);

}  // namespace oxhelper
