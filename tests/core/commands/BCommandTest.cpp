// The command object: constructors, copies, equality, parameters and their typed forms.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/commands/BCommand.h"
#include "core/runtime/CException.h"
#include "core/runtime/Logging.h"
#include "support/LogCapture.h"

#include <cstring>
#include <string>
#include <vector>

namespace oxtest::b_command_test {

namespace {

using oxhelper::BCommand;
namespace Param = oxhelper::BCommandParam;

// Exercises BCommand as a typed map from one-byte ids to byte buffers, together with its header
// fields and its attached command. The tests write through the typed setters and look at the
// result twice: as raw bytes through this helper, which fixes the wire layout, and through the
// typed getters. Those getters return a pair of found size and value, where size 0 stands for a
// parameter that is absent, empty or of the wrong width. Further tests pin down what copying,
// moving and assigning carry over, and which buffers are shared rather than copied.
std::vector<std::uint8_t> Bytes(const BCommand& command, std::uint8_t id) {
  const auto [length, buffer] = command.GetParam(id);
  if (!buffer) return {};
  return {buffer.get(), buffer.get() + length};
}

TEST(BCommand, ReplyConstructorsWriteTheAnsweredCommandId) {
  auto answered = std::make_shared<BCommand>(3);
  answered->AddParamInt(Param::CommandId, 4711);

  // The id stored as CommandId in the answered command reappears as AnsweredCommandId in the
  // reply. The 4 in the expected pair is the byte width found.
  const BCommand viaPointer(9, 4, answered);
  EXPECT_EQ(viaPointer.GetCommandType(), 9);
  EXPECT_EQ(viaPointer.GetCommandClass(), 4);
  EXPECT_EQ(viaPointer.GetParamInt(Param::AnsweredCommandId), std::make_pair(4u, 4711));

  // An empty pointer writes no 250, class 0 no 254.
  const BCommand noAnswer(9, 0, std::shared_ptr<const BCommand>());
  EXPECT_FALSE(noAnswer.HasParam(Param::AnsweredCommandId));
  EXPECT_FALSE(noAnswer.HasParam(Param::CommandClass));
  EXPECT_TRUE(noAnswer.GetParams().empty());

  // The reference form always writes 250, 0 when the answered command has no usable id.
  BCommand withoutId(3);
  withoutId.AddParamInt16(Param::CommandId, 5);  // wrong width counts as missing
  const BCommand viaReference(9, 4, withoutId);
  EXPECT_EQ(viaReference.GetParamInt(Param::AnsweredCommandId), std::make_pair(4u, 0));
  // The pointer is set here, so 250 is written with 0, just as in the reference form; only a null
  // pointer leaves it out.
  const BCommand viaEmptyPointerToIdless(9, 4, std::make_shared<const BCommand>(withoutId));
  EXPECT_EQ(viaEmptyPointerToIdless.GetParamInt(Param::AnsweredCommandId), std::make_pair(4u, 0));
}

TEST(BCommand, StreamConstructorsSetClassFourAndTheHeader) {
  // The constructor is chosen by the argument's type: a stream type, a participant or a 32-bit
  // stream id. Only the last one stores a StreamId parameter and leaves the stream type at 0.
  const BCommand onStreamType(20, oxhelper::StreamType_Chat);
  EXPECT_EQ(onStreamType.GetCommandClass(), 4);
  EXPECT_EQ(onStreamType.GetStreamType(), 5u);
  EXPECT_FALSE(onStreamType.HasParam(Param::StreamId));

  const oxhelper::ParticipantIdentifier target(77, 123456);
  const BCommand toParticipant(21, target);
  EXPECT_EQ(toParticipant.GetCommandClass(), 4);
  EXPECT_EQ(toParticipant.GetStreamType(), 1u);
  EXPECT_EQ(toParticipant.GetTargetParticipant(), target);

  const BCommand onStreamId(22, std::int32_t{-8});
  EXPECT_EQ(onStreamId.GetCommandClass(), 4);
  EXPECT_EQ(onStreamId.GetStreamId(), -8);
  EXPECT_EQ(onStreamId.GetStreamType(), 0u);
}

// Gives each test a fresh source with parameters, header fields and an attached command, so that
// one object shows what a copy, move or assignment takes along.
class BCommandCopyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    source.AddParamInt(1, 42);
    source.AddParamStringA(2, "abc");
    source.SetStreamType(6);
    source.SetFlags(3);
    source.SetCompressionType(2);
    source.SetBucketId(9);
    source.SetTargetParticipant({1, 2});
    source.SetAttachedCommand(BCommand(99));
  }
  // Equality passes over header fields such as stream type and flags, so they need checks of their
  // own. The expected values are literals rather than reads from source, which keeps the check
  // usable after source has been moved from.
  static void ExpectHeaderOfSource(const BCommand& c) {
    EXPECT_EQ(c.GetStreamType(), 6u);
    EXPECT_EQ(c.GetFlags(), 3);
    EXPECT_EQ(c.GetCompressionType(), 2);
    EXPECT_EQ(c.GetBucketId(), std::optional<std::int32_t>(9));
    EXPECT_EQ(c.GetTargetParticipant(), oxhelper::ParticipantIdentifier(1, 2));
  }
  BCommand source{7};
};

