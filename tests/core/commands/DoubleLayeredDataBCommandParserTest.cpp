// The double-layered parser: attached commands joined to the data commands,
// the outer command rebuilt from parameter 253 under flag bit 0x80, and the
// attached length checked against the data handed over.
#include <gtest/gtest.h>

#include "core/commands/BCommand.h"
#include "core/commands/DoubleLayeredDataBCommandParser.h"
#include "core/commands/StreamData.h"
#include "core/runtime/CException.h"

#include <optional>
#include <vector>

namespace oxtest::double_layered_data_b_command_parser_test {

namespace {

using oxhelper::BCommand;
using oxhelper::DoubleLayeredDataBCommandParser;
using Bytes = std::vector<std::uint8_t>;

// A command that serializes to no buffer gives an empty vector, so the callers need no null check.
Bytes Wire(const BCommand& command) {
  const auto [length, buffer] = command.Serialize();
  return buffer ? Bytes(buffer.get(), buffer.get() + length) : Bytes();
}

// One packet: the attached layer first, then the data layer.
void AddPacket(DoubleLayeredDataBCommandParser& parser, const Bytes& attached, const Bytes& data) {
  Bytes packet = attached;
  packet.insert(packet.end(), data.begin(), data.end());
  // The last argument is the length of the attached part at the front, which is where the parser
  // splits the packet. An empty attached layer gives 0 and the whole packet is data.
  parser.AddData(packet.data(), static_cast<std::uint32_t>(packet.size()), static_cast<std::uint32_t>(attached.size()));
}

// Parameter 253 carries the kind from which the outer command can be rebuilt. Without a value the
// parameter is left out altogether, which is a different case from kind 0.
BCommand Inner(std::optional<std::uint8_t> kind) {
  BCommand inner(33);
  inner.AddParamString(1, L"inner");
  if (kind) inner.AddParamByte(253, *kind);
  return inner;
}

TEST(DoubleLayeredDataBCommandParser, AttachedCommandJoinsTheDataCommand) {
  DoubleLayeredDataBCommandParser parser(oxhelper::StreamCompression_Plain);
  BCommand outer(85, 4, std::shared_ptr<const BCommand>());
  outer.AddParamInt(1, 5);
  AddPacket(parser, Wire(Inner(3)), Wire(outer));
  const auto parsed = parser.Parse();
  ASSERT_NE(parsed, nullptr);
  // This holds although the parsed command has an attachment and the outer one has none, so
  // equality does not cover the attached command. That is why the attachment is compared on its
  // own below.
  EXPECT_EQ(*parsed, outer);
  ASSERT_NE(parsed->GetAttachedCommand(), nullptr);
  EXPECT_EQ(*parsed->GetAttachedCommand(), Inner(3));
  EXPECT_TRUE(parser.IsIdle());

  // A data command alone comes out without attachment.
  AddPacket(parser, {}, Wire(outer));
  const auto alone = parser.Parse();
  ASSERT_NE(alone, nullptr);
  EXPECT_EQ(alone->GetAttachedCommand(), nullptr);
}

TEST(DoubleLayeredDataBCommandParser, OuterCommandRebuiltFromParameter253) {
  struct Case {
    std::optional<std::uint8_t> kind;
    int expectedType;  // -1: no result
  };
  // Kinds 3, 2 and 1 stand for the outer types 85, 87 and 86. Kind 0, kind 4 and a missing
  // parameter name no outer command, so Parse gives null.
  const Case cases[] = {{3, 85}, {2, 87}, {1, 86}, {0, -1}, {4, -1}, {std::nullopt, -1}};
  for (const auto& c : cases) {
    // A new parser for each case keeps a kind that gives no result from leaving anything behind
    // for the next one.
    DoubleLayeredDataBCommandParser parser(oxhelper::StreamCompression_Plain);
    parser.AddFlags(0x80);
    AddPacket(parser, Wire(Inner(c.kind)), {});
    const auto parsed = parser.Parse();
    const int kind = c.kind ? *c.kind : -1;
    // The bit has to be gone whether or not a command came out, otherwise it would act on a later
    // packet.
    EXPECT_EQ(parser.GetFlagWord() & 0x80, 0) << kind;
    if (c.expectedType < 0) {
      EXPECT_EQ(parsed, nullptr) << kind;
      continue;
    }
    ASSERT_NE(parsed, nullptr) << kind;
    EXPECT_EQ(parsed->GetCommandType(), c.expectedType);
    EXPECT_EQ(parsed->GetCommandClass(), 4);
    EXPECT_EQ(parsed->GetParams().size(), 1u);  // the class and nothing else
    ASSERT_NE(parsed->GetAttachedCommand(), nullptr);
    EXPECT_EQ(*parsed->GetAttachedCommand(), Inner(c.kind));
  }
}

TEST(DoubleLayeredDataBCommandParser, WithoutFlag0x80AnAttachedCommandAloneGivesNothing) {
  DoubleLayeredDataBCommandParser parser(oxhelper::StreamCompression_Plain);
  AddPacket(parser, Wire(Inner(3)), {});
  EXPECT_EQ(parser.Parse(), nullptr);
  // The flag applies to one parse only.
  parser.AddFlags(0x81);
  // The first Parse has already used up the attached command, so setting the bit afterwards finds
  // nothing to rebuild from.
  EXPECT_EQ(parser.Parse(), nullptr);
  // Only 0x80 is taken off: 0x81 becomes 0x01, and the other flag bit stays.
  EXPECT_EQ(parser.GetFlagWord(), 0x01);
}

TEST(DoubleLayeredDataBCommandParser, AttachedLengthBeyondTheDataIsRefused) {
  DoubleLayeredDataBCommandParser parser(oxhelper::StreamCompression_Plain);
  const Bytes wire = Wire(Inner(1));
  try {
    // The attached length is one more than the bytes handed over, the smallest value that has to
    // be refused.
    parser.AddData(wire.data(), static_cast<std::uint32_t>(wire.size()), static_cast<std::uint32_t>(wire.size() + 1));
    FAIL() << "no exception";
  } catch (const oxhelper::CException& e) {
    EXPECT_STREQ(e.what(), DoubleLayeredDataBCommandParser::kAttachedLengthText);
  }
  // The refusal comes before either layer takes in data, so the parser is still usable.
  EXPECT_TRUE(parser.IsIdle());
}

TEST(DoubleLayeredDataBCommandParser, RefusedAttachedCommandClearsTheLayerAndTheFlag) {
  DoubleLayeredDataBCommandParser parser(oxhelper::StreamCompression_Plain);
  parser.AddFlags(0x80);
  // The bytes are type 9, one parameter, id 7 and the little-endian length 0x80000000. The length
  // alone must be refused, without waiting for that many bytes to arrive.
  AddPacket(parser, {9, 1, 7, 0, 0, 0, 0x80}, {});  // a parameter of 2^31 bytes
  EXPECT_THROW(parser.Parse(), oxhelper::CException);
  EXPECT_EQ(parser.GetFlagWord() & 0x80, 0);
  EXPECT_TRUE(parser.IsIdle());
  // A normal packet has to parse right after the failure. Any of the refused bytes still in the
  // attached layer would be read as the start of this command.
  AddPacket(parser, Wire(Inner(1)), Wire(BCommand(86)));
  const auto parsed = parser.Parse();
  ASSERT_NE(parsed, nullptr);
  EXPECT_EQ(parsed->GetCommandType(), 86);
  EXPECT_NE(parsed->GetAttachedCommand(), nullptr);
}

TEST(DoubleLayeredDataBCommandParser, CompressedDataLayerWithPlainAttachedLayer) {
  auto sender = oxhelper::CreateStreamData(oxhelper::StreamDirection_Compress, oxhelper::StreamCompression_Level3, false);
  // The compression level given here applies to the data layer only. The attached bytes added
  // below are plain and must still be read as they are.
  DoubleLayeredDataBCommandParser parser(oxhelper::StreamCompression_Level3);
  BCommand outer(87, 4, std::shared_ptr<const BCommand>());
  outer.AddParamStringA(2, std::string(3000, 'z'));
  outer.SerializeToStreamData(*sender);
  Bytes data(sender->GetPendingSize());
  // Takes everything the sender has pending, so the packet holds the complete compressed command.
  ASSERT_TRUE(sender->ReadData(data.data(), static_cast<std::uint32_t>(data.size())));
  AddPacket(parser, Wire(Inner(2)), data);
  const auto parsed = parser.Parse();
  ASSERT_NE(parsed, nullptr);
  EXPECT_EQ(*parsed, outer);
  ASSERT_NE(parsed->GetAttachedCommand(), nullptr);
  EXPECT_EQ(*parsed->GetAttachedCommand(), Inner(2));
}

TEST(DoubleLayeredDataBCommandParser, ClearForgetsBothLayersAndTheFlags) {
  DoubleLayeredDataBCommandParser parser(oxhelper::StreamCompression_Plain);
  parser.AddFlags(0x80);
  const Bytes inner = Wire(Inner(3));
  // Both layers stop in the middle of a command: the attached one within its first parameter's
  // length, the data one right after a parameter id. Parse has to keep both and wait, so the
  // parser is not idle.
  AddPacket(parser, Bytes(inner.begin(), inner.begin() + 4), {5, 1, 1});
  EXPECT_EQ(parser.Parse(), nullptr);
  EXPECT_FALSE(parser.IsIdle());
  // Sets the bit once more so that Clear has a flag to remove, whatever the Parse before it did
  // with the first one.
  parser.AddFlags(0x80);
  parser.Clear();
  EXPECT_TRUE(parser.IsIdle());
  EXPECT_EQ(parser.GetFlagWord(), 0);
}

TEST(DoubleLayeredDataBCommandParser, OuterCommandKindOfTheSendingSide) {
  struct Case {
    std::uint8_t type;
    std::uint8_t commandClass;
    std::uint8_t kind;
  };
  // The reverse of the rebuilding table above. Type and class must both match: 85 with class 3 and
  // 88 with class 4 each have one of them right and still give 0, the kind from which nothing is
  // rebuilt.
  const Case cases[] = {{85, 4, 3}, {87, 4, 2}, {86, 4, 1}, {85, 3, 0}, {88, 4, 0}, {86, 0, 0}};
  for (const auto& c : cases) {
    const BCommand outer(c.type, c.commandClass, std::shared_ptr<const BCommand>());
    EXPECT_EQ(DoubleLayeredDataBCommandParser::OuterCommandKind(outer), c.kind)
        << int(c.type) << "/" << int(c.commandClass);
  }
}

}  // namespace

}  // namespace oxtest::double_layered_data_b_command_parser_test
