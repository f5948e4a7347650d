// The frame reader of the channel on local TCP: frames cut anywhere, several
// in one piece, empty payloads, and the frames it refuses for good.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/commands/BCommand.h"
#include "core/commands/BCommandParser.h"
#include "core/commands/StreamDataBase.h"
#include "core/runtime/Logging.h"
#include "ipc/IpcStructParser.h"
#include "tests/ipc/ChannelFrame.h"
#include "tests/support/LogCapture.h"

namespace oxtest::ipc_struct_parser_test {

namespace {

using oxhelper::BCommand;
using oxhelper::IpcStructParser;
using channel_frame::Bytes;
using channel_frame::Frame;
using channel_frame::Wire;

BCommand Numbered(std::uint32_t n) {
  BCommand command(static_cast<std::uint8_t>(10 + n), 1, std::shared_ptr<const BCommand>());
  command.AddParamUInt(1, n);
  command.AddParamString(2, std::wstring(n * 10, L'x'));
  return command;
}

class IpcStructParserTest : public ::testing::Test {
 protected:
  void SetUp() override { oxhelper::SetLogLevel(50); }

  // Hands the bytes over and takes every command that is complete.
  void Feed(const Bytes& bytes) {
    received.AppendData(bytes.data(), static_cast<std::uint32_t>(bytes.size()), false);
    for (;;) {
      last = parser->ParseIpcStruct(received);
      if (last != IpcStructParser::Result_Complete) return;
      commands.push_back(*parser->TakeCommand());
    }
  }

  oxhelper::StreamDataBase received;
  std::unique_ptr<IpcStructParser> parser = std::make_unique<IpcStructParser>();
  std::vector<BCommand> commands;
  int last = -1;
  oxtest::LogCapture log;
};

// Three frames cut into every possible piece size: each command comes out
// whole, in order, when its last byte is there, and never earlier.
TEST_F(IpcStructParserTest, FramesCutAnywhereComeOutWholeAndInOrder) {
  Bytes stream;
  for (std::uint32_t n : {1u, 2u, 3u}) {
    const Bytes frame = Frame(Wire(Numbered(n)));
    stream.insert(stream.end(), frame.begin(), frame.end());
  }
  for (std::size_t piece = 1; piece <= stream.size(); ++piece) {
    SCOPED_TRACE(piece);
    commands.clear();
    std::vector<std::size_t> completedAt;
    for (std::size_t at = 0; at < stream.size(); at += piece) {
      const std::size_t before = commands.size();
      Feed(Bytes(stream.begin() + at, stream.begin() + std::min(stream.size(), at + piece)));
      for (std::size_t k = before; k < commands.size(); ++k) completedAt.push_back(std::min(stream.size(), at + piece));
    }
    ASSERT_EQ(commands.size(), 3u);
    for (std::uint32_t n = 1; n <= 3; ++n) EXPECT_EQ(commands[n - 1], Numbered(n));
    EXPECT_EQ(last, IpcStructParser::Result_NeedMore);
    EXPECT_EQ(received.GetPendingSize(), 0u);
    // Each command came with the piece that held its frame's last byte.
    std::size_t end = 0;
    for (std::uint32_t n = 1; n <= 3; ++n) {
      end += Frame(Wire(Numbered(n))).size();
      EXPECT_EQ(completedAt[n - 1], std::min(stream.size(), ((end + piece - 1) / piece) * piece));
    }
  }
}

// A length of 0 is a command of type 0; a version other than 1 is read.
TEST_F(IpcStructParserTest, AnEmptyPayloadIsACommandOfTypeZeroAndTheVersionIsNotChecked) {
  Feed(Frame({}));
  Feed(Frame(Wire(Numbered(4)), 8, 7));
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_EQ(commands[0].GetCommandType(), 0);
  EXPECT_TRUE(commands[0].GetParams().empty());
  EXPECT_EQ(commands[1], Numbered(4));
}

// Frames the reader refuses, each for good: no command, and every later
// call refuses again without a second line.
TEST_F(IpcStructParserTest, FramesThatCannotBeTakenWholeAreRefusedForGood) {
  Bytes trailing = Wire(Numbered(1));
  trailing.push_back(0);
  Bytes cut = Wire(Numbered(1));
  cut.pop_back();
  struct Case {
    const char* name;
    Bytes bytes;
    std::wstring line;
    int level;
  };
  const Case cases[] = {
      {"header size 16", Frame(Wire(Numbered(1)), 16),
       L"IpcStructParser::ParseIpcStruct() Received wrong data size=16, expected 8. Dump:\r\n", 400},
      {"payload over the limit", Frame({}, 8, 1, static_cast<std::uint32_t>(oxhelper::BCommandParser::kMaxCommandSize + 1)),
       L"IpcStructParser::ParseIpcStruct() Payload of 33554433 bytes exceeds the limit of 33554432", 300},
      {"a byte after the command", Frame(trailing), L"is not one command", 300},
      {"a command cut short", Frame(cut), L"is not one command", 300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    received.Clear();
    parser = std::make_unique<IpcStructParser>();
    commands.clear();
    log.Clear();
    Bytes bytes = c.bytes;
    const Bytes next = Frame(Wire(Numbered(2)));
    bytes.insert(bytes.end(), next.begin(), next.end());
    Feed(bytes);
    EXPECT_EQ(last, IpcStructParser::Result_Invalid);
    EXPECT_TRUE(commands.empty());
    EXPECT_TRUE(log.Contains(c.line, c.level));
    const std::size_t lines = log.Lines().size();
    Feed(Frame(Wire(Numbered(3))));
    EXPECT_EQ(last, IpcStructParser::Result_Invalid);
    EXPECT_TRUE(commands.empty());
    EXPECT_EQ(log.Lines().size(), lines);
  }
}

// The wrong header size is dumped with every buffered byte, and the bytes stay.
TEST_F(IpcStructParserTest, AWrongHeaderSizeIsDumped) {
  Feed({0x10, 0x00, 0xAB, 0xCD});
  EXPECT_EQ(last, IpcStructParser::Result_Invalid);
  EXPECT_EQ(received.GetPendingSize(), 4u);
  bool dumped = false;
  for (const auto& [level, line] : log.Lines()) {
    dumped |= level == 400 && line.find(L"Dump:\r\n") != std::wstring::npos && line.find(L"ab cd") != std::wstring::npos;
  }
  EXPECT_TRUE(dumped);
}

}  // namespace

}  // namespace oxtest::ipc_struct_parser_test
