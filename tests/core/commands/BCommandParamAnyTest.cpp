// Typed setting values in commands: a value parameter and an 8-byte descriptor.
#include <gtest/gtest.h>

#include "core/commands/BCommand.h"
#include "core/runtime/CException.h"
#include "core/runtime/SettingsValue.h"
#include "tests/core/commands/CommandTestSupport.h"

#include <vector>

namespace oxtest::b_command_param_any_test {

namespace {

using oxhelper::BCommand;
using commandtest::Bytes;
using commandtest::Param;
using commandtest::Tuple;

// Checks how BCommand stores a SettingsValue as two parameters, the value bytes under id 2 and a
// descriptor under id 5, and how it reads them back. Descriptor builds the eight descriptor bytes:
// four zeros, then the flags in little-endian order, so 0x44 gives 0 0 0 0 0x44 0 0 0. WithValue
// writes both parameters raw, which lets a test pair bytes with flags that do not fit them. On
// reading, the flags choose the kind and the value bytes are then judged against it.
Bytes Descriptor(std::uint32_t flags) {
  return {0, 0, 0, 0, static_cast<std::uint8_t>(flags), static_cast<std::uint8_t>(flags >> 8),
          static_cast<std::uint8_t>(flags >> 16), static_cast<std::uint8_t>(flags >> 24)};
}

BCommand WithValue(const Bytes& value, std::uint32_t flags) {
  BCommand c(1);
  c.AddParam(2, value.data(), value.size());
  const Bytes d = Descriptor(flags);
  c.AddParam(5, d.data(), d.size());
  return c;
}

TEST(BCommandParamAny, WrittenForms) {
  struct Case {
    SettingsValue value;
    Bytes param;
    std::uint32_t flags;
  };
  // Bit 0x40 marks a list and is combined with the bit of the element kind: 0x42 is 0x40 plus 0x02
  // for 32-bit integers. Outside the packed form, a list element has a four-byte length in front.
  // A lone string ends with a zero unit, while a string in a list relies on its length, so L"a"
  // takes four bytes alone and two after the length.
  const Case cases[] = {
      {std::int32_t{5}, {5, 0, 0, 0}, 0x02},
      {std::wstring(L"a"), {0x61, 0, 0, 0}, 0x08},
      {true, {1}, 0x10},
      {Tuple({0xAA, 0xBB}), {0xAA, 0xBB}, 0x20},
      {std::vector<std::int32_t>{1, 2}, {4, 0, 0, 0, 1, 0, 0, 0, 4, 0, 0, 0, 2, 0, 0, 0}, 0x42},
      {std::vector<std::wstring>{L"a"}, {2, 0, 0, 0, 0x61, 0}, 0x48},
      {std::vector<bool>{true, false}, {1, 0, 0, 0, 1, 1, 0, 0, 0, 0}, 0x50},
      {std::int64_t{-1}, Bytes(8, 0xFF), 0x04},
      {std::vector<oxhelper::ByteArrayTuple>{Tuple({7})}, {1, 0, 0, 0, 7}, 0x60},
      // The packed form: 8 bytes per value, no lengths.
      {std::vector<std::int64_t>{1, 2}, {1, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0}, 0x44},
      {1.0, {0, 0, 0, 0, 0, 0, 0xF0, 0x3F}, 0x01},
  };
  for (const auto& c : cases) {
    BCommand command(1);
    command.AddParamAny(2, c.value, 5);
    EXPECT_EQ(Param(command, 2), c.param) << "flags " << c.flags;
    EXPECT_EQ(Param(command, 5), Descriptor(c.flags)) << "flags " << c.flags;

    // Here found only has to be non-zero, because its unit depends on the kind.
    const auto [found, read] = command.GetParamAny(2, 5);
    EXPECT_TRUE(oxhelper::SettingsValueEquals(read, c.value)) << "flags " << c.flags;
    EXPECT_NE(found, 0u) << "flags " << c.flags;
  }
}

TEST(BCommandParamAny, FoundSizes) {
  BCommand c(1);
  c.AddParamAny(2, std::wstring(L"abc"), 5);
  EXPECT_EQ(c.GetParamAny(2, 5).first, 3u);  // characters
  // Reusing ids 2 and 5 replaces both parameters, so value and descriptor change together.
  c.AddParamAny(2, std::vector<std::int32_t>{1, 2, 3}, 5);
  EXPECT_EQ(c.GetParamAny(2, 5).first, 3u);  // elements
  c.AddParamAny(2, Tuple({1, 2, 3, 4, 5}), 5);
  const auto [found, value] = c.GetParamAny(2, 5);
  EXPECT_EQ(found, 5u);
  EXPECT_EQ(std::get<oxhelper::ByteArrayTuple>(value).second, c.GetParam(2).second);  // shares the buffer
}

TEST(BCommandParamAny, UndefinedAndEmptyLists) {
  BCommand c(1);
  c.AddParamAny(2, SettingsValue(), 5);
  EXPECT_TRUE(c.GetParams().empty());
  // An empty list writes its descriptor but no value, so the element kind survives. The found size
  // is 0 as for an undefined value; the type of the returned value tells the two apart.
  c.AddParamAny(2, std::vector<std::int64_t>{}, 5);
  EXPECT_FALSE(c.HasParam(2));
  EXPECT_EQ(Param(c, 5), Descriptor(0x44));
  const auto [found, value] = c.GetParamAny(2, 5);
  EXPECT_EQ(found, 0u);
  EXPECT_TRUE(oxhelper::SettingsValueEquals(value, std::vector<std::int64_t>{}));
}

TEST(BCommandParamAny, DescriptorDecides) {
  // 0x02 is tested before 0x08.
  const auto [found, value] = WithValue({5, 0, 0, 0}, 0x0A).GetParamAny(2, 5);
  // The 4 is the byte width of the integer, not a character count.
  EXPECT_EQ(found, 4u);
  EXPECT_TRUE(oxhelper::SettingsValueEquals(value, std::int32_t{5}));
  // A packed list of 12 bytes gives one value.
  const auto packed = WithValue({3, 0, 0, 0, 0, 0, 0, 0, 9, 9, 9, 9}, 0x44).GetParamAny(2, 5);
  // 12 / 8 gives one whole value; the four trailing bytes are ignored.
  EXPECT_EQ(packed.first, 1u);
  EXPECT_TRUE(oxhelper::SettingsValueEquals(packed.second, std::vector<std::int64_t>{3}));
  // A value of the wrong width reads as found 0 with a zero value of the kind.
  const auto narrow = WithValue({1, 2}, 0x04).GetParamAny(2, 5);
  EXPECT_EQ(narrow.first, 0u);
  EXPECT_TRUE(oxhelper::SettingsValueEquals(narrow.second, std::int64_t{0}));
  // No known bit, no descriptor, or a descriptor of the wrong size: undefined.
  for (const BCommand& c : {WithValue({1}, 0x80), BCommand(1)}) {
    const auto r = c.GetParamAny(2, 5);
    EXPECT_EQ(r.first, 0u);
    EXPECT_EQ(r.second.index(), SettingsValueIndex::Undefined);
  }
  BCommand shortDescriptor(1);
  // AddParamInt stores four bytes, so this is no eight-byte descriptor and its 2 is not taken as
  // flag 0x02.
  shortDescriptor.AddParamInt(5, 2);
  EXPECT_EQ(shortDescriptor.GetParamAny(2, 5).second.index(), SettingsValueIndex::Undefined);
}

TEST(BCommandParamAny, MalformedListsAndUnknownListTypesThrow) {
  struct Case {
    Bytes value;
    std::uint32_t flags;
    const char* text;
  };
  // Unlike a lone value of the wrong width, a damaged list throws. Three bytes cannot hold a
  // length, a bool element of length 2 is too wide, and a length of 0x7FFFFFFF exceeds the single
  // byte after it.
  const Case cases[] = {
      {{1, 2, 3}, 0x40, "AddParamAny F_Vector unknown type"},
      {{4, 0, 0}, 0x42, "ByteArrayHelper::ByteArrayTupleToVector(): length could not be read"},
      {{2, 0, 0, 0, 1, 1}, 0x50, "BCommand::DeserializeBool(): buffer size does not fit"},
      {{0xFF, 0xFF, 0xFF, 0x7F, 1}, 0x60,
       "ByteArrayHelper::ByteArrayTupleToVector(): length is larger than bytes left in buffer"},
  };
  for (const auto& c : cases) {
    try {
      WithValue(c.value, c.flags).GetParamAny(2, 5);
      // Non-fatal, so the remaining cases still run.
      ADD_FAILURE() << "no exception for flags " << c.flags;
    } catch (const oxhelper::CException& e) {
      EXPECT_STREQ(e.what(), c.text);
    }
  }
}

}  // namespace

}  // namespace oxtest::b_command_param_any_test