TEST_F(BCommandCopyTest, CopyConstructionSharesBuffersButNotTheAttachedCommand) {
  const BCommand copy(source);
  EXPECT_EQ(copy, source);
  ExpectHeaderOfSource(copy);
  // The attached command stays behind on a copy, and equality above holds without it.
  EXPECT_EQ(copy.GetAttachedCommand(), nullptr);
  EXPECT_EQ(copy.GetParam(2).second, source.GetParam(2).second);  // the same buffer
}

TEST_F(BCommandCopyTest, MoveConstructionEmptiesTheSourceAndLeavesItTheAttachedCommand) {
  // Taken before the move, because afterwards source has no parameters left to compare with.
  const BCommand expected(source);
  BCommand moved(std::move(source));
  EXPECT_EQ(moved, expected);
  ExpectHeaderOfSource(moved);
  EXPECT_EQ(moved.GetAttachedCommand(), nullptr);
  // The moved-from command goes back to type 0 without parameters, yet still owns attached command
  // 99, since a move does not transfer it.
  EXPECT_EQ(source.GetCommandType(), 0);  // NOLINT(bugprone-use-after-move)
  EXPECT_TRUE(source.GetParams().empty());
  ASSERT_NE(source.GetAttachedCommand(), nullptr);
  EXPECT_EQ(source.GetAttachedCommand()->GetCommandType(), 99);
}

TEST_F(BCommandCopyTest, AssignmentReplacesParametersAndKeepsTheDestinationsAttachedCommand) {
  BCommand destination(5);
  // Id 200 does not exist in source. It must be gone after the assignment, which shows that the
  // parameters are replaced and not merged.
  destination.AddParamInt(200, 1);
  destination.SetAttachedCommand(BCommand(55));

  destination = source;
  EXPECT_EQ(destination, source);
  EXPECT_FALSE(destination.HasParam(200));
  ExpectHeaderOfSource(destination);
  EXPECT_EQ(destination.GetAttachedCommand()->GetCommandType(), 55);

  BCommand moveTarget(5);
  moveTarget.SetAttachedCommand(BCommand(56));
  // Another copy made ahead of the move; it also serves the self-assignment check below, when
  // source is already empty.
  const BCommand expected(source);
  moveTarget = std::move(source);
  EXPECT_EQ(moveTarget, expected);
  ExpectHeaderOfSource(moveTarget);
  EXPECT_EQ(moveTarget.GetAttachedCommand()->GetCommandType(), 56);
  EXPECT_TRUE(source.GetParams().empty());  // NOLINT(bugprone-use-after-move)

  // The reference makes this a self-assignment. Clearing the destination's parameters before
  // reading the right-hand side would lose them here.
  BCommand& alias = destination;
  destination = alias;
  EXPECT_EQ(destination, expected);
}

