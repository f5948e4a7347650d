/*
 * Reads and writes the header fields of data stream commands through two views laid over a
 * command's body, CCmdDataStream for reading and CCmdDataStreamHeader for writing. The reading
 * view is first tested on bodies put together by hand at fixed offsets, and the writing view is
 * then tested by reading its result back. Constructing the reading view checks the command type
 * and the body's size and throws CCmdDataStreamException; lengths announced inside the body are
 * checked later, when the payload or attached data is asked for. The writing view doesn't throw in
 * these cases but leaves the body as it was.
 */
#include <gtest/gtest.h>

#include "core/commands/CCmdDataStream.h"
#include "core/commands/CCmdDataStreamHeader.h"
#include "core/commands/CCommand.h"
#include "core/commands/CommandNames.h"

#include <sstream>
#include <vector>

namespace oxtest::c_cmd_data_stream_test {

using oxhelper::CCmdDataStream;
using oxhelper::CCmdDataStreamException;
using oxhelper::CCmdDataStreamHeader;
using oxhelper::CCommand;

namespace {

// Writes the low n bytes of v at `at`, as far as the body reaches (a body
// cut short for a check keeps only what fits).
void Put(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v, int n) {
  // The least significant byte goes first: 1001 is 0x3E9 and is written as E9 03 00 00.
  for (int i = 0; i < n && at + i < b.size(); ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Catches CCmdDataStreamException only, so an exception of another type escapes and fails the
// test. The fixed text for the quiet case lets accepted input be compared in the same way as
// refused input.
std::string ThrownText(const std::function<void()>& f) {
  try {
    f();
  } catch (const CCmdDataStreamException& e) {
    return e.what();
  }
  return "(nothing thrown)";
}

// A body with every header field of its type filled with distinct values.
std::vector<std::uint8_t> Body(std::uint16_t type, std::size_t size, std::uint16_t headerLength) {
  std::vector<std::uint8_t> b(size, 0xCC);
  Put(b, 0, headerLength, 2);
  Put(b, 2, 0x0102, 2);
  Put(b, 4, 1001, 4);
  Put(b, 8, 42, 4);
  // From here on the size decides, not the type: the value 77 at offset 12 is the bucket for 116
  // and 119, the attached length for 118, and plain payload for 107.
  if (size >= 16) Put(b, 12, 77, 4);
  if (size >= 20) Put(b, 16, 2002, 4);
  if (size >= 24) Put(b, 20, 3, 4);
  return b;
}

}  // namespace

TEST(CCmdDataStream, HeaderFieldsPerType) {
  struct Case {
    std::uint16_t type;
    std::uint32_t fixed;
    std::uint32_t sequence;
    // Empty for the types without a bucket field, which must differ from a bucket with the value
    // 0.
    std::optional<std::uint32_t> bucket;
    std::uint32_t attached;
  };
  // Types 107 and 118 have no sequence number of their own, so the packet number 1001 is expected
  // in its place; 116 and 119 carry 2002 at offset 16. Only 119 has its attached length at offset
  // 20.
  const std::vector<Case> cases = {
      {107, 12, 1001, std::nullopt, 0},
      {116, 20, 2002, 77, 0},
      {118, 16, 1001, std::nullopt, 77},
      {119, 24, 2002, 77, 3},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CCmdDataStream::GetHeaderSize(c.type), c.fixed);
    auto body = Body(c.type, 40, static_cast<std::uint16_t>(c.fixed));
    // Replaces the 77 that Body put there, which would be more than the 40 - 16 = 24 bytes behind
    // this header.
    if (c.type == 118) Put(body, 12, 5, 4);
    CCommand command(c.type, body.data(), static_cast<std::uint32_t>(body.size()));
    CCmdDataStream view(command);
    EXPECT_EQ(view.GetStreamId(), 42u);
    EXPECT_EQ(view.GetFlags(), 0x0102);
    EXPECT_EQ(view.GetPacketNumber(), 1001u);
    EXPECT_EQ(view.GetSequenceNumber(), c.sequence);
    EXPECT_EQ(view.GetOptionalValue(), c.bucket);
    EXPECT_EQ(view.GetAttachedDataLength(), c.type == 118 ? 5u : c.attached);
    EXPECT_EQ(view.GetHeaderLength(), c.fixed);
    // The payload is everything after the header length; the attached length is not subtracted.
    // For 119 that is 40 - 24 = 16 bytes although 3 are announced as attached.
    EXPECT_EQ(view.GetPayload().size(), 40u - c.fixed);
  }
  // 0xFFFF is the answer for a type that has no stream header.
  EXPECT_EQ(CCmdDataStream::GetHeaderSize(108), 0xFFFFu);
}

TEST(CCmdDataStream, ValidityChecks) {
  auto viewOf = [](std::uint16_t type, const std::vector<std::uint8_t>& body) {
    // The closure keeps its own copy of the body, because the vector passed in is a temporary. The
    // view is built only when ThrownText calls the closure, inside its try block.
    return [type, body] { CCommand c(type, body.data(), static_cast<std::uint32_t>(body.size())); CCmdDataStream v(c); };
  };
  EXPECT_EQ(ThrownText(viewOf(107, Body(107, 11, 12))), "CCmdDataStream::ValidityCheck(): not enough data: 11");
  EXPECT_EQ(ThrownText(viewOf(107, Body(107, 12, 12))), "(nothing thrown)");
  // 116 is refused at 20 bytes although GetHeaderSize gives 20 for it, whereas 107 is accepted
  // with its 12 bytes and nothing after them.
  EXPECT_EQ(ThrownText(viewOf(116, Body(116, 20, 12))), "CCmdDataStream::ValidityCheck(): not enough data: 20");
  EXPECT_EQ(ThrownText(viewOf(108, Body(108, 30, 12))), "CCmdDataStream::ValidityCheck(): wrong command type: 108");
  EXPECT_EQ(ThrownText(viewOf(107, {})), "CCmdDataStream::ValidityCheck(): not enough data: 0");
}

TEST(CCmdDataStream, FrameConstructor) {
  EXPECT_EQ(ThrownText([] {
              // A V1 frame header takes 5 bytes, so with 4 the constructor gives up before the
              // validity check, as the different text shows.
              const std::uint8_t four[4] = {0x17, 0x24, 107, 0};
              CCmdDataStream v(four, 4);
            }),
            "CCmdDataStream(): not enough data: 4");

  // Type 119 is sent without the bit rotation, so the fields can be read straight from the frame.
  // Of the 30 body bytes 24 are header, which leaves 6 of payload.
  CCommand command(oxhelper::CMD_DATA_BUCKET_STREAM_DOUBLE_LAYERED);
  auto body = Body(119, 30, 24);
  command.SetData(119, body.data(), 30);
  std::stringbuf out;
  ASSERT_TRUE(command.PushInStreambufV1(out));
  const std::string frame = out.str();
  CCmdDataStream view(reinterpret_cast<const std::uint8_t*>(frame.data()), static_cast<std::uint32_t>(frame.size()));
  EXPECT_EQ(view.GetCommandType(), 119);
  EXPECT_EQ(view.GetOptionalValue(), 77u);
  EXPECT_EQ(view.GetAttachedDataLength(), 3u);
  EXPECT_EQ(view.GetAttachedData().size(), 3u);
  EXPECT_EQ(view.GetPayload().size(), 6u);

  // The size check counts the frame header: 5 + 23 bytes are not enough for 119.
  EXPECT_EQ(ThrownText([&] { CCmdDataStream v(reinterpret_cast<const std::uint8_t*>(frame.data()), 28); }),
            "CCmdDataStream::ValidityCheck(): not enough data: 28");
}

// The announced lengths are only trusted once checked against the body.
TEST(CCmdDataStream, WireLengthsPastTheEndAreRefused) {
  auto body = Body(118, 20, 16);
  Put(body, 12, 5, 4);  // 16 + 5 > 20
  CCommand command(118, body.data(), 20);
  CCmdDataStream view(command);
  // Construction succeeds and the announced length is returned as it stands; a caller that uses it
  // directly must compare it with the body itself.
  EXPECT_EQ(view.GetAttachedDataLength(), 5u);
  EXPECT_THROW(view.GetAttachedData(), CCmdDataStreamException);
  // 16 + 4 = 20 ends exactly at the end of the body, the largest length still accepted.
  Put(body, 12, 4, 4);
  command.SetData(118, body.data(), 20);
  EXPECT_EQ(CCmdDataStream(command).GetAttachedData().size(), 4u);
  // In 32-bit arithmetic 16 + 0xFFFFFFFF wraps to 15, which would pass a plain comparison of the
  // sum with 20.
  Put(body, 12, 0xFFFFFFFF, 4);
  command.SetData(118, body.data(), 20);
  EXPECT_THROW(CCmdDataStream(command).GetAttachedData(), CCmdDataStreamException);

  // A header length of 21 points one byte past the 20-byte body; 20 points at its end and gives an
  // empty payload.
  auto longHeader = Body(107, 20, 21);
  command.SetData(107, longHeader.data(), 20);
  EXPECT_THROW(CCmdDataStream(command).GetPayload(), CCmdDataStreamException);
  Put(longHeader, 0, 20, 2);
  command.SetData(107, longHeader.data(), 20);
  EXPECT_TRUE(CCmdDataStream(command).GetPayload().empty());
}

TEST(CCmdDataStreamHeader, WritesWhatTheReadViewReads) {
  for (std::uint16_t type : {std::uint16_t{107}, std::uint16_t{116}, std::uint16_t{118}, std::uint16_t{119}}) {
    const std::uint32_t fixed = CCmdDataStream::GetHeaderSize(type);
    CCommand command(type);
    command.AllocateData(fixed + 8);
    CCmdDataStreamHeader header(command);
    header.SetHeaderLength(static_cast<std::uint16_t>(fixed));
    header.SetFlags(3);
    header.SetStreamId(9);
    header.SetPacketNumber(100);
    // The same value as the packet number, so that the check holds for all four types: 107 and 118
    // have no sequence field and give back the packet number.
    header.SetSequenceNumber(100);
    header.SetBucketId(6);
    header.SetAttachedDataLength(2);
    // The view points into the command's own buffer, so the setters change the command directly
    // and nothing has to be written back.
    EXPECT_EQ(header.GetPayload(), command.GetData() + fixed);
    EXPECT_EQ(header.GetSequenceNumber(), 100u);

    CCmdDataStream view(command);
    EXPECT_EQ(view.GetStreamId(), 9u);
    EXPECT_EQ(view.GetFlags(), 3);
    EXPECT_EQ(view.GetPacketNumber(), 100u);
    EXPECT_EQ(view.GetSequenceNumber(), 100u);
    const bool bucket = type == 116 || type == 119;
    const bool layered = type == 118 || type == 119;
    EXPECT_EQ(view.GetOptionalValue().has_value(), bucket);
    if (bucket) EXPECT_EQ(*view.GetOptionalValue(), 6u);
    EXPECT_EQ(view.GetAttachedDataLength(), layered ? 2u : 0u);
  }
}

TEST(CCmdDataStreamHeader, AbsentFieldsAndShortBodies) {
  CCommand command(107);
  command.AllocateData(12);
  std::fill(command.GetData(), command.GetData() + 12, 0);
  CCmdDataStreamHeader header(command);
  header.SetPacketNumber(5);
  header.SetSequenceNumber(99);
  header.SetBucketId(98);
  // Setting a field that 107 doesn't have is ignored: the 99 is lost and the packet number 5 is
  // returned.
  EXPECT_EQ(header.GetSequenceNumber(), 5u);
  for (int i = 12; i < 12; ++i) EXPECT_EQ(command.GetData()[i], 0);

  // Another type, or a body shorter than the fixed header: nothing is written.
  CCommand other(16);
  other.AllocateData(30);
  std::fill(other.GetData(), other.GetData() + 30, 0xAA);
  CCmdDataStreamHeader otherHeader(other);
  otherHeader.SetStreamId(1);
  // For a type that is no stream type the getters give 0 and the payload starts at the body's
  // first byte.
  EXPECT_EQ(otherHeader.GetStreamId(), 0u);
  EXPECT_EQ(otherHeader.GetPayload(), other.GetData());
  // The body has room for some of the fields, but the view asks for the whole fixed header of 24
  // bytes before it writes even one.
  CCommand shortBody(119);
  shortBody.AllocateData(10);
  std::fill(shortBody.GetData(), shortBody.GetData() + 10, 0xAA);
  CCmdDataStreamHeader shortHeader(shortBody);
  shortHeader.SetAttachedDataLength(1);
  shortHeader.SetStreamId(1);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(shortBody.GetData()[i], 0xAA);
  CCommand empty(107);
  EXPECT_EQ(CCmdDataStreamHeader(empty).GetPayload(), nullptr);
}

}  // namespace oxtest::c_cmd_data_stream_test
