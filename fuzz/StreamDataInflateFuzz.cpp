// Feeds arbitrary bytes, cut into packets, to a decompressing stream buffer and
// drains it the way a command parser does. Output beyond the buffer's limit
// must end in the limit exception, never in unbounded growth.
#include "core/commands/StreamDataZLib.h"
#include "core/runtime/CException.h"
#include "core/runtime/Logging.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = [] {
    oxhelper::SetLogLevel(1000);
    return true;
  }();
  (void)quiet;
  if (size < 1) return 0;

  constexpr std::size_t kLimit = 1u << 20;
  oxhelper::StreamDataZLib buffer(oxhelper::StreamDirection_Decompress, 3);
  buffer.SetInflateLimit(kLimit);
  // The first byte chooses the packet size; the rest is the compressed stream.
  const std::size_t packet = 1 + data[0] * 16u;
  std::vector<std::uint8_t> out(4096);
  for (std::size_t at = 1; at < size; at += packet) {
    const std::size_t n = std::min(packet, size - at);
    try {
      buffer.AppendData(data + at, static_cast<std::uint32_t>(n), (data[at] & 1) != 0);
    } catch (const oxhelper::CException&) {
      if (!buffer.IsEmpty()) std::abort();
    }
    if (buffer.GetPendingSize() > kLimit) std::abort();
    buffer.PeekData(out.data(), 16);
    while (buffer.ReadData(out.data(), static_cast<std::uint32_t>(out.size()))) {
    }
    buffer.SkipData(static_cast<std::uint32_t>(buffer.GetPendingSize()));
  }
  return 0;
}