TEST(BCommand, EqualityComparesTypeAndParametersOnly) {
  BCommand a(7), b(7);
  a.AddParamInt(1, 5);
  b.AddParamInt(1, 5);
  a.AddEmptyParam(2);
  b.AddEmptyParam(2);
  // These two calls make the headers of a and b differ, and the commands must still compare equal.
  a.SetStreamType(3);
  a.SetFlags(1);
  EXPECT_EQ(a, b);

  // The variants differ from a in separate ways: otherBytes has the same ids and lengths but 6
  // instead of 5, otherId has the same number of parameters under other ids, and fewer lacks only
  // the empty parameter 2, so even a parameter without bytes counts in the comparison.
  BCommand otherBytes(b);
  otherBytes.AddParamInt(1, 6);
  EXPECT_NE(a, otherBytes);
  BCommand otherId(7);
  otherId.AddParamInt(3, 5);
  otherId.AddEmptyParam(2);
  EXPECT_NE(a, otherId);
  BCommand otherType(b);
  otherType = BCommand(8);
  EXPECT_NE(a, otherType);
  BCommand fewer(7);
  fewer.AddParamInt(1, 5);
  EXPECT_NE(a, fewer);
}

TEST(BCommand, ToStringNamesClassAndType) {
  EXPECT_EQ(BCommand(85, 4, std::shared_ptr<const BCommand>()).ToString(), L"CC=4 CT=85");
  // A command without a class prints class 0.
  EXPECT_EQ(BCommand(200).ToString(), L"CC=0 CT=200");
}

TEST(BCommand, AddParamWithoutBytesLeavesTheValueAloneAndEmptyParamReplacesIt) {
  BCommand c(1);
  c.AddParamInt(5, 17);
  // A null pointer or a size of 0 makes AddParam do nothing, so 17 survives both calls. Storing a
  // zero-length value takes AddEmptyParam.
  c.AddParam(5, nullptr, 4);
  const std::uint8_t byte = 1;
  c.AddParam(5, &byte, 0);
  EXPECT_EQ(c.GetParamInt(5), std::make_pair(4u, 17));

  c.AddEmptyParam(5);
  EXPECT_TRUE(c.HasParam(5));
  EXPECT_EQ(c.GetParam(5).first, 0u);
  // The typed getter reports an empty parameter just like a missing one; HasParam is the way to
  // tell them apart.
  EXPECT_EQ(c.GetParamInt(5), std::make_pair(0u, 0));

  // The result says whether there was something to remove, so the second call returns false.
  EXPECT_TRUE(c.RemoveParam(5));
  EXPECT_FALSE(c.RemoveParam(5));
  EXPECT_FALSE(c.HasParam(5));
}

TEST(BCommand, ParameterOfTwoGigabytesIsRefused) {
  BCommand c(1);
  const std::uint8_t byte = 0;
  try {
    // The size is passed as a 64-bit value, and only one byte stands behind the pointer, so the
    // check has to come before any copying.
    c.AddParam(1, &byte, 0x80000000ull);  // refused before a byte is read
    FAIL() << "no exception";
  } catch (const oxhelper::CException& e) {
    EXPECT_STREQ(e.what(), "parameter too long");
    EXPECT_EQ(e.GetCode(), 0);
  }
  // The length is checked even though the buffer is null, so this throws instead of being ignored.
  EXPECT_THROW(c.AddParamByteArray(1, {0x80000000u, nullptr}), oxhelper::CException);
  EXPECT_FALSE(c.HasParam(1));
}

