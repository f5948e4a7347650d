// Feeds arbitrary packets to the double-layered parser with attached lengths
// taken from the input, which may exceed the packet.
//
// Without flag 0x80, chunked parsing equals one-shot parsing layer by layer:
// the data commands that come out (without what is attached to them) are the
// commands a parser of the data layer gives for all data bytes handed over at
// once, and every attached command that comes out is one of those a plain
// parser gives for all attached bytes at once, in the same order (an attached
// command that completes in a parse without a data command is dropped by
// design). Compared when no command or packet was refused.
//
// Input: byte 0 selects the data layer's stream type (bit 0: plain or level 3)
// and whether flag 0x80 is set before each parse (bit 1); then packets, each a
// size byte, an attached-length byte and up to size bytes.
#include "core/commands/BCommand.h"
#include "core/commands/DoubleLayeredDataBCommandParser.h"
#include "core/commands/StreamData.h"
#include "core/runtime/CException.h"
#include "FuzzSupport.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace oxfuzz::double_layered_parser_fuzz {

namespace {

using Wire = std::vector<std::uint8_t>;

Wire WireOf(const oxhelper::BCommand& command) {
  const auto bytes = command.Serialize();
  return Wire(bytes.second.get(), bytes.second.get() + bytes.first);
}

// The commands of `bytes` handed over at once, up to the first refused one;
// false when one was refused.
bool ParseAtOnce(std::uint32_t streamType, const Wire& bytes, std::vector<Wire>& out) {
  oxhelper::BCommandParser parser(streamType);
  try {
    if (!bytes.empty()) parser.AddData(bytes.data(), static_cast<std::uint32_t>(bytes.size()), 0);
    while (const auto command = parser.Parse()) out.push_back(WireOf(*command));
  } catch (const oxhelper::CException&) {
    return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = oxfuzz::QuietLogging();
  (void)quiet;
  if (size == 0) return 0;

  const std::uint32_t streamType =
      (data[0] & 1) != 0 ? oxhelper::StreamCompression_Level3 : oxhelper::StreamCompression_Plain;
  const bool rebuild = (data[0] & 2) != 0;
  oxhelper::DoubleLayeredDataBCommandParser parser(streamType);

  std::vector<Wire> outer;
  std::vector<Wire> inner;
  Wire dataBytes;
  Wire attachedBytes;
  bool refused = false;
  std::size_t position = 1;
  while (position + 2 <= size && !refused) {
    const std::size_t length = std::min<std::size_t>(data[position], size - position - 2);
    const std::uint32_t attached = data[position + 1];
    position += 2;
    const std::uint8_t* packet = data + position;
    position += length;
    try {
      parser.AddData(packet, static_cast<std::uint32_t>(length), attached);
      attachedBytes.insert(attachedBytes.end(), packet, packet + attached);
      dataBytes.insert(dataBytes.end(), packet + attached, packet + length);
    } catch (const oxhelper::CException&) {
      // An attached length beyond the packet adds nothing; any other refusal
      // ends the comparison.
      if (attached <= length) refused = true;
    }
    for (int i = 0; i < 4; ++i) {
      if (rebuild) parser.AddFlags(oxhelper::DoubleLayeredDataBCommandParser::kFlagRebuildOuterCommand);
      try {
        const auto command = parser.Parse();
        if ((parser.GetFlagWord() & 0x80) != 0) std::abort();
        if (!command) continue;
        const auto& attachedCommand = command->GetAttachedCommand();
        if (attachedCommand) {
          const auto wire = attachedCommand->Serialize();
          oxhelper::BCommand again;
          if (!again.DeserializeComplete(wire)) std::abort();
          inner.push_back(WireOf(*attachedCommand));
        }
        outer.push_back(WireOf(*command));
      } catch (const oxhelper::CException&) {
        if ((parser.GetFlagWord() & 0x80) != 0) std::abort();
        refused = true;
        break;
      }
    }
  }
  if (!rebuild && !refused) {
    // What the four parses per packet left behind.
    try {
      while (const auto command = parser.Parse()) {
        if (command->GetAttachedCommand()) inner.push_back(WireOf(*command->GetAttachedCommand()));
        outer.push_back(WireOf(*command));
      }
    } catch (const oxhelper::CException&) {
      refused = true;
    }
  }
  parser.Clear();
  if (!parser.IsIdle()) std::abort();
  if (rebuild || refused) return 0;

  std::vector<Wire> wholeData;
  std::vector<Wire> wholeAttached;
  if (!ParseAtOnce(streamType, dataBytes, wholeData)) std::abort();
  // The attached layer gives at most one command per parse, so the chunked
  // parser may never have reached a command that the one-shot parse refuses.
  ParseAtOnce(oxhelper::StreamCompression_Plain, attachedBytes, wholeAttached);
  if (outer != wholeData) std::abort();
  // The attached commands: in order, none that was not sent.
  auto next = wholeAttached.begin();
  for (const Wire& w : inner) {
    next = std::find(next, wholeAttached.end(), w);
    if (next == wholeAttached.end()) std::abort();
    ++next;
  }
  return 0;
}

}  // namespace oxfuzz::double_layered_parser_fuzz
