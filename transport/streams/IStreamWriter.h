#pragma once
// The cache file of a cached stream, written: every data command the stream
// relays is appended as a V1 frame (17 24, type byte, 16-bit little-endian
// length, the body as it travels). The size tells a subscriber that replays
// the file when it has caught up with the live data. A writer that keeps
// nothing reports 0, and then nobody replays.
//
// The stream calls Write under its lock, and readers of the same file call
// GetSize from other threads: an implementation guards its size itself, never
// calls back into the stream and never throws (a write it cannot keep leaves
// the size as it was, and a late subscriber's replay then ends early).

#include <cstdint>

namespace oxhelper {
class CCommand;
}

namespace oxasiolib {

class IStreamWriter {
 public:
  virtual ~IStreamWriter();
  virtual void Write(const oxhelper::CCommand& command) = 0;
  // Bytes in the file so far.
  virtual std::uint32_t GetSize() = 0;
};

}  // namespace oxasiolib