TEST(BCommand, ByteArrayParametersShareOrCopy) {
  auto buffer = oxhelper::AllocateByteBuffer(3);
  std::memcpy(buffer.get(), "xyz", 3);
  BCommand c(1);
  // The command keeps the given buffer itself, so a later write to those bytes would also change
  // the parameter.
  c.AddParamByteArray(4, {3, buffer});
  EXPECT_EQ(c.GetParam(4).second, buffer);

  oxhelper::ByteBuffer out;
  EXPECT_EQ(c.GetParamData(4, out), 3u);
  EXPECT_EQ(out, buffer);
  // Starts out non-null to show that a missing parameter leaves the output argument as it was,
  // rather than resetting it.
  oxhelper::ByteBuffer untouched = buffer;
  EXPECT_EQ(c.GetParamData(9, untouched), 0u);
  EXPECT_EQ(untouched, buffer);
  EXPECT_EQ(c.GetParam(9), oxhelper::ByteArrayTuple(0, nullptr));

  // The pointer-and-size form copies: the bytes match those of parameter 4, but the buffer is
  // another one.
  c.AddParam(5, buffer.get(), 3);
  EXPECT_NE(c.GetParam(5).second, buffer);
  EXPECT_EQ(Bytes(c, 5), Bytes(c, 4));

  // Wrappers are copied in and out.
  const oxhelper::CByteArrayWrapper wrapper(buffer, 3, 1);
  c.AddParam(6, wrapper);
  EXPECT_NE(c.GetParam(6).second, buffer);
  EXPECT_EQ(Bytes(c, 6), Bytes(c, 4));
  const oxhelper::CByteArrayWrapper out6 = c.GetParamByteArrayWrapper(6);
  EXPECT_EQ(out6.GetSize(), 3);
  EXPECT_NE(out6.GetBuffer(), c.GetParam(6).second);
  // This compares contents, as the line above has shown that the buffers differ.
  EXPECT_TRUE(out6 == c.GetParam(6));
  EXPECT_TRUE(c.GetParamByteArrayWrapper(99).IsEmpty());
}

TEST(BCommand, ScalarsAreLittleEndianOfExactWidth) {
  BCommand c(1);
  c.AddParamByte(1, 0xAB);
  c.AddParamInt16(2, -2);
  c.AddParamUInt16(3, 0x1234);
  c.AddParamInt(4, 0x01020304);
  c.AddParamUInt(5, 0xFFFFFFFEu);
  c.AddParamInt64(6, -3);
  c.AddParamUInt64(7, 0x0102030405060708ull);
  c.AddParamBool(8, true);

  // The raw bytes fix the order independently of the getters: 0x1234 is stored as 34 12. A round
  // trip alone would also pass if writer and reader shared the same wrong order.
  EXPECT_EQ(Bytes(c, 3), (std::vector<std::uint8_t>{0x34, 0x12}));
  EXPECT_EQ(Bytes(c, 4), (std::vector<std::uint8_t>{4, 3, 2, 1}));
  EXPECT_EQ(Bytes(c, 7), (std::vector<std::uint8_t>{8, 7, 6, 5, 4, 3, 2, 1}));
  EXPECT_EQ(Bytes(c, 8), (std::vector<std::uint8_t>{1}));

  EXPECT_EQ(c.GetParamByte(1), std::make_pair(1u, std::uint8_t{0xAB}));
  EXPECT_EQ(c.GetParamInt16(2), std::make_pair(2u, std::int16_t{-2}));
  // Written as unsigned and read as signed: a parameter records only its bytes, so the getter can
  // check the width but not the type.
  EXPECT_EQ(c.GetParamInt16(3), std::make_pair(2u, std::int16_t{0x1234}));
  EXPECT_EQ(c.GetParamInt(4), std::make_pair(4u, 0x01020304));
  EXPECT_EQ(c.GetParamUInt(5), std::make_pair(4u, 0xFFFFFFFEu));
  EXPECT_EQ(c.GetParamInt64(6), std::make_pair(8u, std::int64_t{-3}));
  EXPECT_EQ(c.GetParamUInt64(7), std::make_pair(8u, std::uint64_t{0x0102030405060708ull}));
  EXPECT_EQ(c.GetParamBool(8), std::make_pair(1u, true));

  // A value of another width counts as missing.
  const std::uint8_t three[3] = {1, 2, 3};
  // Three bytes are neither cut to 16 bits nor padded to 32. The same goes for parameter 4, whose
  // four bytes read as missing through the 2-byte and 8-byte getters.
  c.AddParam(9, three, 3);
  EXPECT_EQ(c.GetParamInt(9), std::make_pair(0u, 0));
  EXPECT_EQ(c.GetParamInt16(4), std::make_pair(0u, std::int16_t{0}));
  EXPECT_EQ(c.GetParamInt64(4), std::make_pair(0u, std::int64_t{0}));
  EXPECT_EQ(c.GetParamByte(2), std::make_pair(0u, std::uint8_t{0}));
  EXPECT_EQ(c.GetParamUInt(100), std::make_pair(0u, 0u));

  // AddParamBool writes 1 for true, but reading accepts 2 as true as well. The width must still be
  // one byte, so the four-byte parameter 4 is no bool.
  const std::uint8_t two = 2;
  c.AddParam(10, &two, 1);
  EXPECT_EQ(c.GetParamBool(10), std::make_pair(1u, true));
  EXPECT_EQ(c.GetParamBool(4), std::make_pair(0u, false));
}

