#pragma once
// Rights maps: meeting permissions with a value each, 1 granted, 2 revoked,
// 3 reset (a change of value 3 removes the permission's entry). A map is a
// plain value; it is not locked.
//
// Packed form: 2-bit cells, four permissions a byte, the lowest permission of
// a byte in its two most significant bits (permission p in byte p / 4 at bit
// position 6 - 2 * (p mod 4)); as many bytes as the highest permission needs,
// absent permissions 0. The packed form holds the permissions 0 to 1023 (256
// bytes) and the values 1 to 3.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace oxhelper {

// A meeting permission by number (the meeting generation uses 0 to 13).
enum ParticipantPermission : std::int32_t {};

enum PermissionValue : std::int32_t {
  Permission_Granted = 1,
  Permission_Revoked = 2,
  Permission_Reset = 3,
};

using RightsMap = std::map<ParticipantPermission, std::int32_t>;

inline constexpr std::int32_t kMaxPackedPermission = 1023;
inline constexpr std::size_t kMaxPackedRightsBytes = (kMaxPackedPermission + 1) / 4;

// The base with the changes applied in permission order: 3 removes the
// permission, 1 and 2 set it, any other value is ignored.
RightsMap CombineRights(const RightsMap& base, const RightsMap& changes);
// Replaces the map by CombineRights(map, changes).
void ApplyRights(RightsMap& map, const RightsMap& changes);
// The new map plus 3 for every permission that only the old map holds, so that
// CombineRights(old, RightsDiff(new, old)) gives the new map.
RightsMap RightsDiff(const RightsMap& newMap, const RightsMap& oldMap);
void SetPermissionValue(RightsMap& map, ParticipantPermission permission, std::int32_t value);
std::optional<std::int32_t> FindPermissionValue(const RightsMap& map, ParticipantPermission permission);

// The packed form. Entries that it cannot hold (a permission outside 0 to
// 1023, a value outside 1 to 3) are left out, with one level-300 line.
std::vector<std::uint8_t> SerializeRights(const RightsMap& map);
// Every non-zero cell as an entry. Bytes past the 256th are not read, with
// one level-300 line.
RightsMap ParseRights(const std::uint8_t* bytes, std::size_t size);

}  // namespace oxhelper
