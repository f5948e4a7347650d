#pragma once
// The packets of one data stream that cannot be processed yet: they arrived
// before their stream was registered or subscribed, or ahead of a missing
// packet. Ordered by packet number; a second packet of the same number
// replaces the first. The owner keeps the cache below its caps (it checks
// GetTotalSize before Add); the cache itself only warns, once a minute at most,
// while it holds more than kWarningSize bytes.
//
// No lock: the owner serialises every call (the stream's guard, or the
// anticipation table's mutex).

#include <cstdint>
#include <map>
#include <optional>

#include "core/commands/CCommand.h"

namespace oxnetwork {

class CPacketCache {
 public:
  static constexpr std::uint64_t kWarningSize = 0x200000;
  static constexpr std::uint64_t kWarningIntervalMs = 60'000;
  static constexpr std::uint32_t kEmpty = 0xFFFFFFFF;

  // Keeps nothing (and logs) when the packet's data-stream header cannot be read.
  void Add(const oxhelper::CCommand& packet);
  // Removes and answers the lowest packet; throws oxhelper::CException
  // "empty PacketCache" when empty.
  oxhelper::CCommand PopFront();
  // Removes every packet numbered at most `packetNumber`.
  void DropUpTo(std::uint32_t packetNumber);
  // The lowest packet number, kEmpty when empty.
  std::uint32_t FirstPacketNumber() const;
  // A copy of the lowest packet; throws oxhelper::CException "empty PacketCache" when empty.
  oxhelper::CCommand Front() const;
  // Whether the lowest packet carries 0x01 (the first packet of its stream).
  bool StartsWithStreamStart() const;
  void Clear();

  bool IsEmpty() const { return m_packets.empty(); }
  std::size_t GetCount() const { return m_packets.size(); }
  // The sum of the data lengths of the packets held.
  std::uint64_t GetTotalSize() const { return m_totalSize; }

 private:
  std::map<std::uint32_t, oxhelper::CCommand> m_packets;
  std::uint64_t m_totalSize = 0;
  std::optional<std::uint64_t> m_lastWarningMs;
};

}  // namespace oxnetwork
