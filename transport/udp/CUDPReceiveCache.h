#pragma once
// The strict receive cache of one stream of numbered datagrams: it hands
// datagrams out in the order of their local number (the behaviour's
// GetLocalId) and holds back those that arrive early. A datagram whose number
// is not after the last delivered one is a late duplicate: logged at level
// 100 and dropped. The cache is pending in its manager while it holds
// datagrams; a cache whose priority is below the manager's highest pending
// priority holds what it could deliver until the higher caches are empty.
//
// Held datagrams are charged to the manager's budget (all caches of one
// connection share it) at the memory they keep: a datagram received into a
// large buffer with a payload that fits the small class is copied into a
// small buffer before it is held. A datagram the budget refuses is dropped;
// the manager reports the refusal and the loss control ends the UDP path.
// Each held datagram is accounted with the sizes it had when it was held, so
// that what delivery cuts off (the protected header) changes no total.
//
// Used on the connection's strand only.

#include "transport/udp/UdpPacketNumber.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>

namespace oxasiolib {

class CReceiveCacheManager;
class ICCmdSpecificBehavior;
class IUdpCmdBuffer;

class CUDPReceiveCache : public std::enable_shared_from_this<CUDPReceiveCache> {
 public:
  // Held payload above which every further hold logs a level-200 line.
  static constexpr std::uint64_t kWarningHeldBytes = 20971520;

  explicit CUDPReceiveCache(std::weak_ptr<CReceiveCacheManager> manager);
  CUDPReceiveCache(const CUDPReceiveCache&) = delete;
  CUDPReceiveCache& operator=(const CUDPReceiveCache&) = delete;
  virtual ~CUDPReceiveCache();

  void SetBehavior(std::shared_ptr<ICCmdSpecificBehavior> behavior);
  const std::shared_ptr<ICCmdSpecificBehavior>& GetBehavior() const { return m_behavior; }

  // Datagrams are held, the priority is allowed and the first held number
  // follows the last delivered one.
  virtual bool CanDeliver() const;
  // Removes and returns the first held datagram (its side effects run); none
  // when nothing is held.
  virtual std::shared_ptr<IUdpCmdBuffer> TakeNext();
  // The datagram to deliver now (this one or an earlier held one), or none
  // when it is held or dropped. inOrder: nothing of the connection before it
  // is missing. May throw oxhelper::CCmdDataStreamException (see GetLocalId).
  virtual std::shared_ptr<IUdpCmdBuffer> DeliverOrCache(std::shared_ptr<IUdpCmdBuffer> datagram, bool inOrder);

  std::size_t GetHeldCount() const { return m_held.size(); }
  // Payload bytes held.
  std::uint64_t GetHeldBytes() const { return m_heldBytes; }
  UdpPacketNumber GetLastDelivered() const { return m_lastDelivered; }

 protected:
  struct Held {
    std::shared_ptr<IUdpCmdBuffer> datagram;
    std::uint64_t payloadBytes = 0;
    std::uint64_t charge = 0;
  };
  using HeldMap = std::map<UdpPacketNumber, Held, UdpPacketNumber::Less>;

  // Holds the datagram under its number, in place of one held under it.
  // False when the budget refused it (it is dropped then).
  bool Add(const UdpPacketNumber& localId, std::shared_ptr<IUdpCmdBuffer> datagram);
  // Drops a held datagram; its number becomes the last delivered one.
  void RemoveHeld(HeldMap::iterator it);
  // The manager still exists and this cache's priority is at least its
  // highest pending priority.
  bool IsPriorityAllowed() const;
  // The datagram's side effects run and its number becomes the last delivered.
  void MarkDelivered(const UdpPacketNumber& localId, IUdpCmdBuffer& datagram);
  // The level-100 line of a late duplicate.
  static void LogLateDuplicate(const UdpPacketNumber& localId, const UdpPacketNumber& lastDelivered,
                               const IUdpCmdBuffer& datagram);

  std::shared_ptr<ICCmdSpecificBehavior> m_behavior;
  std::weak_ptr<CReceiveCacheManager> m_manager;
  HeldMap m_held;
  std::uint64_t m_heldBytes = 0;
  UdpPacketNumber m_lastDelivered;
};

}  // namespace oxasiolib
