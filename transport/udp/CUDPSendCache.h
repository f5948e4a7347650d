#pragma once
// The send cache of a connection's flow control: every numbered datagram
// that was sent stays here, under its packet number, until the peer
// acknowledges it, so that it can be sent again when the peer asks. The cache
// holds the datagram buffers themselves (shared), so a resend writes the same
// buffer without a copy. Held bytes are the sum of the payload sizes; the
// capacity bounds them loosely: a datagram is still added while the cache is
// at or below it, so the last one may take it over.
//
// When the UDP path is given up, the held datagrams travel over another
// carrier in CMD_UDP_FLUSHSENDBUFFER (113) commands, little-endian:
//   header size = 12 (uint16) | serialized size (uint16): sum of (4 + payload
//   size) | datagram count k (uint32) | last flag (uint8) | 3 bytes 0 |
//   k packet numbers (uint32, ascending) | the payloads back to back
// A command carries at most kMaxFlushSerializedSize serialized bytes and at
// least one datagram.
//
// Used on the connection's strand only; not thread-safe.

#include "core/commands/CCommand.h"
#include "core/runtime/CException.h"
#include "transport/udp/IUdpCmdBuffer.h"
#include "transport/udp/UdpPacketNumber.h"

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace oxasiolib {

// Get asked for a packet number that is not held. The code is also the
// index of the UDP statistics counter "nf".
class CUDPSendCacheException : public oxhelper::CException {
 public:
  static constexpr std::int32_t kCode = 6;
  CUDPSendCacheException();
  ~CUDPSendCacheException() override;
};

class CUDPSendCache {
 public:
  using Buffer = std::shared_ptr<IUdpCmdBuffer>;
  using Held = std::map<UdpPacketNumber, Buffer, UdpPacketNumber::Less>;
  using CompletionHandler = IUdpCmdBuffer::CompletionHandler;

  static constexpr std::uint16_t kCmdFlushSendBuffer = 113;
  static constexpr std::uint32_t kFlushHeaderSize = 12;
  static constexpr std::uint32_t kMaxFlushSerializedSize = 32756;

  explicit CUDPSendCache(std::uint32_t capacity);

  // Holds the datagram under its packet number, replacing one held under the
  // same number.
  void Add(Buffer buffer);
  // The datagram held under n; throws CUDPSendCacheException when none is.
  Buffer Get(const UdpPacketNumber& n) const;
  // Releases every datagram up to n (inclusive, in the serial order) and
  // calls their acknowledged handlers with success, after they are out of
  // the cache. True when this brought the held bytes from above the capacity
  // to at most the capacity (the just-freed flag, kept until the next release).
  bool ReleaseUpTo(const UdpPacketNumber& n);

  bool IsOverCapacity() const { return m_capacity < m_heldBytes; }
  std::uint32_t GetFreeSpace() const { return m_heldBytes < m_capacity ? m_capacity - m_heldBytes : 0; }
  void SetCapacity(std::uint32_t bytes) { m_capacity = bytes; }
  std::uint32_t GetCapacity() const { return m_capacity; }
  std::uint32_t GetHeldBytes() const { return m_heldBytes; }
  bool IsJustFreed() const { return m_justFreed; }
  const Held& GetHeld() const { return m_held; }
  // The highest held packet number, or none.
  UdpPacketNumber GetLastPacketNumber() const;
  // The lowest held packet number, or none.
  UdpPacketNumber GetFirstPacketNumber() const;

  // A new cache of the same capacity holding the same datagrams (shared).
  std::shared_ptr<CUDPSendCache> Copy() const;
  // The sent and the acknowledged handlers of the held datagrams (empty ones
  // left out), for failing them when the cache is discarded.
  void CollectHandlers(std::vector<CompletionHandler>& sent, std::vector<CompletionHandler>& acknowledged) const;
  // The CMD_UDP_FLUSHSENDBUFFER commands that carry every held datagram, in
  // ascending order; none when nothing is held.
  std::vector<oxhelper::CCommand> MakeFlushCommands() const;

 private:
  static std::uint32_t PayloadSize(const IUdpCmdBuffer& buffer);

  Held m_held;
  std::uint32_t m_heldBytes = 0;
  std::uint32_t m_capacity;
  bool m_justFreed = false;
};

}  // namespace oxasiolib
