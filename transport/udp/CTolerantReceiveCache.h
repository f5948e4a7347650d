#pragma once
// The receive cache of a stream of unnumbered datagrams (flag 0x04), which
// are never resent: it reassembles commands that span several datagrams
// (first part 0x01 ... last part 0x02, numbered consecutively) and tolerates
// the ones that never come. A whole command in one datagram is delivered at
// once when the priority allows; a command of several parts is handed out
// part by part once every part from its first to its last is held. Parts of
// commands that stay incomplete are trimmed: past 1024 held datagrams, the
// oldest half goes.
//
// Every datagram is delivered at most once: a delivered part leaves the
// cache (with its marks), and after a command's last part the position to
// hand out next is none, so that nothing held before is handed out again.

#include "transport/udp/CUDPReceiveCache.h"

#include <cstddef>
#include <memory>
#include <set>

namespace oxasiolib {

class CTolerantReceiveCache : public CUDPReceiveCache {
 public:
  // Held datagrams above which an incomplete arrival trims the oldest.
  static constexpr std::size_t kTrimThreshold = 1024;
  static constexpr std::uint32_t kTrimSpan = 512;

  explicit CTolerantReceiveCache(std::weak_ptr<CReceiveCacheManager> manager);
  ~CTolerantReceiveCache() override;

  // A position is set, its datagram is held, the priority is allowed and the
  // position is not after the command's last part.
  bool CanDeliver() const override;
  // The held datagram at the position (its side effects run); the position
  // moves to the next part, or to none after the last.
  std::shared_ptr<IUdpCmdBuffer> TakeNext() override;
  // The inOrder hint is not used.
  std::shared_ptr<IUdpCmdBuffer> DeliverOrCache(std::shared_ptr<IUdpCmdBuffer> datagram, bool inOrder) override;

  UdpPacketNumber GetMessagePosition() const { return m_messagePosition; }

 private:
  using NumberSet = std::set<UdpPacketNumber, UdpPacketNumber::Less>;

  // Whether every number from first to last is held.
  bool IsComplete(const UdpPacketNumber& first, const UdpPacketNumber& last) const;
  void Trim();

  NumberSet m_firstParts;
  NumberSet m_lastParts;
  UdpPacketNumber m_messagePosition;
  UdpPacketNumber m_messageEnd;
};

}  // namespace oxasiolib
