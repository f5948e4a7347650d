// Feeds arbitrary packets to the double-layered parser with attached lengths
// taken from the input, which may exceed the packet.
//
// Input: byte 0 selects the data layer's stream type (bit 0: plain or level 3)
// and whether flag 0x80 is set before each parse (bit 1); then packets, each a
// size byte, an attached-length byte and up to size bytes.
#include "core/commands/BCommand.h"
#include "core/commands/DoubleLayeredDataBCommandParser.h"
#include "core/commands/StreamData.h"
#include "core/runtime/CException.h"
#include "core/runtime/Logging.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = [] {
    oxhelper::SetLogLevel(1000);
    return true;
  }();
  (void)quiet;
  if (size == 0) return 0;

  const std::uint32_t streamType =
      (data[0] & 1) != 0 ? oxhelper::StreamCompression_Level3 : oxhelper::StreamCompression_Plain;
  const bool rebuild = (data[0] & 2) != 0;
  oxhelper::DoubleLayeredDataBCommandParser parser(streamType);
  std::size_t position = 1;
  while (position + 2 <= size) {
    const std::size_t length = std::min<std::size_t>(data[position], size - position - 2);
    const std::uint32_t attached = data[position + 1];
    position += 2;
    try {
      parser.AddData(data + position, static_cast<std::uint32_t>(length), attached);
    } catch (const oxhelper::CException&) {
    }
    position += length;
    for (int i = 0; i < 4; ++i) {
      if (rebuild) parser.AddFlags(oxhelper::DoubleLayeredDataBCommandParser::kFlagRebuildOuterCommand);
      try {
        const auto command = parser.Parse();
        if ((parser.GetFlagWord() & 0x80) != 0) std::abort();
        if (!command) continue;
        const auto& inner = command->GetAttachedCommand();
        if (inner) {
          const auto wire = inner->Serialize();
          oxhelper::BCommand again;
          if (!again.DeserializeComplete(wire)) std::abort();
        }
      } catch (const oxhelper::CException&) {
        if ((parser.GetFlagWord() & 0x80) != 0) std::abort();
      }
    }
  }
  parser.Clear();
  if (!parser.IsIdle()) std::abort();
  return 0;
}