TEST(BCommand, UuidKeepsItsByteOrder) {
  boost::uuids::uuid id{};
  // Fills the id with 0xF0 to 0xFF. A layout that stores the first four-byte field in
  // little-endian order would begin with 0xF3 instead of 0xF0.
  for (std::uint8_t i = 0; i < 16; ++i) id.data[i] = static_cast<std::uint8_t>(0xF0 + i);
  BCommand c(1);
  c.AddParamUuid(3, id);
  EXPECT_EQ(Bytes(c, 3).front(), 0xF0);
  EXPECT_EQ(c.GetParamUuid(3), std::make_pair(16u, id));
  // Replaces the sixteen bytes with four, after which the getter reports size 0 and the nil id.
  c.AddParamInt(3, 1);
  EXPECT_EQ(c.GetParamUuid(3).first, 0u);
  EXPECT_TRUE(c.GetParamUuid(3).second.is_nil());
}

TEST(BCommand, WideStringsTravelAsTerminatedUtf16) {
  BCommand c(85, 4, std::shared_ptr<const BCommand>());
  c.AddParamString(1, L"");
  EXPECT_EQ(Bytes(c, 1), (std::vector<std::uint8_t>{0, 0}));
  // The second argument selects the unit of the found size: 1 counts bytes including the
  // terminator, 0 counts characters without it. An empty string therefore gives 2 or 0, and in the
  // second form looks like a missing one.
  EXPECT_EQ(c.GetParamString(1, 1), std::make_pair(2u, std::wstring()));
  EXPECT_EQ(c.GetParamString(1, 0), std::make_pair(0u, std::wstring()));

  // A code point above U+FFFF becomes a surrogate pair; a value that is no code point is dropped.
  const std::wstring text = std::wstring(L"A\u00e9") + static_cast<wchar_t>(0x1F600) + static_cast<wchar_t>(0xD800) +
                            static_cast<wchar_t>(0x110000) + L"z";
  // 0x1F600 less 0x10000 is 0xF600; its upper ten bits 0x3D give 0xD83D and its lower ten bits
  // 0x200 give 0xDE00, stored as 3D D8 00 DE. The lone surrogate 0xD800 and 0x110000, which lies
  // beyond the last code point, leave no bytes.
  c.AddParamString(2, text);
  EXPECT_EQ(Bytes(c, 2), (std::vector<std::uint8_t>{0x41, 0, 0xE9, 0, 0x3D, 0xD8, 0x00, 0xDE, 0x7A, 0, 0, 0}));
  const std::wstring expected = std::wstring(L"A\u00e9") + static_cast<wchar_t>(0x1F600) + L"z";
  // Four characters, since the surrogate pair is joined again into one wchar_t. In bytes it is
  // five units plus the terminator, 6 * 2 = 12.
  EXPECT_EQ(c.GetParamString(2), std::make_pair(4u, expected));
  EXPECT_EQ(c.GetParamString(2, 1), std::make_pair(12u, expected));

  // Zero units inside the value stay characters.
  const std::uint8_t inner[] = {0x61, 0, 0, 0, 0x62, 0, 0, 0};
  // Only the last zero unit is the terminator, so the result has three characters. The expected
  // string needs its explicit length, or it would end at the inner zero.
  c.AddParam(3, inner, sizeof inner);
  EXPECT_EQ(c.GetParamString(3), std::make_pair(3u, std::wstring(L"a\0b", 3)));
}

