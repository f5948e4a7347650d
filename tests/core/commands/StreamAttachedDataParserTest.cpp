// Extraction of the attached data of data-stream carrier commands.
#include <gtest/gtest.h>

#include "core/commands/BCommand.h"
#include "core/commands/BCommandParser.h"
#include "core/commands/CCmdDataStream.h"
#include "core/commands/CCmdDataStreamHeader.h"
#include "core/commands/CCommand.h"
#include "core/commands/StreamAttachedDataParser.h"
#include "support/LogCapture.h"

#include <cstring>
#include <vector>

namespace oxtest::stream_attached_data_parser_test {

namespace {

using oxhelper::BCommand;
using oxhelper::BCommandParser;
using oxhelper::CCommand;
using oxhelper::StreamAttachedDataParser;
using Bytes = std::vector<std::uint8_t>;

// Builds data-stream carrier commands around a serialized BCommand and checks what
// StreamAttachedDataParser::ExtractFromCCommand makes of them. The tests serialize the sample
// command, place its bytes behind the fixed header of a carrier, and compare the extracted command
// with a freshly built sample by value. The BCommandParser is passed in by the caller and keeps
// its state between calls, so a command may arrive in pieces as long as the same parser sees them
// in order. Bad carriers must yield null and a log line rather than an exception.
Bytes Wire(const BCommand& command) {
  const auto [length, buffer] = command.Serialize();
  return buffer ? Bytes(buffer.get(), buffer.get() + length) : Bytes();
}

// A data-stream carrier command of the type whose attached data are `attached`
// (announced as `announced` bytes), followed by 3 payload bytes.
CCommand DataStreamCommand(std::uint16_t type, const Bytes& attached, std::uint32_t announced) {
  const std::uint32_t fixed = oxhelper::CCmdDataStream::GetHeaderSize(type);
  CCommand command(type);
  const auto size = static_cast<std::uint32_t>(fixed + attached.size() + 3);
  command.AllocateData(size);
  // Fill before setting the header fields, or the fill would wipe them. The three payload bytes
  // stay 0xEE.
  std::memset(command.GetData(), 0xEE, size);
  oxhelper::CCmdDataStreamHeader header(command);
  // Counts the bytes really attached, not the announced ones, so a false announcement shows up
  // only in the attached data length.
  header.SetHeaderLength(static_cast<std::uint16_t>(fixed + attached.size()));
  header.SetFlags(0);
  header.SetPacketNumber(1);
  header.SetStreamId(9);
  header.SetSequenceNumber(1);
  header.SetBucketId(2);
  header.SetAttachedDataLength(announced);
  // An empty vector may return a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (!attached.empty()) std::memcpy(command.GetData() + fixed, attached.data(), attached.size());
  return command;
}

BCommand Attached() {
  BCommand c(33);
  c.AddParamByte(253, 2);
  c.AddParamString(1, L"attached");
  return c;
}

TEST(StreamAttachedDataParser, ExtractsTheAttachedCommandOfDoubleLayeredTypes) {
  for (const std::uint16_t type : {118, 119}) {
    BCommandParser parser(oxhelper::StreamCompression_Plain);
    const Bytes wire = Wire(Attached());
    const auto parsed = StreamAttachedDataParser::ExtractFromCCommand(
        parser, DataStreamCommand(type, wire, static_cast<std::uint32_t>(wire.size())));
    ASSERT_NE(parsed, nullptr) << type;
    EXPECT_EQ(*parsed, Attached());
    // Nothing is left half read, so the payload behind the attached data did not reach the parser.
    EXPECT_TRUE(parser.IsIdle());
  }
}

TEST(StreamAttachedDataParser, CommandWithoutAttachedDataGivesTheParsersNextCommand) {
  BCommandParser parser(oxhelper::StreamCompression_Plain);
  EXPECT_EQ(StreamAttachedDataParser::ExtractFromCCommand(parser, DataStreamCommand(107, {}, 0)), nullptr);
  // A command split over two carrier commands comes out with the second.
  const Bytes wire = Wire(Attached());
  const Bytes first(wire.begin(), wire.begin() + 6);
  const Bytes second(wire.begin() + 6, wire.end());
  // Null here means incomplete, not failed: the parser keeps these 6 bytes, and the next call must
  // use the same parser to finish the command.
  EXPECT_EQ(StreamAttachedDataParser::ExtractFromCCommand(parser, DataStreamCommand(118, first, 6)), nullptr);
  const auto parsed = StreamAttachedDataParser::ExtractFromCCommand(
      parser, DataStreamCommand(118, second, static_cast<std::uint32_t>(second.size())));
  ASSERT_NE(parsed, nullptr);
  EXPECT_EQ(*parsed, Attached());
}

TEST(StreamAttachedDataParser, BadCarrierCommandsGiveALevel300LineAndNothing) {
  struct Case {
    const char* name;
    CCommand command;
    const wchar_t* reason;
  };
  Bytes oversized = {9, 1, 7, 0, 0, 0, 0x80};  // a parameter of 2^31 bytes
  const Bytes wire = Wire(Attached());
  // Each case fails at a different check. In the third, wire.size() + 3 bytes follow the fixed
  // header but wire.size() + 4 are announced, one too many. In the last, the announced 7 bytes
  // match the attached ones, so the carrier is sound and the refusal comes from the
  // BCommandParser.
  const Case cases[] = {
      {"not a data stream", CCommand(5, wire.data(), static_cast<std::uint32_t>(wire.size())), L"wrong command type"},
      {"short body", CCommand(118, wire.data(), 10), L"not enough data"},
      {"attached past the end", DataStreamCommand(119, wire, static_cast<std::uint32_t>(wire.size() + 4)),
       L"runs past the end"},
      {"refused by the parser", DataStreamCommand(118, oversized, 7), L"exceeds the size limit"},
  };
  for (const auto& c : cases) {
    // A new capture and parser for each case, so that a line or leftover bytes from an earlier
    // case cannot satisfy or spoil the checks.
    oxtest::LogCapture log;
    BCommandParser parser(oxhelper::StreamCompression_Plain);
    EXPECT_EQ(StreamAttachedDataParser::ExtractFromCCommand(parser, c.command), nullptr) << c.name;
    EXPECT_TRUE(log.Contains(L"StreamAttachedDataParser::ExtractFromCCommand() exception: ", 300)) << c.name;
    EXPECT_TRUE(log.Contains(c.reason, 300)) << c.name;
    // Must hold for the last case too, where the parser had already been given bytes before it
    // refused them.
    EXPECT_TRUE(parser.IsIdle()) << c.name;
  }
}

}  // namespace

}  // namespace oxtest::stream_attached_data_parser_test
