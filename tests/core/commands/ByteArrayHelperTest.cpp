// Lists in one parameter: the element list form, its splitter and decoders,
// and the list accessors of the command.
#include <gtest/gtest.h>

#include "core/commands/BCommand.h"
#include "core/commands/ByteArrayHelper.h"
#include "core/runtime/CException.h"
#include "support/LogCapture.h"
#include "tests/core/commands/CommandTestSupport.h"

#include <functional>
#include <string>
#include <vector>

namespace oxtest::byte_array_helper_test {

namespace {

using oxhelper::BCommand;
using oxhelper::ByteArrayHelper;
using oxhelper::ByteArrayTuple;
using commandtest::Bytes;
using commandtest::Param;
using commandtest::ThrownText;
using commandtest::Tuple;

// Stores the bytes under id 9 exactly as given, with no list encoding added, so a test can hand
// the getters a list that the writers would not produce. The readers in the malformed-list test
// ask for the same id.
BCommand WithParam(const Bytes& bytes) {
  BCommand c(1);
  c.AddParam(9, bytes.data(), bytes.size());
  return c;
}

TEST(ByteArrayHelper, WrittenForms) {
  BCommand c(1);
  // Each element is a 4-byte length, least significant byte first, followed by the element's
  // bytes. Two ints therefore take 2 * (4 + 4) = 16 bytes, and no element count is stored in
  // front.
  c.AddParamVectorOfInt(1, {1, 2});
  EXPECT_EQ(Param(c, 1), (Bytes{4, 0, 0, 0, 1, 0, 0, 0, 4, 0, 0, 0, 2, 0, 0, 0}));
  // The length counts bytes, not characters: one character written as a 2-byte unit gives 2.
  c.AddParamVectorOfString(2, {L"a"});
  EXPECT_EQ(Param(c, 2), (Bytes{2, 0, 0, 0, 0x61, 0}));  // no terminator
  c.AddParamVectorOfINT64(3, {-2});
  EXPECT_EQ(Param(c, 3), (Bytes{8, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
  // An element of size 0 with a null pointer still writes its length, so it keeps its place in the
  // list: 4 + 2 bytes for the first element and 4 for the second, 10 in all.
  c.AddParamVectorOfByteArray(4, {Tuple({0xAB, 0xCD}), ByteArrayTuple(0, nullptr)});
  EXPECT_EQ(Param(c, 4), (Bytes{2, 0, 0, 0, 0xAB, 0xCD, 0, 0, 0, 0}));

  // Empty lists write no parameter; reading a missing one is quiet.
  BCommand empty(1);
  empty.AddParamVectorOfInt(1, {});
  empty.AddParamVectorOfString(2, {});
  empty.AddParamVectorOfINT64(3, {});
  empty.AddParamVectorOfByteArray(4, {});
  EXPECT_TRUE(empty.GetParams().empty());
  // The capture has to exist before the read, otherwise a line logged by the getter would be
  // missed and the last check would prove nothing.
  oxtest::LogCapture log;
  const auto [used, list] = empty.GetParamVectorOfInt(1);
  EXPECT_EQ(used, 0u);
  EXPECT_TRUE(list.empty());
  EXPECT_TRUE(log.Lines().empty());
}

TEST(ByteArrayHelper, ListsReadBack) {
  BCommand c(1);
  const std::vector<std::int32_t> ints = {0, -1, 0x7FFFFFFF};
  // The empty string becomes an element of length 0 and must not vanish from the list. U+1F600
  // lies above 0xFFFF, so it doesn't fit one 2-byte unit and checks that the conversion loses
  // nothing either way.
  const std::vector<std::wstring> strings = {L"", L"x", L"\u00fc\U0001F600"};
  const std::vector<std::int64_t> longs = {INT64_MIN, 0, 1};
  c.AddParamVectorOfInt(1, ints);
  c.AddParamVectorOfString(2, strings);
  c.AddParamVectorOfINT64(3, longs);
  c.AddParamVectorOfByteArray(4, {Tuple({1, 2, 3}), Tuple({})});
  // The first half of the result is the number of bytes used, which for a well-formed list is the
  // size of the whole parameter.
  EXPECT_EQ(c.GetParamVectorOfInt(1), std::make_pair(c.GetParam(1).first, ints));
  EXPECT_EQ(c.GetParamVectorOfString(2), std::make_pair(c.GetParam(2).first, strings));
  EXPECT_EQ(c.GetParamVectorOfINT64(3), std::make_pair(c.GetParam(3).first, longs));
  const auto [used, arrays] = c.GetParamVectorOfByteArray(4);
  EXPECT_EQ(used, c.GetParam(4).first);
  ASSERT_EQ(arrays.size(), 2u);
  EXPECT_EQ(oxhelper::ByteArrayView(arrays[0]), std::string_view("\1\2\3", 3));
  EXPECT_NE(arrays[0].second, c.GetParam(4).second);  // a copy, not the parameter's buffer
  EXPECT_EQ(arrays[1].first, 0u);
}

// Malformed lists: each getter logs its own caught-exception line and reads an empty list.
TEST(ByteArrayHelper, MalformedListsAreLoggedAndReadEmpty) {
  struct Case {
    const char* name;
    Bytes bytes;
    std::function<std::size_t(const BCommand&)> read;  // list size, with used == 0 checked inside
    const wchar_t* line;
  };
  auto ints = [](const BCommand& c) {
    const auto r = c.GetParamVectorOfInt(9);
    EXPECT_EQ(r.first, 0u);
    return r.second.size();
  };
  auto longs = [](const BCommand& c) {
    const auto r = c.GetParamVectorOfINT64(9);
    EXPECT_EQ(r.first, 0u);
    return r.second.size();
  };
  auto strings = [](const BCommand& c) {
    const auto r = c.GetParamVectorOfString(9);
    EXPECT_EQ(r.first, 0u);
    return r.second.size();
  };
  auto arrays = [](const BCommand& c) {
    const auto r = c.GetParamVectorOfByteArray(9);
    EXPECT_EQ(r.first, 0u);
    return r.second.size();
  };
  // The third byte count is one short of a length field. Length 9 meets only 2 remaining bytes. In
  // the last case the first element (length 1, byte 7) is good and the second announces 0xFFFFFFFF
  // with nothing left, a value that would wrap around in a 32-bit position sum; the good element
  // is dropped too, because the result must be empty.
  const Case cases[] = {
      {"3 bytes", {4, 0, 0}, ints,
       L"BCommand::GetParamVectorOfInt(): Caught exception: ByteArrayHelper::ByteArrayTupleToVector(): length could "
       L"not be read"},
      {"element of 2 bytes", {2, 0, 0, 0, 1, 2}, ints,
       L"BCommand::GetParamVectorOfInt(): Caught exception: DeserializeInteger(): buffer size does not fit"},
      {"element of 4 bytes as int64", {4, 0, 0, 0, 1, 2, 3, 4}, longs,
       L"BCommand::GetParamVectorOfINT64(): Caught exception: BCommand::DeserializeInteger64(): buffer size does not "
       L"fit"},
      {"length past the end", {9, 0, 0, 0, 0x61, 0}, strings,
       L"BCommand::GetParamVectorOfString(): Caught exception: ByteArrayHelper::ByteArrayTupleToVector(): length is "
       L"larger than bytes left in buffer"},
      {"length 0xFFFFFFFF", {1, 0, 0, 0, 7, 0xFF, 0xFF, 0xFF, 0xFF}, arrays,
       L"BCommand::GetParamVectorOfByteArray(): Caught exception: ByteArrayHelper::ByteArrayTupleToVector(): length "
       L"is larger than bytes left in buffer"},
  };
  for (const auto& c : cases) {
    oxtest::LogCapture log;
    EXPECT_EQ(c.read(WithParam(c.bytes)), 0u) << c.name;
    EXPECT_TRUE(log.Contains(c.line, 400)) << c.name;
  }
}

TEST(ByteArrayHelper, SplitterReportsBytesUsedAndDecoderErrors) {
  // Unlike the getters of BCommand, the splitter doesn't catch: a decoder's exception reaches the
  // caller. The two elements take 5 bytes each, hence 10 used, and the byte 7 reads as true
  // because it is not zero.
  const auto [used, bools] = ByteArrayHelper::ByteArrayTupleToVector<bool>(Tuple({1, 0, 0, 0, 0, 1, 0, 0, 0, 7}),
                                                                           &ByteArrayHelper::DeserializeBool);
  EXPECT_EQ(used, 10u);
  EXPECT_EQ(bools, (std::vector<bool>{false, true}));
  // The announced 2 bytes are present, so the splitter accepts the element and it is the decoder,
  // which wants a single byte, that refuses it.
  EXPECT_EQ(ThrownText([] {
              ByteArrayHelper::ByteArrayTupleToVector<bool>(Tuple({2, 0, 0, 0, 0, 1}),
                                                            &ByteArrayHelper::DeserializeBool);
            }),
            "BCommand::DeserializeBool(): buffer size does not fit");
  // Commands as elements: a short wire form throws the parser's text.
  EXPECT_EQ(ThrownText([] {
              ByteArrayHelper::ByteArrayTupleToVector<BCommand>(Tuple({1, 0, 0, 0, 7}),
                                                                &ByteArrayHelper::DeserializeCommand);
            }),
            "not enough data");
  // Two bytes are enough for a command without parameters: 7, 0 is the type, least significant
  // byte first.
  const auto commands = ByteArrayHelper::ByteArrayTupleToVector<BCommand>(Tuple({2, 0, 0, 0, 7, 0}),
                                                                          &ByteArrayHelper::DeserializeCommand);
  ASSERT_EQ(commands.second.size(), 1u);
  EXPECT_EQ(commands.second[0].GetCommandType(), 7);
  // An odd string element keeps its complete units.
  EXPECT_EQ(ByteArrayHelper::DeserializeWString(reinterpret_cast<const std::uint8_t*>("a\0b"), 3), L"a");
}

TEST(ByteArrayHelper, PackedInt64ListIgnoresATrailingPartialValue) {
  // The packed form has no length fields, only 8-byte values one after the other. Twelve bytes
  // hold one value and 4 left over, which are ignored instead of throwing.
  const Bytes twelve = {1, 0, 0, 0, 0, 0, 0, 0, 9, 9, 9, 9};
  EXPECT_EQ(ByteArrayHelper::PackedToInt64Vector(Tuple(twelve)), (std::vector<std::int64_t>{1}));
  // Two values pack into 2 * 8 = 16 bytes; the element list form would need 24.
  const auto packed = ByteArrayHelper::Int64VectorToPacked({1, -1});
  EXPECT_EQ(packed.first, 16u);
  EXPECT_EQ(ByteArrayHelper::PackedToInt64Vector(packed), (std::vector<std::int64_t>{1, -1}));
}

}  // namespace

}  // namespace oxtest::byte_array_helper_test