TEST(BCommand, UnterminatedOrShortStringsReadAsMissing) {
  // Level 0 lets the line of level 400 through to the capture.
  oxhelper::SetLogLevel(0);
  oxtest::LogCapture capture;
  BCommand c(85, 4, std::shared_ptr<const BCommand>());
  const std::uint8_t unterminated[] = {0x41, 0x00, 0x42, 0x00};
  c.AddParam(3, unterminated, sizeof unterminated);
  EXPECT_EQ(c.GetParamString(3, 1), std::make_pair(0u, std::wstring()));
  ASSERT_EQ(capture.Lines().size(), 1u);
  EXPECT_EQ(capture.Lines()[0],
            std::make_pair(400, std::wstring(L"BCommand::GetParamString(): string not null-terminated, BCmd: CC=4 CT=85, Param: 3")));

  // Empties the capture so that the check below sees only the next two reads. One byte is too
  // short for a UTF-16 unit, and like a missing parameter it is passed over without a log line.
  capture.Clear();
  const std::uint8_t one = 0;
  c.AddParam(4, &one, 1);
  EXPECT_EQ(c.GetParamString(4, 1), std::make_pair(0u, std::wstring()));
  EXPECT_EQ(c.GetParamString(99, 1), std::make_pair(0u, std::wstring()));
  EXPECT_TRUE(capture.Lines().empty());

  // Above level 400 the line is not written.
  oxhelper::SetLogLevel(500);
  EXPECT_EQ(c.GetParamString(3, 1).first, 0u);
  // The level is not tied to the capture object and would outlast this test, so it is put back.
  oxhelper::SetLogLevel(0);
  EXPECT_TRUE(capture.Lines().empty());
}

TEST(BCommand, ByteStrings) {
  BCommand c(1);
  // An empty byte string goes the way of AddParam with size 0 and stores nothing; the OrEmpty form
  // stores a zero-length parameter instead.
  c.AddParamStringA(1, "");
  EXPECT_FALSE(c.HasParam(1));
  c.AddParamStringAOrEmpty(1, "");
  EXPECT_TRUE(c.HasParam(1));
  EXPECT_EQ(c.GetParamStringA(1), std::make_pair(0u, std::string()));
  // Byte strings carry no terminator: the size is exactly the three bytes given, inner zero
  // included.
  c.AddParamStringA(2, std::string("a\0b", 3));
  EXPECT_EQ(c.GetParamStringA(2), std::make_pair(3u, std::string("a\0b", 3)));
  c.AddParamStringAOrEmpty(3, "xy");
  EXPECT_EQ(c.GetParamStringA(3), std::make_pair(2u, std::string("xy")));
}

TEST(BCommand, RemoveReservedParamsKeepsTheClassAndTheClassOwnIds) {
  BCommand c(1);
  // The counter is an int because a std::uint8_t could not pass 255 and the loop would not end.
  for (int id = 230; id <= 255; ++id) c.AddParamByte(static_cast<std::uint8_t>(id), 1);
  c.AddParamByte(0, 1);
  c.RemoveReservedParams();
  std::vector<int> left;
  for (const auto& entry : c.GetParams()) left.push_back(entry.first);
  // Ids 238 to 253 and 255 are removed, while 254, which holds the command class, stays. The
  // comparison also relies on GetParams listing ids in ascending order.
  EXPECT_EQ(left, (std::vector<int>{0, 230, 231, 232, 233, 234, 235, 236, 237, 254}));
}

