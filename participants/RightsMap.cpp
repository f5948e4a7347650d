/*
 * Merges, compares and packs rights maps. RightsDiff produces the changes that CombineRights
 * consumes, and SerializeRights and ParseRights use the same cell layout, so each pair must be
 * changed together.
 */
#include "participants/RightsMap.h"

#include "core/runtime/Logging.h"

#include <boost/format.hpp>

namespace oxhelper {

RightsMap CombineRights(const RightsMap& base, const RightsMap& changes) {
  RightsMap result = base;
  for (const auto& [permission, value] : changes) {
    switch (value) {
      case Permission_Reset:
        result.erase(permission);
        break;
      case Permission_Granted:
      case Permission_Revoked:
        result[permission] = value;
        break;
      default:
        break;
    }
  }
  return result;
}

// The result is built in full before the assignment, so `map` and `changes` may be the same
// object.
void ApplyRights(RightsMap& map, const RightsMap& changes) { map = CombineRights(map, changes); }

RightsMap RightsDiff(const RightsMap& newMap, const RightsMap& oldMap) {
  RightsMap diff = newMap;
  for (const auto& entry : oldMap) {
    // A missing permission must be sent as an explicit 3; left out of the changes, it would keep
    // its old value in CombineRights.
    if (newMap.find(entry.first) == newMap.end()) diff[entry.first] = Permission_Reset;
  }
  return diff;
}

void SetPermissionValue(RightsMap& map, ParticipantPermission permission, std::int32_t value) {
  map[permission] = value;
}

std::optional<std::int32_t> FindPermissionValue(const RightsMap& map, ParticipantPermission permission) {
  const auto found = map.find(permission);
  if (found == map.end()) return std::nullopt;
  return found->second;
}

std::vector<std::uint8_t> SerializeRights(const RightsMap& map) {
  std::vector<std::uint8_t> bytes;
  std::size_t skipped = 0;
  for (const auto& [permission, value] : map) {
    // Checked before the index is computed: a negative permission would become a huge std::size_t,
    // and a value above 3 would spill into the neighbouring cell.
    if (permission < 0 || permission > kMaxPackedPermission || value < 1 || value > 3) {
      ++skipped;
      continue;
    }
    const auto index = static_cast<std::size_t>(permission) / 4;
    // Grows only as far as needed, with skipped permissions left at 0.
    if (bytes.size() <= index) bytes.resize(index + 1, 0);
    const int shift = 6 - 2 * (permission % 4);
    // Permission 5 with value 2 gives index 1 and shift 4, so byte 1 becomes 0x20.
    bytes[index] = static_cast<std::uint8_t>((bytes[index] & ~(3 << shift)) | (value << shift));
  }
  if (skipped != 0) {
    LogFormatted(boost::wformat(L"SerializeRights(): %1% entries left out (permission outside 0-%2% or value "
                                L"outside 1-3)") %
                     skipped % kMaxPackedPermission,
                 300);
  }
  return bytes;
}

RightsMap ParseRights(const std::uint8_t* bytes, std::size_t size) {
  RightsMap map;
  if (bytes == nullptr) return map;
  if (size > kMaxPackedRightsBytes) {
    LogFormatted(boost::wformat(L"ParseRights(): %1% bytes, those past the first %2% are not read") % size %
                     kMaxPackedRightsBytes,
                 300);
    size = kMaxPackedRightsBytes;
  }
  for (std::size_t i = 0; i < size; ++i) {
    for (int cell = 0; cell < 4; ++cell) {
      // Byte 1 holding 0x20 yields 2 at cell 1, which is permission 4 * 1 + 1 = 5; zero cells mean
      // no entry.
      const int value = (bytes[i] >> (6 - 2 * cell)) & 3;
      if (value != 0) map[static_cast<ParticipantPermission>(4 * i + cell)] = value;
    }
  }
  return map;
}

}  // namespace oxhelper
