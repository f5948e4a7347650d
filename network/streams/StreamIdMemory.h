#pragma once
// The stream IDs used under a session's key, in both directions. Every
// stream enciphers its packets under the one key block of the session, with
// the IV set per packet from (packet counter, stream ID), and every stream
// counts its packets from 1: a stream ID that served once and serves again
// would repeat the key stream of its first life over other plaintext. So an
// ID is claimed once per session: live while its stream exists (in the
// direction that made it: the partner's streams in, this device's out),
// used for ever after its end. A claim for a used ID, or for one live in the
// other direction, is a reuse that the session must refuse.
//
// Both directions are capped at kMaxLiveStreams live streams each; the used
// IDs are kept as ranges (StreamIdRanges), which the owner bounds.
//
// Any thread: one mutex, nothing called out.

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>

#include "network/streams/StreamIdRanges.h"

namespace oxnetwork {

class StreamIdMemory {
 public:
  enum class Direction : std::uint8_t { kIncoming = 0, kOutgoing = 1 };
  enum class Claim {
    kClaimed,  // live now in the direction
    kLive,     // live already in the same direction: a repeat of its registration
    kReused,   // used before, or live in the other direction
    kFull,     // the direction has kMaxLiveStreams live streams
  };
  static constexpr std::size_t kMaxLiveStreams = 4096;
  // What one live ID costs in memory, for the owner's budget.
  static constexpr std::uint64_t kBytesPerLiveId = 48;

  Claim Reserve(std::uint32_t id, Direction direction);
  // Takes back a reservation whose stream was not made: the ID was never used.
  void Withdraw(std::uint32_t id, Direction direction);
  // The stream of a live ID ended: the ID is used from now on. The direction
  // it was live in; none when it was not live.
  std::optional<Direction> Retire(std::uint32_t id);

  bool IsUsed(std::uint32_t id) const;
  std::optional<Direction> LiveDirection(std::uint32_t id) const;
  std::size_t GetLiveCount(Direction direction) const;
  std::size_t GetRangeCount() const;
  std::uint64_t GetHeldBytes() const;

 private:
  mutable std::mutex m_mutex;
  std::map<std::uint32_t, Direction> m_live;
  std::array<std::size_t, 2> m_liveCount{};
  StreamIdRanges m_used;
};

}  // namespace oxnetwork