TEST(BCommand, ReservedIdAccessors) {
  BCommand c(1);
  // A fresh command has none of these parameters, so the getters fall back to zero or a default
  // identifier.
  EXPECT_EQ(c.GetCommandClass(), 0);
  EXPECT_EQ(c.GetEncryptionMode(), 0);
  EXPECT_FALSE(c.IsEncrypted());
  EXPECT_EQ(c.GetStreamId(), 0);
  EXPECT_EQ(c.GetSourceParticipant(), oxhelper::ParticipantIdentifier());

  c.SetCommandClass(33);
  c.SetEncryptionMode(2);
  c.SetStreamId(1234);
  c.SetSourceParticipant({0x01020304, 0x0A0B0C0D});
  EXPECT_EQ(c.GetCommandClass(), 33);
  EXPECT_TRUE(c.IsEncrypted());
  EXPECT_EQ(c.GetStreamId(), 1234);
  // A participant is stored as two little-endian 32-bit numbers, eight bytes in all.
  EXPECT_EQ(Bytes(c, Param::SourceParticipant), (std::vector<std::uint8_t>{4, 3, 2, 1, 0x0D, 0x0C, 0x0B, 0x0A}));
  EXPECT_EQ(c.GetSourceParticipant(), oxhelper::ParticipantIdentifier(0x01020304, 0x0A0B0C0D));

  c.AddParamInt(Param::SourceParticipant, 7);  // not 8 bytes long
  EXPECT_EQ(c.GetSourceParticipant(), oxhelper::ParticipantIdentifier());
}

TEST(BCommand, AttachedCommandIsACopyWithoutItsOwnAttachment) {
  BCommand inner(3);
  inner.AddParamInt(1, 2);
  // Attaching copies inner the way the copy constructor does, without its own attachment, so
  // command 4 does not reach outer.
  inner.SetAttachedCommand(BCommand(4));
  BCommand outer(1);
  outer.SetAttachedCommand(inner);
  ASSERT_NE(outer.GetAttachedCommand(), nullptr);
  EXPECT_EQ(*outer.GetAttachedCommand(), inner);
  EXPECT_EQ(outer.GetAttachedCommand()->GetAttachedCommand(), nullptr);
  // Replacing the parameter in inner after attaching must not show in outer's copy, which keeps 2.
  inner.AddParamInt(1, 3);
  EXPECT_EQ(outer.GetAttachedCommand()->GetParamInt(1).second, 2);
  // GetAttachedCommand hands out the owning pointer by reference, so resetting it detaches the
  // command.
  outer.GetAttachedCommand().reset();
  EXPECT_EQ(outer.GetAttachedCommand(), nullptr);
}

TEST(BCommand, CommandIdsSkipZero) {
  std::atomic<std::uint32_t> counter{0};
  EXPECT_EQ(oxhelper::NextCommandId(counter), 1u);
  EXPECT_EQ(oxhelper::NextCommandId(counter), 2u);
  // From 0xFFFFFFFE the next id is 0xFFFFFFFF; the step after that wraps to 0, which is skipped in
  // favour of 1. An id of 0 would look like the 0 that replies write when the answered command has
  // no usable id.
  counter = 0xFFFFFFFEu;
  EXPECT_EQ(oxhelper::NextCommandId(counter), 0xFFFFFFFFu);
  EXPECT_EQ(oxhelper::NextCommandId(counter), 1u);
  EXPECT_EQ(oxhelper::NextCommandId(counter), 2u);
}

}  // namespace

}  // namespace oxtest::b_command_test
