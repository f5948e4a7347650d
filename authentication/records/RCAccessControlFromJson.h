#pragma once
// Reads an access-control profile from the JSON text of a management policy
// ("AccessControlIncoming", "AccessControlOutgoing"): "AccessType" chooses a
// preset, and for a custom profile the keys beginning with "Allow" and
// "DisableRemoteInput" set the items.
//
// Every value must be a JSON integer in the signed 32-bit range; any other
// value (text, fraction, exponent, boolean, null, array, object, out of range)
// counts as absent for an item. A present "AccessType" that is not such an
// integer is treated like an unknown type: the profile becomes the all-denied
// preset 10, so that a policy the device cannot read never opens it.

#include "authentication/records/RCAccessControl.h"

#include <json/value.h>

#include <cstdint>
#include <string>

namespace oxclientbase {

// True exactly when the root is an object with a member "AccessType" (whatever
// its value). Updates the profile in place:
//   AccessType 0, 1, 2   -> the preset of that type (flag cleared)
//   AccessType 3         -> only the type becomes Custom; items and flag stay
//   anything else        -> the preset of type 10 (DenyAccess)
// When the profile is then Custom (also when it was on entry and there is no
// "AccessType"), the item keys that hold an accepted value are applied.
// A text that does not parse, or whose root is not an object, reads as a text
// without "AccessType": false, profile unchanged. Never throws a JSON error.
bool RCAccessControlFromJson(const std::wstring& text, RCAccessControl& profile);

// The same reader under the name the settings converters use.
inline bool ParseRCAccessControlJson(const std::wstring& text, RCAccessControl& profile) {
  return RCAccessControlFromJson(text, profile);
}

// True with `out` set when `root` is an object whose member `key` is a JSON
// integer in the signed 32-bit range; false with `out` untouched otherwise.
bool ReadJsonIntMember(const std::string& key, const Json::Value& root, std::int32_t& out);

}  // namespace oxclientbase
