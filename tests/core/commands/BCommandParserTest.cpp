// The incremental command parser: commands come out at their last byte, the
// start marker's flags, compressed streams, and the refusal of commands that
// announce more than the parser takes.
#include <gtest/gtest.h>

#include "core/commands/BCommand.h"
#include "core/commands/BCommandParser.h"
#include "core/commands/StreamData.h"
#include "core/commands/StreamDataZLib.h"
#include "core/runtime/CException.h"
#include "tests/core/commands/CommandTestSupport.h"

#include <string>
#include <thread>
#include <vector>

namespace oxtest::b_command_parser_test {

namespace {

using oxhelper::BCommand;
using oxhelper::BCommandParser;
using commandtest::Bytes;
using commandtest::ThrownText;

Bytes Wire(const BCommand& command) {
  const auto [length, buffer] = command.Serialize();
  return buffer ? Bytes(buffer.get(), buffer.get() + length) : Bytes();
}

BCommand Sample(std::uint8_t type) {
  BCommand c(type, 4, std::shared_ptr<const BCommand>());
  c.AddParamInt(1, 0x01020304);
  c.AddEmptyParam(2);
  c.AddParamString(3, L"text");
  c.AddParamStringA(200, std::string(700, 'y'));
  return c;
}

void Add(BCommandParser& parser, const Bytes& bytes) {
  parser.AddData(bytes.data(), static_cast<std::uint32_t>(bytes.size()), 0);
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A parameter head announcing `length` bytes, after a command head of one parameter.
Bytes HeadAnnouncing(std::uint32_t length) {
  return {9, 1, 7, static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8),
          static_cast<std::uint8_t>(length >> 16), static_cast<std::uint8_t>(length >> 24)};
}

TEST(BCommandParser, ByteAtATimeCompletesExactlyAtTheLastByte) {
  for (const BCommand& command : {Sample(85), BCommand(7)}) {
    BCommandParser parser(oxhelper::StreamCompression_Plain);
    const Bytes wire = Wire(command);
    for (std::size_t i = 0; i < wire.size(); ++i) {
      parser.AddData(&wire[i], 1, 0);
      const auto parsed = parser.Parse();
      if (i + 1 < wire.size()) {
        ASSERT_EQ(parsed, nullptr) << "byte " << i << " of " << wire.size();
        EXPECT_FALSE(parser.IsIdle());
      } else {
        ASSERT_NE(parsed, nullptr);
        EXPECT_EQ(*parsed, command);
      }
    }
    EXPECT_EQ(parser.Parse(), nullptr);
    EXPECT_TRUE(parser.IsIdle());
  }
}

TEST(BCommandParser, ZeroParameterCommandCompletesWithItsHead) {
  BCommandParser parser(oxhelper::StreamCompression_Plain);
  Add(parser, {7});
  EXPECT_EQ(parser.Parse(), nullptr);
  Add(parser, {0});
  const auto parsed = parser.Parse();
  ASSERT_NE(parsed, nullptr);
  EXPECT_EQ(parsed->GetCommandType(), 7);
  EXPECT_TRUE(parsed->GetParams().empty());
}

TEST(BCommandParser, StartMarkerFlags) {
  const Bytes a = Wire(Sample(1));
  const Bytes b = Wire(Sample(2));
  const Bytes c = Wire(Sample(3));

  {  // the first after construction carries 1; the buffer was empty after it, so the next carries 0
    BCommandParser parser(oxhelper::StreamCompression_Plain);
    Add(parser, a);
    EXPECT_EQ(parser.Parse()->GetFlags(), 1);
    Add(parser, b);
    EXPECT_EQ(parser.Parse()->GetFlags(), 0);
  }
  {  // two in one AddData both carry 1; the marker drops only when the buffer empties
    BCommandParser parser(oxhelper::StreamCompression_Plain);
    Add(parser, Concat({a, b}));
    EXPECT_EQ(parser.Parse()->GetFlags(), 1);
    EXPECT_EQ(parser.Parse()->GetFlags(), 1);
    Add(parser, c);
    EXPECT_EQ(parser.Parse()->GetFlags(), 0);
  }
  {  // part of the next command buffered keeps the marker
    BCommandParser parser(oxhelper::StreamCompression_Plain);
    Add(parser, Concat({a, Bytes(b.begin(), b.begin() + 3)}));
    EXPECT_EQ(parser.Parse()->GetFlags(), 1);
    Add(parser, Bytes(b.begin() + 3, b.end()));
    EXPECT_EQ(parser.Parse()->GetFlags(), 1);
  }
  for (const bool useReset : {true, false}) {  // Reset and Clear set the marker again
    BCommandParser parser(oxhelper::StreamCompression_Plain);
    Add(parser, a);
    ASSERT_EQ(parser.Parse()->GetFlags(), 1);
    Add(parser, Bytes(b.begin(), b.begin() + 10));
    ASSERT_EQ(parser.Parse(), nullptr);
    useReset ? parser.Reset() : parser.Clear();
    EXPECT_TRUE(parser.IsIdle());
    Add(parser, c);
    const auto parsed = parser.Parse();
    ASSERT_NE(parsed, nullptr) << (useReset ? "Reset" : "Clear");
    EXPECT_EQ(parsed->GetCommandType(), 3);
    EXPECT_EQ(parsed->GetFlags(), 1);
  }
}

// A plain buffer keeps its bytes over Reset; they are dropped only when they
// begin inside the half-read command that Reset forgets.
TEST(BCommandParser, ResetOnAPlainStreamKeepsWholeCommandsOnly) {
  const Bytes a = Wire(Sample(1));
  BCommandParser parser(oxhelper::StreamCompression_Plain);
  Add(parser, a);
  parser.Reset();
  const auto kept = parser.Parse();
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(*kept, Sample(1));

  Add(parser, Bytes(a.begin(), a.begin() + 12));
  ASSERT_EQ(parser.Parse(), nullptr);
  parser.Reset();
  EXPECT_TRUE(parser.IsIdle());
}

TEST(BCommandParser, FlagWordIsClearedByACompletedCommand) {
  BCommandParser parser(oxhelper::StreamCompression_Plain);
  parser.AddFlags(0x2);
  parser.AddFlags(0x80);
  EXPECT_EQ(parser.GetFlagWord(), 0x82);
  Add(parser, Wire(BCommand(7)));
  ASSERT_NE(parser.Parse(), nullptr);
  EXPECT_EQ(parser.GetFlagWord(), 0);
}

TEST(BCommandParser, CompressedStreamsCarryCommandsAcrossPackets) {
  for (std::uint32_t type = oxhelper::StreamCompression_Level9; type <= oxhelper::StreamCompression_Stored; ++type) {
    auto sender = oxhelper::CreateStreamData(oxhelper::StreamDirection_Compress, type, false);
    BCommandParser parser(type);
    std::vector<BCommand> sent;
    for (int packet = 0; packet < 3; ++packet) {
      // Two commands per packet, the second one split over this packet and the next.
      for (int k = 0; k < 2; ++k) {
        BCommand command = Sample(static_cast<std::uint8_t>(10 * packet + k));
        command.AddParamInt(5, packet * 100 + k);
        command.SerializeToStreamData(*sender);
        sent.push_back(command);
      }
      Bytes packetBytes(sender->GetPendingSize());
      ASSERT_TRUE(sender->ReadData(packetBytes.data(), static_cast<std::uint32_t>(packetBytes.size())));
      ASSERT_GE(packetBytes.size(), 4u);
      EXPECT_EQ(Bytes(packetBytes.end() - 4, packetBytes.end()), (Bytes{0x00, 0x00, 0xFF, 0xFF})) << type;
      Add(parser, packetBytes);
    }
    std::vector<BCommand> received;
    while (auto parsed = parser.Parse()) received.push_back(*parsed);
    ASSERT_EQ(received.size(), sent.size()) << "stream type " << type;
    for (std::size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(received[i], sent[i]) << type << " #" << i;
    EXPECT_TRUE(parser.IsIdle());
  }
}

TEST(BCommandParser, SerializeToStreamDataWritesTheWireForm) {
  auto plain = oxhelper::CreateStreamData(oxhelper::StreamDirection_Compress, oxhelper::StreamCompression_Plain, false);
  const BCommand command = Sample(85);
  command.SerializeToStreamData(*plain);
  Bytes written(plain->GetPendingSize());
  ASSERT_TRUE(plain->ReadData(written.data(), static_cast<std::uint32_t>(written.size())));
  EXPECT_EQ(written, Wire(command));
}

// Announced lengths above what the parser takes: refused when the parameter
// head is read, with the parser left cleared so that the next call goes on.
TEST(BCommandParser, OversizedLengthsAreRefusedAndTheParserIsCleared) {
  struct Case {
    const char* name;
    Bytes bytes;
  };
  // A command whose parameters add up past the limit: 3 parameters of 12 MiB.
  const std::uint32_t twelveMiB = 12u * 1024u * 1024u;
  Bytes accumulating = {9, 3, 1, 0, 0, 0xC0, 0};
  for (std::uint32_t i = 0; i < twelveMiB; ++i) accumulating.push_back(0);
  for (std::uint8_t id : {2, 3}) {
    accumulating.insert(accumulating.end(), {id, 0, 0, 0xC0, 0});
    accumulating.resize(accumulating.size() + (id == 2 ? twelveMiB : 0));
  }
  const Case cases[] = {
      {"2^31", HeadAnnouncing(0x80000000u)},
      {"2^32-1", HeadAnnouncing(0xFFFFFFFFu)},
      {"limit", HeadAnnouncing(static_cast<std::uint32_t>(BCommandParser::kMaxCommandSize))},
      {"accumulated", accumulating},
  };
  for (const auto& c : cases) {
    BCommandParser parser(oxhelper::StreamCompression_Plain);
    Add(parser, Wire(BCommand(1)));
    ASSERT_NE(parser.Parse(), nullptr);
    Add(parser, c.bytes);
    std::string text = ThrownText([&] {
      while (parser.Parse()) {
      }
    });
    EXPECT_EQ(text, BCommandParser::kCommandTooLongText) << c.name;
    EXPECT_TRUE(parser.IsIdle()) << c.name;
    EXPECT_EQ(ThrownText([&] { EXPECT_EQ(parser.Parse(), nullptr); }), "(nothing thrown)") << c.name;
    // The stream goes on with a fresh start marker.
    Add(parser, Wire(Sample(4)));
    const auto parsed = parser.Parse();
    ASSERT_NE(parsed, nullptr) << c.name;
    EXPECT_EQ(*parsed, Sample(4));
    EXPECT_EQ(parsed->GetFlags(), 1) << c.name;
  }
}

TEST(BCommandParser, LengthJustUnderTheLimitIsAwaited) {
  BCommandParser parser(oxhelper::StreamCompression_Plain);
  // head (2) + parameter head (5) + data = exactly the limit
  Add(parser, HeadAnnouncing(static_cast<std::uint32_t>(BCommandParser::kMaxCommandSize - 7)));
  EXPECT_EQ(parser.Parse(), nullptr);
  EXPECT_FALSE(parser.IsIdle());
  EXPECT_EQ(parser.GetStreamData()->GetPendingSize(), 0u);
}

TEST(BCommandParser, InflateLimitInAddDataForgetsThePartialCommand) {
  auto sender = oxhelper::CreateStreamData(oxhelper::StreamDirection_Compress, oxhelper::StreamCompression_Level6, false);
  BCommandParser parser(oxhelper::StreamCompression_Level6);
  auto* inflating = dynamic_cast<oxhelper::StreamDataZLib*>(parser.GetStreamData().get());
  ASSERT_NE(inflating, nullptr);
  inflating->SetInflateLimit(1000);

  BCommand small(1);
  small.AddParamStringA(1, std::string(100, 'a'));
  BCommand big(2);
  std::string noise(5000, '\0');
  std::uint32_t x = 12345;
  for (char& ch : noise) {
    x = x * 1103515245u + 12345u;
    ch = static_cast<char>(x >> 24);
  }
  big.AddParamStringA(1, noise);  // does not compress, so a piece of the packet is a piece of the command
  small.SerializeToStreamData(*sender);
  Bytes packet(sender->GetPendingSize());
  ASSERT_TRUE(sender->ReadData(packet.data(), static_cast<std::uint32_t>(packet.size())));
  Add(parser, packet);
  ASSERT_NE(parser.Parse(), nullptr);
  big.SerializeToStreamData(*sender);
  packet.resize(sender->GetPendingSize());
  ASSERT_TRUE(sender->ReadData(packet.data(), static_cast<std::uint32_t>(packet.size())));
  // Half of the big command's packet inflates to a partial command, the rest past the limit.
  Add(parser, Bytes(packet.begin(), packet.begin() + 200));
  EXPECT_EQ(parser.Parse(), nullptr);
  EXPECT_FALSE(parser.IsIdle());
  EXPECT_EQ(ThrownText([&] { Add(parser, Bytes(packet.begin() + 200, packet.end())); }),
            oxhelper::StreamDataZLib::kInflateLimitText);
  EXPECT_TRUE(parser.IsIdle());
  EXPECT_EQ(parser.Parse(), nullptr);
}

TEST(BCommandParser, UnknownStreamTypesAreRefused) {
  for (std::uint32_t type : {0u, 9u}) {
    EXPECT_THROW(BCommandParser parser(type), oxhelper::CException) << type;
  }
}

TEST(BCommandParser, BytesAddedFromAnotherThreadWhileParsing) {
  BCommandParser parser(oxhelper::StreamCompression_Plain);
  constexpr int kCommands = 2000;
  std::thread producer([&] {
    for (int i = 0; i < kCommands; ++i) {
      BCommand c(5);
      c.AddParamInt(1, i);
      const Bytes wire = Wire(c);
      // In two pieces, so that the parser often sees half a command.
      parser.AddData(wire.data(), 4, 0);
      parser.AddData(wire.data() + 4, static_cast<std::uint32_t>(wire.size() - 4), 0);
    }
  });
  int next = 0;
  while (next < kCommands) {
    if (auto parsed = parser.Parse()) {
      ASSERT_EQ(parsed->GetParamInt(1).second, next);
      ++next;
    } else {
      std::this_thread::yield();
    }
  }
  producer.join();
  EXPECT_TRUE(parser.IsIdle());
}

}  // namespace

}  // namespace oxtest::b_command_parser_test
