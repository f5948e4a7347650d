// Two properties of the zlib stream buffers, chosen by bit 0 of byte 0.
//
// Clear: the rest is a compressed stream from a peer, cut into packets (byte 1
// chooses the packet size) and drained the way a command parser does. Output
// beyond the buffer's limit, and input that cannot be inflated, must end in an
// exception that leaves the buffer empty, never in unbounded growth.
//
// Set: the rest is plain data, deflated in packets (byte 1 chooses the packet
// size, bits 1-3 of byte 0 the compression, each packet's first byte whether
// it is flushed) and inflated in pieces of another size (byte 2). Deflate then
// inflate returns the input: in full after every flushed packet, and at the end.
#include "core/commands/StreamDataZLib.h"
#include "core/runtime/CException.h"
#include "FuzzSupport.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace oxfuzz::stream_data_inflate_fuzz {

namespace {

constexpr std::size_t kLimit = 1u << 18;

void Drain(oxhelper::IStreamData& buffer, std::vector<std::uint8_t>& out) {
  const std::size_t pending = static_cast<std::size_t>(buffer.GetPendingSize());
  const std::size_t at = out.size();
  out.resize(at + pending);
  if (pending != 0 && !buffer.ReadData(out.data() + at, static_cast<std::uint32_t>(pending))) std::abort();
}

void InflatePeerStream(const std::uint8_t* data, std::size_t size) {
  oxhelper::StreamDataZLib buffer(oxhelper::StreamDirection_Decompress, 3);
  buffer.SetInflateLimit(kLimit);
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
}

void RoundTrip(std::uint32_t compression, const std::uint8_t* data, std::size_t size) {
  if (size < 2) return;
  const std::size_t packet = 1 + data[0] * 8u;
  const std::size_t piece = 1 + data[1] * 4u;
  data += 2;
  size -= 2;

  oxhelper::StreamDataZLib deflater(oxhelper::StreamDirection_Compress, compression);
  oxhelper::StreamDataZLib inflater(oxhelper::StreamDirection_Decompress, compression);
  std::vector<std::uint8_t> wire;
  std::vector<std::uint8_t> inflated;
  // Moves what the deflater produced through the inflater, in pieces.
  auto transfer = [&] {
    wire.clear();
    Drain(deflater, wire);
    for (std::size_t at = 0; at < wire.size(); at += piece) {
      const std::size_t n = std::min(piece, wire.size() - at);
      inflater.AppendData(wire.data() + at, static_cast<std::uint32_t>(n), true);
      Drain(inflater, inflated);
    }
  };
  for (std::size_t at = 0; at < size; at += packet) {
    const std::size_t n = std::min(packet, size - at);
    const bool flush = (data[at] & 1) != 0;
    deflater.AppendData(data + at, static_cast<std::uint32_t>(n), flush);
    transfer();
    // A flushed packet comes out whole as soon as it arrives.
    if (flush && (inflated.size() != at + n || std::memcmp(inflated.data(), data, at + n) != 0)) std::abort();
  }
  deflater.Flush();
  transfer();
  if (inflated.size() != size || (size != 0 && std::memcmp(inflated.data(), data, size) != 0)) std::abort();
  if (deflater.GetTotalIn() != size || inflater.GetTotalOut() != size) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = oxfuzz::QuietLogging();
  (void)quiet;
  if (size < 2) return 0;
  if ((data[0] & 1) == 0) {
    InflatePeerStream(data + 1, size - 1);
  } else {
    const std::uint32_t compression = 2 + ((data[0] >> 1) & 7) % 7;  // 2 to 8
    RoundTrip(compression, data + 1, size - 1);
  }
  return 0;
}

}  // namespace oxfuzz::stream_data_inflate_fuzz
