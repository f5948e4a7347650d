/*
 * Pins down the layout and the equality of the settings variant. The first test fixes the index
 * and type flags of each alternative, so reordering the variant would fail here. The second checks
 * that values are equal only when both the alternative and the contents match.
 */
#include <gtest/gtest.h>

#include "core/runtime/SettingsValue.h"

namespace oxtest::settings_value_test {

namespace {

using oxhelper::MakeByteArrayTuple;

TEST(SettingsValue, AlternativesKeepTheirIndicesAndTypeFlags) {
  struct Case {
    SettingsValue value;
    std::size_t index;
    std::uint32_t flags;
  };
  // A list carries the flag of its element type plus 0x40: int32 is 0x02 and its list 0x42, bytes
  // are 0x20 and their list 0x60. Two of the lists are empty, which shows that the flags come from
  // the alternative held and not from its contents.
  const std::vector<Case> cases = {
      {SettingsValue{}, 0, 0x00},
      {std::int32_t{1}, 1, 0x02},
      {std::wstring(L"s"), 2, 0x08},
      {true, 3, 0x10},
      {MakeByteArrayTuple("ab"), 4, 0x20},
      {std::vector<std::int32_t>{1}, 5, 0x42},
      {std::vector<std::wstring>{L"a"}, 6, 0x48},
      {std::vector<bool>{true}, 7, 0x50},
      {std::int64_t{1}, 8, 0x04},
      {std::vector<oxhelper::ByteArrayTuple>{}, 9, 0x60},
      {std::vector<std::int64_t>{}, 10, 0x44},
      {2.5, 11, 0x01},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.value.index(), c.index);
    EXPECT_EQ(oxhelper::SettingsValueTypeFlags(c.value), c.flags) << c.index;
    // Only index 0 counts as undefined; an empty list is still a defined value.
    EXPECT_EQ(oxhelper::IsDefined(c.value), c.index != 0);
  }
}

TEST(SettingsValue, EqualityComparesBytesNotBuffers) {
  // Separate calls build a and b, so their equality has to come from the three bytes.
  const SettingsValue a = MakeByteArrayTuple("abc");
  const SettingsValue b = MakeByteArrayTuple("abc");
  EXPECT_TRUE(oxhelper::SettingsValueEquals(a, b));
  EXPECT_FALSE(oxhelper::SettingsValueEquals(a, SettingsValue(MakeByteArrayTuple("abd"))));
  // A shared prefix is not enough: the lengths, 3 and 2, must match too.
  EXPECT_FALSE(oxhelper::SettingsValueEquals(a, SettingsValue(MakeByteArrayTuple("ab"))));
  EXPECT_TRUE(oxhelper::SettingsValueEquals(SettingsValue(oxhelper::ByteArrayTuple{}),
                                            SettingsValue(MakeByteArrayTuple(""))));

  using Arrays = std::vector<oxhelper::ByteArrayTuple>;
  // Lists of byte arrays follow the same rule element by element, and one element against none is
  // unequal.
  EXPECT_TRUE(oxhelper::SettingsValueEquals(SettingsValue(Arrays{MakeByteArrayTuple("x")}),
                                            SettingsValue(Arrays{MakeByteArrayTuple("x")})));
  EXPECT_FALSE(oxhelper::SettingsValueEquals(SettingsValue(Arrays{MakeByteArrayTuple("x")}), SettingsValue(Arrays{})));

  // Same contents in different alternatives are different values.
  EXPECT_FALSE(oxhelper::SettingsValueEquals(SettingsValue(std::int32_t{1}), SettingsValue(std::int64_t{1})));
  EXPECT_FALSE(oxhelper::SettingsValueEquals(SettingsValue(std::int32_t{1}), SettingsValue(true)));
  // Two undefined values are equal to each other.
  EXPECT_TRUE(oxhelper::SettingsValueEquals(SettingsValue{}, SettingsValue{}));
  EXPECT_TRUE(oxhelper::SettingsValueEquals(SettingsValue(std::vector<bool>{true, false}),
                                            SettingsValue(std::vector<bool>{true, false})));
}

}  // namespace

}  // namespace oxtest::settings_value_test
