#pragma once
// The legacy data channel's sent packets that the partner has not
// acknowledged yet, by packet number, with the total of their bytes. A packet
// is kept with its enciphered bytes, so that sending it again costs no new
// encryption.
//
// The queue holds at most a cap of bytes: a partner that takes data and never
// acknowledges it would otherwise make the device keep all it ever sent. Past
// the cap the oldest packets are dropped; the highest number dropped that way
// is remembered, so that a later request for one of them is known as one the
// channel can no longer answer.
//
// Owned by the legacy data-command sender and used on its strand only.

#include <cstdint>
#include <map>
#include <vector>

namespace oxnetwork {

struct QueuedPacket {
  std::uint32_t number = 0;
  std::vector<std::uint8_t> data;
  std::uint32_t priorityClass = 0;
  bool encrypted = false;
  // Monotonic milliseconds of the send; 0 until stamped.
  std::uint64_t sendTime = 0;
};

class PacketQueue {
 public:
  static constexpr std::uint64_t kDefaultCapBytes = 16u * 1024u * 1024u;

  explicit PacketQueue(std::uint64_t capBytes = kDefaultCapBytes) : m_capBytes(capBytes) {}
  ~PacketQueue();
  PacketQueue(const PacketQueue&) = delete;
  PacketQueue& operator=(const PacketQueue&) = delete;

  // A number that is already queued keeps its packet (false). Otherwise the
  // packet is stored, and the oldest ones are dropped while the total is
  // above the cap (never the packet just added); their count is in
  // `droppedByCap`.
  bool Add(QueuedPacket packet, std::uint32_t* droppedByCap = nullptr);
  std::size_t Count() const { return m_packets.size(); }
  bool Empty() const { return m_packets.empty(); }
  std::uint64_t TotalBytes() const { return m_total; }
  const QueuedPacket* Find(std::uint32_t number) const;
  const QueuedPacket* First() const;
  const QueuedPacket* Last() const;
  void RemoveFirst();
  // Removes every packet numbered up to `number`.
  void RemoveUpTo(std::uint32_t number);
  void StampLast(std::uint64_t time);
  // The queued packets numbered first to last, in order (only those queued:
  // the walk costs what the queue holds, not what the range spans).
  std::vector<const QueuedPacket*> Range(std::uint32_t first, std::uint32_t last) const;
  // The highest number the cap dropped; 0 when none was.
  std::uint32_t DroppedByCapThrough() const { return m_droppedThrough; }

 private:
  std::map<std::uint32_t, QueuedPacket> m_packets;
  std::uint64_t m_total = 0;
  const std::uint64_t m_capBytes;
  std::uint32_t m_droppedThrough = 0;
};

}  // namespace oxnetwork
