/*
 * Checks maps from a permission to a value and their packed byte form. Combining and diffing are
 * opposites: applying the diff to the old map gives the new one. In changes, the value 3 removes
 * an entry instead of being stored. The packed form covers permissions 0 to 1023 with values 1 to
 * 3, and what lies outside is left out with a log line.
 */
#include "participants/RightsMap.h"

#include "core/runtime/Logging.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <vector>

namespace oxtest::rights_map_test {

namespace {

using oxhelper::ParticipantPermission;
using oxhelper::RightsMap;

ParticipantPermission P(std::int32_t p) { return static_cast<ParticipantPermission>(p); }

TEST(RightsMapTest, CombiningAppliesGrantsRevocationsAndResets) {
  const RightsMap base{{P(3), 1}};
  // 3 deletes permission 3 from the base, 2 is stored for permission 5, and 7 is no known value
  // and is ignored, so one entry remains.
  const RightsMap changes{{P(3), 3}, {P(5), 2}, {P(6), 7}};
  EXPECT_EQ(oxhelper::CombineRights(base, changes), (RightsMap{{P(5), 2}}));

  RightsMap applied{{P(1), 2}};
  oxhelper::ApplyRights(applied, {{P(1), 1}, {P(2), 2}});
  EXPECT_EQ(applied, (RightsMap{{P(1), 1}, {P(2), 2}}));

  oxhelper::SetPermissionValue(applied, P(9), 1);
  EXPECT_EQ(oxhelper::FindPermissionValue(applied, P(9)), 1);
  EXPECT_FALSE(oxhelper::FindPermissionValue(applied, P(8)).has_value());
}

TEST(RightsMapTest, DiffTurnsTheOldMapIntoTheNewOne) {
  const RightsMap oldMap{{P(0), 1}, {P(4), 2}, {P(7), 1}};
  const RightsMap newMap{{P(4), 1}, {P(9), 2}};
  const RightsMap diff = oxhelper::RightsDiff(newMap, oldMap);
  // Permissions 0 and 7 are missing from the new map and become 3, the removal; 4 and 9 carry
  // their new values.
  EXPECT_EQ(diff, (RightsMap{{P(0), 3}, {P(4), 1}, {P(7), 3}, {P(9), 2}}));
  EXPECT_EQ(oxhelper::CombineRights(oldMap, diff), newMap);
}

TEST(RightsMapTest, PackedFormHasFourCellsAByte) {
  struct Case {
    RightsMap map;
    std::vector<std::uint8_t> bytes;
  };
  // Permission p lies in byte p / 4, the first cell in the top two bits. Permission 5 with value 2
  // is thus 2 << 4 = 32 in byte 1, and 1023 ends up in the lowest bits of byte 255. The array
  // stops at the highest permission present.
  std::vector<std::uint8_t> last(256, 0);
  last[255] = 1;
  const Case cases[] = {
      {{{P(0), 1}, {P(5), 2}}, {64, 32}},
      {{{P(7), 3}}, {0, 3}},
      {{{P(3), 3}, {P(2), 2}, {P(1), 1}, {P(0), 3}}, {0xDB}},
      {{}, {}},
      {{{P(1023), 1}}, last},
  };
  for (const Case& c : cases) {
    const std::vector<std::uint8_t> bytes = oxhelper::SerializeRights(c.map);
    EXPECT_EQ(bytes, c.bytes);
    EXPECT_EQ(oxhelper::ParseRights(bytes.data(), bytes.size()), c.map);
  }
}

// Permissions the packed form cannot hold used to be written anyway: 2^31 - 1
// grew the array to 512 MiB, a negative permission wrote before it and a value
// outside 1 to 3 spilled into the neighbour's cell.
TEST(RightsMapTest, EntriesThePackedFormCannotHoldAreLeftOutWithOneLine) {
  oxhelper::SetLogLevel(0);
  LogCapture log;
  // Only permission 1 with value 1 fits, giving 1 << 4 = 0x10. The other six fail by number or by
  // value, and 1024 is the first number too high.
  const RightsMap map{{P(INT_MIN), 1}, {P(-1), 1}, {P(0), 4}, {P(1), 1}, {P(1024), 2}, {P(INT_MAX), 1}, {P(2), 0}};
  const std::vector<std::uint8_t> bytes = oxhelper::SerializeRights(map);
  EXPECT_EQ(bytes, std::vector<std::uint8_t>{0x10});
  std::size_t lines = 0;
  for (const auto& [level, text] : log.Lines()) {
    if (text.find(L"SerializeRights") != std::wstring::npos) {
      ++lines;
      EXPECT_EQ(level, 300);
      EXPECT_NE(text.find(L"6 entries"), std::wstring::npos) << text;
    }
  }
  EXPECT_EQ(lines, 1u);
}

// A huge array used to overflow the permission number 4 * i.
TEST(RightsMapTest, BytesPastThePackedFormAreNotRead) {
  oxhelper::SetLogLevel(0);
  LogCapture log;
  // Only the first 256 bytes count, which at four cells each gives 1024 entries, the last being
  // 1023.
  std::vector<std::uint8_t> bytes(100000, 0xFF);
  const RightsMap map = oxhelper::ParseRights(bytes.data(), bytes.size());
  ASSERT_EQ(map.size(), 1024u);
  EXPECT_EQ(map.rbegin()->first, 1023);
  EXPECT_TRUE(log.Contains(L"ParseRights", 300));
  EXPECT_TRUE(oxhelper::ParseRights(nullptr, 0).empty());
}

}  // namespace

}  // namespace oxtest::rights_map_test
