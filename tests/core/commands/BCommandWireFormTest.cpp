// The wire form of the command, its one-shot parsers and the header envelope.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/commands/BCommand.h"
#include "core/commands/SharedWireForm.h"
#include "core/runtime/CException.h"
#include "core/runtime/Logging.h"
#include "support/LogCapture.h"
#include "tests/core/commands/CommandTestSupport.h"

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace oxtest::b_command_wire_form_test {

namespace {

using oxhelper::BCommand;
using commandtest::Bytes;
using commandtest::Param;
using commandtest::Tuple;

// Copies the bytes out, so the result does not depend on the buffer Serialize returned; without a
// buffer it is empty.
Bytes Wire(const BCommand& command) {
  const auto [length, buffer] = command.Serialize();
  if (!buffer) return {};
  return {buffer.get(), buffer.get() + length};
}

// Turns a thrown CException into its text and a quiet success into "no exception", so that one
// comparison covers both. Other exceptions pass through.
std::string NotEnoughDataOf(const Bytes& bytes) {
  BCommand c;
  try {
    c.Deserialize(bytes.data(), bytes.size());
  } catch (const oxhelper::CException& e) {
    return e.what();
  }
  return "no exception";
}

// Takes in the lowest and highest id, an empty value, and a value of 300 bytes, whose length needs
// a second length byte: 300 is 0x012C, written 2C 01 00 00.
BCommand Sample() {
  BCommand c(85, 4, std::shared_ptr<const BCommand>());
  c.AddParamInt(0, -1);
  c.AddEmptyParam(3);
  c.AddParamString(10, L"text");
  std::string big(300, 'x');
  c.AddParamStringA(200, big);
  c.AddParamUInt64(255, 77);
  return c;
}

TEST(BCommandWireForm, KnownForms) {
  EXPECT_EQ(Wire(BCommand(7)), (Bytes{0x07, 0x00}));
  BCommand one(7);
  const std::uint8_t aa = 0xAA;
  one.AddParam(1, &aa, 1);
  // Type, count, then for the parameter its id, a four-byte length with the low byte first, and
  // the value: 2 + 1 + 4 + 1 = 8 bytes.
  EXPECT_EQ(Wire(one), (Bytes{0x07, 0x01, 0x01, 0x01, 0x00, 0x00, 0x00, 0xAA}));
  EXPECT_EQ(one.GetSerializedSize(), 8u);

  // Parameters go out in ascending id order whatever the order of adding; an empty one has length 0.
  BCommand ordered(1);
  ordered.AddParamByte(9, 0x99);
  ordered.AddEmptyParam(2);
  EXPECT_EQ(Wire(ordered), (Bytes{1, 2, 2, 0, 0, 0, 0, 9, 1, 0, 0, 0, 0x99}));
}

TEST(BCommandWireForm, EveryWriterGivesTheSameBytesAndParsingRestoresTheCommand) {
  const BCommand c = Sample();
  const Bytes wire = Wire(c);
  ASSERT_EQ(wire.size(), c.GetSerializedSize());

  std::stringbuf out;
  c.SerializeTo(out);
  const std::string streamed = out.str();
  EXPECT_EQ(Bytes(streamed.begin(), streamed.end()), wire);

  // Every window of the form, including windows reaching past its end.
  for (std::uint64_t offset = 0; offset <= wire.size() + 1; offset += 7) {
    for (std::uint64_t count : {0ull, 1ull, 4ull, 5ull, 33ull, 400ull}) {
      // Eight guard bytes behind the window keep window[expected] inside the buffer even when the
      // window is filled or count is 0, and their value shows a write past the end.
      Bytes window(count + 8, 0xEE);
      const std::uint64_t written = c.SerializeRange(window.data(), offset, count);
      // The offset is compared first because the sizes are unsigned: past the end, wire.size() -
      // offset would wrap to a huge number.
      const std::uint64_t expected = offset >= wire.size() ? 0 : std::min<std::uint64_t>(count, wire.size() - offset);
      ASSERT_EQ(written, expected) << offset << " " << count;
      EXPECT_TRUE(std::equal(window.begin(), window.begin() + expected, wire.begin() + offset));
      EXPECT_EQ(window[expected], 0xEE) << "wrote past the window";
    }
  }

  BCommand parsed;
  parsed.Deserialize(Tuple(wire));
  EXPECT_EQ(parsed, c);
  EXPECT_EQ(parsed.GetParamString(10).second, L"text");
  EXPECT_TRUE(parsed.HasParam(3));
  BCommand tried;
  // The return value is the number of bytes read, so 0 can stand for failure: no valid form is
  // shorter than two bytes.
  EXPECT_EQ(tried.TryDeserialize(wire.data(), wire.size()), wire.size());
  EXPECT_EQ(tried, c);
}

TEST(BCommandWireForm, ShortOrNegativeInputIsNotEnoughData) {
  const Bytes cases[] = {
      {},
      {0x01},
      {0x07, 0x01},                                // count 1, nothing follows
      {0x07, 0x01, 0x05},                          // id without length
      {0x07, 0x01, 0x05, 0x01, 0x00, 0x00},        // length cut
      {0x07, 0x01, 0x05, 0x02, 0x00, 0x00, 0x00, 0xAA},  // data cut
      {0x07, 0x01, 0x01, 0xFF, 0xFF, 0xFF, 0xFF},  // length -1
      {0x07, 0x01, 0x01, 0x00, 0x00, 0x00, 0x80, 0x00},  // length -2^31
      {0x07, 0x02, 0x01, 0x00, 0x00, 0x00, 0x00},  // second parameter missing
  };
  // The same shortage shows differently by entry point: Deserialize throws, TryDeserialize returns
  // 0, DeserializeComplete returns false, FromByteArray gives a default command and
  // CreateFromByteArray a null pointer.
  for (const Bytes& bytes : cases) {
    SCOPED_TRACE(::testing::PrintToString(bytes));
    EXPECT_EQ(NotEnoughDataOf(bytes), "not enough data");
    BCommand c;
    EXPECT_EQ(c.TryDeserialize(bytes.data(), bytes.size()), 0u);
    EXPECT_FALSE(c.DeserializeComplete(Tuple(bytes)));
    EXPECT_EQ(BCommand::FromByteArray(Tuple(bytes)), BCommand());
    EXPECT_EQ(BCommand::CreateFromByteArray(Tuple(bytes)), nullptr);
  }
  // What was read before the shortage stays; the stream header is not touched.
  BCommand c(9);
  c.AddParamInt(4, 4);
  c.SetFlags(7);
  const Bytes oneByte = {0x05};
  EXPECT_THROW(c.Deserialize(oneByte.data(), oneByte.size()), oxhelper::CException);
  // The single byte is taken as the type, and the old parameter 4 is gone although the count is
  // missing. The flags are not part of the wire form and stay.
  EXPECT_EQ(c.GetCommandType(), 5);
  EXPECT_TRUE(c.GetParams().empty());
  EXPECT_EQ(c.GetFlags(), 7);
  // Announces two parameters but ends after the second id. The first one is complete and remains
  // readable although the call returns 0.
  const Bytes secondShort = {0x07, 0x02, 0x01, 0x01, 0x00, 0x00, 0x00, 0xAA, 0x02};
  EXPECT_EQ(c.TryDeserialize(secondShort.data(), secondShort.size()), 0u);
  EXPECT_EQ(c.GetParamByte(1), std::make_pair(1u, std::uint8_t{0xAA}));
}

// The sharing reader must accept and refuse exactly what DeserializeComplete
// does and read the same command, with every parameter pointing into the
// source buffer (which it keeps alive) instead of into a copy.
TEST(BCommandWireForm, SharingReaderAgreesWithTheCopyingOneAndPointsIntoTheSource) {
  const struct {
    const char* name;
    Bytes wire;
  } cases[] = {
      {"two parameters", {7, 2, 1, 3, 0, 0, 0, 'a', 'b', 'c', 9, 1, 0, 0, 0, 'z'}},
      {"no parameters", {7, 0}},
      {"empty parameter", {7, 1, 4, 0, 0, 0, 0}},
      {"repeated id, the later value wins", {7, 2, 1, 1, 0, 0, 0, 'a', 1, 2, 0, 0, 0, 'b', 'c'}},
      {"ids in descending order", {7, 3, 9, 1, 0, 0, 0, 'z', 4, 0, 0, 0, 0, 1, 1, 0, 0, 0, 'a'}},
      {"an id repeated after a higher one", {7, 3, 1, 1, 0, 0, 0, 'a', 9, 1, 0, 0, 0, 'z', 1, 1, 0, 0, 0, 'b'}},
      {"more parameters than a command makes room for at first",
       {7, 10, 1, 0, 0, 0, 0, 3, 0, 0, 0, 0, 2, 1, 0, 0, 0, 'b', 5, 0, 0, 0, 0, 6, 0, 0, 0, 0,
        7, 0, 0, 0, 0, 8, 0, 0, 0, 0, 9, 1, 0, 0, 0, 'z', 10, 0, 0, 0, 0, 4, 1, 0, 0, 0, 'd'}},
      {"type only", {7}},
      {"nothing", {}},
      {"parameter reaching past the end", {7, 1, 1, 5, 0, 0, 0, 'a'}},
      {"negative length", {7, 1, 1, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"fewer parameters than counted", {7, 2, 1, 1, 0, 0, 0, 'a'}},
      {"a trailing byte", {7, 1, 1, 1, 0, 0, 0, 'a', 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const oxhelper::ByteArrayTuple source = Tuple(c.wire);
    BCommand copied;
    const bool copiedOk = copied.DeserializeComplete(source);
    // Starts with content of its own, so that anything left over from before shows in the
    // comparisons, on success and on refusal.
    BCommand shared(99);
    shared.AddParamUInt(50, 1);
    const bool sharedOk = oxhelper::DeserializeCompleteSharing(shared, source);
    ASSERT_EQ(sharedOk, copiedOk);
    if (!sharedOk) {
      // A refusal leaves a default command here, not the part read so far.
      EXPECT_EQ(shared, BCommand());
      continue;
    }
    EXPECT_EQ(shared, copied);
    const std::uint8_t* begin = source.second.get();
    for (const std::uint8_t id : {1, 2, 4, 9}) {
      const auto [length, buffer] = shared.GetParam(id);
      // The four ids do not occur in every case, and an empty value has no bytes whose place could
      // be checked.
      if (length == 0) continue;
      EXPECT_GE(buffer.get(), begin);
      // The end may equal the end of the source, as a value can be the last thing in the form.
      EXPECT_LE(buffer.get() + length, begin + c.wire.size());
    }
  }

  // The parameters keep the source alive once its last other owner let go.
  BCommand kept;
  {
    // source ends with this block; the bytes compared below stay valid only if the parameter
    // shares ownership of the buffer.
    const oxhelper::ByteArrayTuple source = Tuple({7, 1, 3, 2, 0, 0, 0, 'o', 'k'});
    ASSERT_TRUE(oxhelper::DeserializeCompleteSharing(kept, source));
  }
  EXPECT_EQ(Param(kept, 3), (Bytes{'o', 'k'}));
}

TEST(BCommandWireForm, RepeatedIdReplacesTheEarlierValue) {
  const Bytes bytes = {0x07, 0x02, 0x01, 0x01, 0x00, 0x00, 0x00, 0xAA, 0x01, 0x01, 0x00, 0x00, 0x00, 0xBB};
  BCommand c;
  c.Deserialize(bytes.data(), bytes.size());
  // The count byte says 2, but both entries have id 1, so one parameter is left, with the later
  // value BB.
  EXPECT_EQ(c.GetParams().size(), 1u);
  EXPECT_EQ(c.GetParamByte(1).second, 0xBB);
}

// tail is put behind a complete command; lines are the log texts expected for it, in order.
struct TrailingCase {
  Bytes tail;
  std::vector<std::wstring> lines;
};

TEST(BCommandWireForm, TrailingBytesAreAcceptedAndReported) {
  const std::wstring notNull = L"BCommand::Deserialize: Not all bytes left are NULL. Dump: ";
  const std::wstring tooMany = L"BCommand::Deserialize: Too many bytes left ";
  // Sixteen bytes with a nonzero one among them give both reports, the one about the content
  // first. Fifteen zero bytes give neither.
  Bytes mixed(16, 0);
  mixed[3] = 0x41;
  Bytes lateNonZero(20, 0);
  lateNonZero[17] = 0x41;  // only the first 16 are looked at
  const TrailingCase cases[] = {
      {Bytes(10, 0), {}},
      {Bytes(15, 0), {}},
      {Bytes(20, 0), {tooMany + L"20 Dump: " + std::wstring(20, L'\0')}},
      {Bytes{0x01}, {notNull + L"\x01"}},
      {mixed, {notNull + std::wstring(3, L'\0') + L"A" + std::wstring(12, L'\0'),
               tooMany + L"16 Dump: " + std::wstring(3, L'\0') + L"A" + std::wstring(12, L'\0')}},
      {lateNonZero, {tooMany + L"20 Dump: " + std::wstring(17, L'\0') + L"A" + std::wstring(2, L'\0')}},
  };
  oxhelper::SetLogLevel(0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tail.size());
    Bytes bytes = {0x07, 0x01, 0x01, 0x01, 0x00, 0x00, 0x00, 0xAA};
    bytes.insert(bytes.end(), c.tail.begin(), c.tail.end());
    // Created inside the loop, so the lines of one case do not mix with those of the next.
    oxtest::LogCapture capture;
    BCommand command;
    command.Deserialize(bytes.data(), bytes.size());
    EXPECT_EQ(command.GetParamByte(1).second, 0xAA);
    std::vector<std::wstring> lines;
    for (const auto& [level, text] : capture.Lines()) {
      EXPECT_EQ(level, 400);
      lines.push_back(text);
    }
    // Compared before the calls below, which parse the same bytes again and whose log lines are
    // not part of the expectation.
    EXPECT_EQ(lines, c.lines);

    // The non-throwing forms report the used size; only an exact fit is complete.
    BCommand tried;
    // The command takes 2 + 5 + 1 = 8 bytes whatever follows it.
    EXPECT_EQ(tried.TryDeserialize(bytes.data(), bytes.size()), 8u);
    EXPECT_FALSE(tried.DeserializeComplete(Tuple(bytes)));
    EXPECT_EQ(BCommand::FromByteArray(Tuple(bytes)), BCommand());
    EXPECT_EQ(BCommand::CreateFromByteArray(Tuple(bytes)), nullptr);
  }
  const Bytes exact = {0x07, 0x01, 0x01, 0x01, 0x00, 0x00, 0x00, 0xAA};
  BCommand c;
  EXPECT_TRUE(c.DeserializeComplete(Tuple(exact)));
  EXPECT_EQ(BCommand::FromByteArray(Tuple(exact)).GetParamByte(1).second, 0xAA);
  ASSERT_NE(BCommand::CreateFromByteArray(Tuple(exact)), nullptr);
  EXPECT_EQ(Wire(*BCommand::CreateFromByteArray(Tuple(exact))), exact);
}

TEST(BCommandWireForm, FromBytesReadsALengthPrefixedRecordWithinItsBounds) {
  // The length 2 covers 09 00, so the last byte lies outside the record and must not be read as
  // part of the command.
  const Bytes record = {0x02, 0x00, 0x00, 0x00, 0x09, 0x00, 0xFF};
  EXPECT_EQ(BCommand::FromBytes(record.data(), record.size()).GetCommandType(), 9);
  const std::pair<Bytes, std::size_t> bad[] = {
      {{0x02, 0x00, 0x00}, 3},                    // no room for the length
      {{0xFF, 0xFF, 0xFF, 0xFF, 0x09, 0x00}, 6},  // negative length
      {{0x05, 0x00, 0x00, 0x00, 0x09, 0x00}, 6},  // length past the end
      {{0x01, 0x00, 0x00, 0x00, 0x09, 0x00}, 6},  // wire form cut by the length
  };
  // The same message is expected for a bad length field and for a wire form that the length cuts
  // short: length 1 covers the type 09 but not the count.
  for (const auto& [bytes, size] : bad) {
    try {
      BCommand::FromBytes(bytes.data(), size);
      ADD_FAILURE() << "no exception for " << ::testing::PrintToString(bytes);
    } catch (const oxhelper::CException& e) {
      EXPECT_STREQ(e.what(), "not enough data");
    }
  }
}

// The count travels in one byte: 256 parameters cannot be written.
TEST(BCommandWireForm, MoreThan255ParametersAreRefused) {
  BCommand c(1);
  // Ids 0 to 254 make 255 parameters, the largest count one byte can hold.
  for (int id = 0; id < 255; ++id) c.AddEmptyParam(static_cast<std::uint8_t>(id));
  const Bytes wire = Wire(c);
  EXPECT_EQ(wire[1], 255);
  BCommand back;
  back.Deserialize(wire.data(), wire.size());
  EXPECT_EQ(back, c);

  c.AddEmptyParam(255);
  EXPECT_THROW(c.Serialize(), oxhelper::CException);
  // The buffer has room for the full form, so the exception can come from the count and not from a
  // lack of space.
  Bytes buffer(c.GetSerializedSize());
  EXPECT_THROW(c.SerializeRange(buffer.data(), 0, buffer.size()), oxhelper::CException);
  std::stringbuf out;
  EXPECT_THROW(c.SerializeTo(out), oxhelper::CException);
  BCommand outer(2);
  outer.SetAttachedCommand(c);
  // Writing the envelope needs the wire form of the attached command, so its refusal comes up
  // here, and the outer command is left without an envelope.
  EXPECT_THROW(outer.WriteHeaderParam(), oxhelper::CException);
  EXPECT_FALSE(outer.HasParam(oxhelper::BCommandParam::HeaderEnvelope));
}

TEST(BCommandWireForm, ParameterWithALengthButNoBufferIsWrittenAsZeros) {
  oxhelper::SetLogLevel(0);
  oxtest::LogCapture capture;
  BCommand c(12);
  c.AddParamByteArray(6, {3, nullptr});
  const Bytes wire = Wire(c);
  // The length 3 is written as given, so three zeros have to follow, or a reader would take the
  // next bytes for the value.
  EXPECT_EQ(wire, (Bytes{12, 1, 6, 3, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(wire.size(), c.GetSerializedSize());
  EXPECT_TRUE(capture.Contains(
      L"CRASH in BCommand::Serialize: inbuf = NULL with param.len = 3, paramID = 6, m_CommandType = 12", 400));
}

// ---------------------------------------------------------------------------
// Header envelope

TEST(BCommandHeaderEnvelope, OnlySetFieldsAreWritten) {
  BCommand c(1);
  c.WriteHeaderParam();
  EXPECT_FALSE(c.HasParam(oxhelper::BCommandParam::HeaderEnvelope));

  // Nothing set: an existing envelope stays.
  c.AddParamByte(oxhelper::BCommandParam::HeaderEnvelope, 0x42);
  c.WriteHeaderParam();
  EXPECT_EQ(Param(c, oxhelper::BCommandParam::HeaderEnvelope), (Bytes{0x42}));

  BCommand flagsOnly(1);
  flagsOnly.SetFlags(1);
  flagsOnly.WriteHeaderParam();
  // Tag 2 followed by the flags in two bytes, low byte first. The fields not set have no entry.
  EXPECT_EQ(Param(flagsOnly, oxhelper::BCommandParam::HeaderEnvelope), (Bytes{0x02, 0x01, 0x00}));
}

TEST(BCommandHeaderEnvelope, AllFieldsRoundTripWithZeroPadding) {
  BCommand c(1);
  c.AddParamInt(5, 5);
  c.SetTargetParticipant({0x11223344, 0x55667788});
  c.SetStreamType(0x01020304);
  c.SetFlags(0x0506);
  c.SetCompressionType(-2);
  // 0 is a set value: it must produce an entry, unlike a bucket id that was never set.
  c.SetBucketId(0);
  BCommand inner(3);
  inner.AddParamByte(253, 2);
  c.SetAttachedCommand(inner);
  c.WriteHeaderParam();

  const Bytes innerWire = Wire(inner);
  // One tag byte per field, then the value with the low byte first: -2 becomes FE FF FF FF. The
  // attached command comes last with its length in four bytes; the cast below holds only while its
  // wire form is under 256 bytes.
  Bytes expected = {0x00, 0x44, 0x33, 0x22, 0x11, 0x88, 0x77, 0x66, 0x55,
                    0x01, 0x04, 0x03, 0x02, 0x01,
                    0x02, 0x06, 0x05,
                    0x03, 0xFE, 0xFF, 0xFF, 0xFF,
                    0x04, 0x00, 0x00, 0x00, 0x00,
                    0x05, static_cast<std::uint8_t>(innerWire.size()), 0x00, 0x00, 0x00};
  expected.insert(expected.end(), innerWire.begin(), innerWire.end());
  // These four zero bytes follow the attached form and are not counted in its length, which is
  // innerWire.size().
  expected.insert(expected.end(), {0, 0, 0, 0});
  EXPECT_EQ(Param(c, oxhelper::BCommandParam::HeaderEnvelope), expected);

  // Across the wire: the envelope carries the header, reading it removes parameter 247.
  BCommand received;
  received.Deserialize(Tuple(Wire(c)));
  // Parsing alone leaves the fields untouched; the envelope is an ordinary parameter until
  // ReadHeaderParam takes it apart.
  EXPECT_EQ(received.GetStreamType(), 0u);
  received.ReadHeaderParam();
  EXPECT_FALSE(received.HasParam(oxhelper::BCommandParam::HeaderEnvelope));
  EXPECT_EQ(received.GetParamInt(5).second, 5);
  EXPECT_EQ(received.GetTargetParticipant(), oxhelper::ParticipantIdentifier(0x11223344, 0x55667788));
  EXPECT_EQ(received.GetStreamType(), 0x01020304u);
  EXPECT_EQ(received.GetFlags(), 0x0506);
  EXPECT_EQ(received.GetCompressionType(), -2);
  // Comparing with an optional tells a bucket id of 0 from none at all.
  EXPECT_EQ(received.GetBucketId(), std::optional<std::int32_t>(0));
  ASSERT_NE(received.GetAttachedCommand(), nullptr);
  EXPECT_EQ(*received.GetAttachedCommand(), inner);
}

TEST(BCommandHeaderEnvelope, ReadingSkipsUnknownTagsAndKeepsFieldsWithoutEntry) {
  BCommand c(1);
  c.SetFlags(9);
  c.ReadHeaderParam();  // no envelope: nothing happens
  EXPECT_EQ(c.GetFlags(), 9);

  // Tag 9 is skipped as a single byte, and the walk goes on at tag 1 with the stream type 7.
  const std::uint8_t envelope[] = {0x09, 0x01, 0x07, 0x00, 0x00, 0x00};
  c.AddParam(oxhelper::BCommandParam::HeaderEnvelope, envelope, sizeof envelope);
  c.ReadHeaderParam();
  EXPECT_EQ(c.GetStreamType(), 7u);
  EXPECT_EQ(c.GetFlags(), 9);
  EXPECT_FALSE(c.GetBucketId().has_value());
  EXPECT_FALSE(c.HasParam(oxhelper::BCommandParam::HeaderEnvelope));

  // Added again because the read above removed the parameter.
  c.AddEmptyParam(oxhelper::BCommandParam::HeaderEnvelope);
  c.ReadHeaderParam();  // an empty envelope is left alone
  EXPECT_TRUE(c.HasParam(oxhelper::BCommandParam::HeaderEnvelope));
}

// An attached command whose record holds more than its wire form (zero bytes the
// parser accepts) moves the walk on by the record's own length.
TEST(BCommandHeaderEnvelope, AttachedRecordIsSkippedByItsOwnLength) {
  // Counted from 0, the record length 5 leads to the padding at 10 and tag 1 at 14. Going on by
  // the wire form's 2 bytes instead would put the walk at 11 after the padding, where a zero reads
  // as tag 0 and needs 8 bytes with 7 left.
  Bytes envelope = {0x05, 0x05, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00,  // wire form 03 00 and 3 zeros
                    0x00, 0x00, 0x00, 0x00,                                        // padding
                    0x01, 0x0B, 0x00, 0x00, 0x00};                                 // stream type 11
  BCommand c(1);
  c.AddParam(oxhelper::BCommandParam::HeaderEnvelope, envelope.data(), envelope.size());
  c.ReadHeaderParam();
  ASSERT_NE(c.GetAttachedCommand(), nullptr);
  EXPECT_EQ(c.GetAttachedCommand()->GetCommandType(), 3);
  EXPECT_EQ(c.GetStreamType(), 11u);
  EXPECT_EQ(c.GetTargetParticipant(), oxhelper::ParticipantIdentifier());
}

TEST(BCommandHeaderEnvelope, EntriesReachingPastTheEndAreNotEnoughData) {
  const Bytes cases[] = {
      {0x00, 1, 2, 3, 4, 5, 6, 7},        // participant needs 8
      {0x01, 1, 2, 3},                    // stream type needs 4
      {0x02, 1},                          // flags need 2
      {0x03},                             // compression type needs 4
      {0x02, 0x01, 0x00, 0x04, 1, 2, 3},  // bucket id after a good entry
      {0x05, 0x02, 0x00},                 // attached length cut
      {0x05, 0xFF, 0xFF, 0xFF, 0xFF},     // negative attached length
      {0x05, 0x03, 0x00, 0x00, 0x00, 0x07, 0x00},  // attached form past the end
      {0x05, 0x02, 0x00, 0x00, 0x00, 0x07, 0x01},  // attached form itself short
  };
  for (const Bytes& envelope : cases) {
    SCOPED_TRACE(::testing::PrintToString(envelope));
    BCommand c(1);
    // Copy into a buffer of exactly the value's size, so that a sanitizer sees any over-read.
    c.AddParam(oxhelper::BCommandParam::HeaderEnvelope, envelope.data(), envelope.size());
    try {
      c.ReadHeaderParam();
      ADD_FAILURE() << "no exception";
    } catch (const oxhelper::CException& e) {
      // A cut entry and a short attached command are expected to give the same text. In the last
      // case the length 2 fits the value, but the form announces a parameter that is not there.
      EXPECT_STREQ(e.what(), "not enough data");
    }
  }
}

// A padding-less tag 5 at the very end (its record inside the value) is accepted.
TEST(BCommandHeaderEnvelope, MissingPaddingAfterTheLastRecordIsAccepted) {
  // Flags 4, then an attached form of 2 bytes that ends with the value. The walk has to stop there
  // without asking for the four padding bytes.
  const Bytes envelope = {0x02, 0x04, 0x00, 0x05, 0x02, 0x00, 0x00, 0x00, 0x08, 0x00};
  BCommand c(1);
  c.AddParam(oxhelper::BCommandParam::HeaderEnvelope, envelope.data(), envelope.size());
  c.ReadHeaderParam();
  EXPECT_EQ(c.GetFlags(), 4);
  ASSERT_NE(c.GetAttachedCommand(), nullptr);
  EXPECT_EQ(c.GetAttachedCommand()->GetCommandType(), 8);
}

}  // namespace

}  // namespace oxtest::b_command_wire_form_test
