// Feeds arbitrary bytes to the incremental parser in chunks whose sizes come
// from the input itself, over a plain and an inflating stream. Whatever the
// parser hands out must write back to a form that parses to the same command,
// and a refused command must leave the parser able to go on.
//
// Input: byte 0 selects the stream type (even: plain, odd: level 6 inflate);
// then chunks, each a size byte followed by up to that many bytes.
#include "core/commands/BCommand.h"
#include "core/commands/BCommandParser.h"
#include "core/commands/StreamData.h"
#include "core/runtime/CException.h"
#include "core/runtime/Logging.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

void CheckParsed(const oxhelper::BCommand& command) {
  const auto wire = command.Serialize();
  oxhelper::BCommand again;
  if (!again.DeserializeComplete(wire) || !(again == command)) std::abort();
  if (command.GetSerializedSize() > oxhelper::BCommandParser::kMaxCommandSize) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = [] {
    oxhelper::SetLogLevel(1000);
    return true;
  }();
  (void)quiet;
  if (size == 0) return 0;

  const std::uint32_t streamType =
      (data[0] & 1) != 0 ? oxhelper::StreamCompression_Level6 : oxhelper::StreamCompression_Plain;
  oxhelper::BCommandParser parser(streamType);
  std::size_t position = 1;
  int parsed = 0;
  while (position < size) {
    const std::size_t chunk = std::min<std::size_t>(data[position], size - position - 1);
    ++position;
    try {
      parser.AddData(data + position, static_cast<std::uint32_t>(chunk), 0);
    } catch (const oxhelper::CException&) {
      if (!parser.IsIdle()) std::abort();
    }
    position += chunk;
    for (;;) {
      try {
        const auto command = parser.Parse();
        if (!command) break;
        CheckParsed(*command);
        ++parsed;
      } catch (const oxhelper::CException&) {
        // A refused command leaves the parser cleared: the next call does not throw again.
        if (!parser.IsIdle()) std::abort();
        if (parser.Parse() != nullptr) std::abort();
        break;
      }
    }
    if ((data[position - chunk - 1] & 0x80) != 0 && parsed % 7 == 3) parser.Reset();
  }
  parser.Clear();
  if (!parser.IsIdle()) std::abort();
  return 0;
}
