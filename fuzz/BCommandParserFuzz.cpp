// Feeds arbitrary bytes to the incremental parser in chunks whose sizes come
// from the input itself, over a plain and an inflating stream. Whatever the
// parser hands out must write back to a form that parses to the same command,
// and a refused command must leave the parser able to go on.
//
// Chunked parsing equals one-shot parsing: the same bytes handed over at once
// give the same commands, and a command refused in one way of feeding is
// refused in the other (up to the first refusal; the start-marker flags of the
// commands depend on the chunking by design and are not compared).
//
// Input: byte 0 selects the stream type (bit 0 clear: plain, set: level 6
// inflate) and whether the parser is reset between chunks (bit 1; no
// comparison then); then chunks, each a size byte followed by up to that many
// bytes.
#include "core/commands/BCommand.h"
#include "core/commands/BCommandParser.h"
#include "core/commands/StreamData.h"
#include "core/runtime/CException.h"
#include "FuzzSupport.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace oxfuzz::b_command_parser_fuzz {

namespace {

using Wire = std::vector<std::uint8_t>;

void CheckParsed(const oxhelper::BCommand& command) {
  const auto wire = command.Serialize();
  oxhelper::BCommand again;
  if (!again.DeserializeComplete(wire) || !(again == command)) std::abort();
  if (command.GetSerializedSize() > oxhelper::BCommandParser::kMaxCommandSize) std::abort();
}

Wire WireOf(const oxhelper::BCommand& command) {
  const auto bytes = command.Serialize();
  return Wire(bytes.second.get(), bytes.second.get() + bytes.first);
}

// Parses until nothing more comes out; true when a command was refused.
bool ParseAll(oxhelper::BCommandParser& parser, std::vector<Wire>& out) {
  for (;;) {
    std::shared_ptr<oxhelper::BCommand> command;
    try {
      command = parser.Parse();
    } catch (const oxhelper::CException&) {
      // A refused command leaves the parser cleared: the next call does not throw again.
      if (!parser.IsIdle()) std::abort();
      if (parser.Parse() != nullptr) std::abort();
      return true;
    }
    if (!command) return false;
    CheckParsed(*command);
    out.push_back(WireOf(*command));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = oxfuzz::QuietLogging();
  (void)quiet;
  if (size == 0) return 0;

  const std::uint32_t streamType =
      (data[0] & 1) != 0 ? oxhelper::StreamCompression_Level6 : oxhelper::StreamCompression_Plain;
  const bool withResets = (data[0] & 2) != 0;
  oxhelper::BCommandParser parser(streamType);

  // Chunked, up to the first refusal (when comparing).
  std::vector<Wire> chunked;
  Wire fed;                // the bytes the parser took before the first refusal
  bool refusedInParse = false;
  bool stopped = false;
  std::size_t position = 1;
  while (position < size) {
    const std::size_t chunk = std::min<std::size_t>(data[position], size - position - 1);
    const bool reset = withResets && (data[position] & 0x80) != 0;
    ++position;
    const std::uint8_t* bytes = data + position;
    position += chunk;
    try {
      parser.AddData(bytes, static_cast<std::uint32_t>(chunk), 0);
    } catch (const oxhelper::CException&) {
      if (!parser.IsIdle()) std::abort();
      stopped = true;
    }
    if (!stopped) fed.insert(fed.end(), bytes, bytes + chunk);
    if (!stopped && ParseAll(parser, chunked)) refusedInParse = stopped = true;
    if (withResets) {
      stopped = false;  // no comparison: keep feeding whatever happens
      if (reset) parser.Reset();
    }
    if (stopped) break;
  }
  parser.Clear();
  if (!parser.IsIdle()) std::abort();
  if (withResets) return 0;

  // One shot: the same bytes at once.
  oxhelper::BCommandParser oneShot(streamType);
  std::vector<Wire> whole;
  bool refused = false;
  if (!fed.empty()) {
    try {
      oneShot.AddData(fed.data(), static_cast<std::uint32_t>(fed.size()), 0);
    } catch (const oxhelper::CException&) {
      std::abort();  // these bytes were taken piece by piece
    }
    refused = ParseAll(oneShot, whole);
  }
  if (refused != refusedInParse || whole != chunked) std::abort();
  return 0;
}

}  // namespace oxfuzz::b_command_parser_fuzz
