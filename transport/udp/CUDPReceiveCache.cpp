/*
 * Puts a stream's datagrams back in order by keeping early ones in a map sorted by local number.
 * DeliverOrCache returns an arriving datagram, holds it through Add or drops it; CanDeliver and
 * TakeNext later drain what was held. m_lastDelivered is the cursor that decides which number is
 * due, and both MarkDelivered and RemoveHeld move it. Add and RemoveHeld keep the held bytes, the
 * manager's budget and the pending state in step with m_held, so entries have to come and go
 * through them.
 */
#include "transport/udp/CUDPReceiveCache.h"

#include "core/runtime/Logging.h"
#include "core/settings/UdpCmdBufferPool.h"
#include "transport/udp/CReceiveCacheManager.h"
#include "transport/udp/ICCmdSpecificBehavior.h"
#include "transport/udp/IUdpCmdBuffer.h"
#include "transport/udp/UdpCmdBufferPlc.h"

#include <boost/asio/buffer.hpp>
#include <boost/format.hpp>

#include <algorithm>
#include <utility>

namespace oxasiolib {

namespace {

// A received datagram keeps the large buffer it was received into; one that
// is held for a while and whose payload fits the small class is held in a
// copy of its own size instead, so that held datagrams keep about what they
// carry.
std::shared_ptr<IUdpCmdBuffer> CompactForHolding(std::shared_ptr<IUdpCmdBuffer> datagram) {
  const std::size_t payload = datagram->GetStreamBuf().size();
  // The copy takes over only the bytes, so a datagram with a bypass flag or a completion handler
  // is held as it is; otherwise these would be lost.
  if (datagram->GetKind() != IUdpCmdBuffer::Plc || datagram->GetReservedCapacity() <= UdpCmdBufferPool::kSmallCapacity ||
      payload > UdpCmdBufferPool::kSmallCapacity || datagram->IsBypass() || datagram->GetSentHandler() ||
      datagram->GetAcknowledgedHandler()) {
    return datagram;
  }
  auto copy = std::make_shared<UdpCmdBufferPlc>(static_cast<std::uint32_t>(payload));
  boost::asio::buffer_copy(copy->PrepareBuffers(payload), datagram->GetDataBuffers());
  copy->Commit(datagram->GetTotalSize());
  return copy;
}

}  // namespace

CUDPReceiveCache::CUDPReceiveCache(std::weak_ptr<CReceiveCacheManager> manager) : m_manager(std::move(manager)) {}

// The budget is shared with other caches, so the charges of datagrams still held are given back in
// one sum.
CUDPReceiveCache::~CUDPReceiveCache() {
  if (m_held.empty()) return;
  if (std::shared_ptr<CReceiveCacheManager> manager = m_manager.lock()) {
    std::uint64_t charged = 0;
    for (const auto& entry : m_held) charged += entry.second.charge;
    manager->Refund(charged);
  }
}

void CUDPReceiveCache::SetBehavior(std::shared_ptr<ICCmdSpecificBehavior> behavior) {
  m_behavior = std::move(behavior);
}

// Equal priorities are allowed: with a highest pending priority of 1, a cache of priority 1 may
// deliver and one of priority 0 must wait. Without a manager or a behaviour nothing is allowed.
bool CUDPReceiveCache::IsPriorityAllowed() const {
  std::shared_ptr<CReceiveCacheManager> manager = m_manager.lock();
  return manager && m_behavior && m_behavior->GetPriority() >= manager->GetHighestPendingPriority();
}

bool CUDPReceiveCache::CanDeliver() const {
  return !m_held.empty() && IsPriorityAllowed() && m_held.begin()->first == m_lastDelivered + 1;
}

bool CUDPReceiveCache::Add(const UdpPacketNumber& localId, std::shared_ptr<IUdpCmdBuffer> datagram) {
  std::shared_ptr<CReceiveCacheManager> manager = m_manager.lock();
  datagram = CompactForHolding(std::move(datagram));
  Held held;
  held.payloadBytes = datagram->GetStreamBuf().size();
  held.charge = std::max<std::uint64_t>(held.payloadBytes, datagram->GetReservedCapacity());
  held.datagram = std::move(datagram);

  auto it = m_held.find(localId);
  const std::uint64_t replaced = it != m_held.end() ? it->second.charge : 0;
  if (manager) {
    // The new charge is taken before the old one is refunded, so a refusal leaves the datagram
    // already held under this number untouched. For a moment the budget has to cover both.
    if (!manager->Charge(held.charge)) return false;
    manager->Refund(replaced);
  }
  if (it != m_held.end()) {
    m_heldBytes -= it->second.payloadBytes;
    it->second = std::move(held);
  } else {
    it = m_held.emplace(localId, std::move(held)).first;
  }
  m_heldBytes += it->second.payloadBytes;
  // shared_from_this requires that the cache is owned by a shared_ptr.
  if (manager && m_behavior) manager->AddPending(shared_from_this(), m_behavior->GetPriority());

  if (m_heldBytes > kWarningHeldBytes && oxhelper::GetLogLevel() <= 200) {
    static const int key = 0;
    oxhelper::LogRateLimited(200, &key,
                             boost::wformat(L"CUDPReceiveCache::Add(): (%1%|%2%) size of Cache is %3%") %
                                 m_lastDelivered.GetValue() % localId.GetValue() % m_heldBytes);
  }
  return true;
}

void CUDPReceiveCache::RemoveHeld(HeldMap::iterator it) {
  m_heldBytes -= it->second.payloadBytes;
  m_lastDelivered = it->first;
  // The charge is copied because erasing the entry invalidates the iterator.
  const std::uint64_t charge = it->second.charge;
  m_held.erase(it);
  std::shared_ptr<CReceiveCacheManager> manager = m_manager.lock();
  if (!manager) return;
  manager->Refund(charge);
  if (m_held.empty() && m_behavior) manager->RemovePending(weak_from_this(), m_behavior->GetPriority());
}

void CUDPReceiveCache::MarkDelivered(const UdpPacketNumber& localId, IUdpCmdBuffer& datagram) {
  m_lastDelivered = localId;
  if (m_behavior) m_behavior->ExecuteCCmdSideEffects(datagram);
}

std::shared_ptr<IUdpCmdBuffer> CUDPReceiveCache::TakeNext() {
  if (m_held.empty()) return nullptr;
  auto it = m_held.begin();
  const UdpPacketNumber localId = it->first;
  // This shared pointer keeps the datagram alive once RemoveHeld has erased its entry.
  std::shared_ptr<IUdpCmdBuffer> datagram = it->second.datagram;
  MarkDelivered(localId, *datagram);
  RemoveHeld(it);
  return datagram;
}

std::shared_ptr<IUdpCmdBuffer> CUDPReceiveCache::DeliverOrCache(std::shared_ptr<IUdpCmdBuffer> datagram,
                                                                bool inOrder) {
  if (!datagram || !m_behavior) return nullptr;
  const UdpPacketNumber localId = m_behavior->GetLocalId(*datagram);
  const bool allowed = IsPriorityAllowed();
  const UdpPacketNumber next = m_lastDelivered + 1;
  // After 4 the number 5 is due. Before anything was delivered, an in-order arrival sets the
  // starting point whatever its number is.
  if (localId == next || (inOrder && !m_lastDelivered.IsValid())) {
    if (!allowed) {
      Add(localId, std::move(datagram));
      return nullptr;
    }
    // The number due may already be held from a time when the priority forbade it. If 5 is held
    // and arrives again, the new copy replaces the old one and TakeNext delivers the lowest held
    // number, so the held copy cannot come out a second time.
    if (!m_held.empty() && !localId.IsLessThan(m_held.begin()->first)) {
      if (!Add(localId, std::move(datagram))) return nullptr;
      return TakeNext();
    }
    MarkDelivered(localId, *datagram);
    return datagram;
  }
  if (localId.IsGreaterThan(next)) {
    Add(localId, std::move(datagram));
    return nullptr;
  }
  // What remains is neither due nor early: after 4, a datagram numbered 3 ends here.
  LogLateDuplicate(localId, m_lastDelivered, *datagram);
  return nullptr;
}

void CUDPReceiveCache::LogLateDuplicate(const UdpPacketNumber& localId, const UdpPacketNumber& lastDelivered,
                                        const IUdpCmdBuffer& datagram) {
  static const int key = 0;
  if (oxhelper::GetLogLevel() > 100) return;
  oxhelper::LogRateLimited(100, &key,
                           boost::wformat(L"PLC - DeliverOrCache: localID=%1%, lastDelivered=%2% globalID=%3%") %
                               localId.GetValue() % lastDelivered.GetValue() % datagram.GetPacketNumber().GetValue());
}

}  // namespace oxasiolib
