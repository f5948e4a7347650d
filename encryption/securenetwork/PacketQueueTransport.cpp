/*
 * Puts every received packet through one deque guarded by a mutex, even when nothing is being held
 * back, so that later packets cannot overtake earlier ones. ReceivePacket appends, and
 * PassOnQueued drains the deque into the receive signal. Two flags steer this: one says packets
 * are held, the other that some thread is already draining. Release clears the first and drains
 * what has gathered, unless a drain is running.
 */
#include "encryption/securenetwork/PacketQueueTransport.h"

#include "core/runtime/Logging.h"

#include <boost/format.hpp>

#include <stdexcept>
#include <utility>

namespace oxencrypt {

std::shared_ptr<PacketQueueTransport> PacketQueueTransport::Create(std::shared_ptr<ISecureNetworkTransport> lower,
                                                                   bool queueing) {
  auto transport = std::make_shared<PacketQueueTransport>(std::move(lower), queueing);
  // Registration happens here and not in the constructor, because the callback needs a weak
  // pointer and none exists until a shared pointer owns the object.
  transport->m_lowerRegistration = transport->m_lower->RegisterForPackets(
      [weak = std::weak_ptr<PacketQueueTransport>(transport)](
          const boost::system::error_code& error, const PayloadPtr& payload, std::uint32_t packetID,
          std::uint32_t senderID, const std::shared_ptr<oxhelper::CRCmdAck>& acknowledgement, const Context& context) {
        if (const auto self = weak.lock()) self->ReceivePacket(error, payload, packetID, senderID, acknowledgement, context);
      });
  return transport;
}

PacketQueueTransport::PacketQueueTransport(std::shared_ptr<ISecureNetworkTransport> lower, bool queueing)
    : m_lower(std::move(lower)), m_queueing(queueing) {
  if (!m_lower) throw std::invalid_argument("PacketQueueTransport: no lower transport");
}

PacketQueueTransport::~PacketQueueTransport() = default;

std::uint32_t PacketQueueTransport::NextPacketID() { return m_lower->NextPacketID(); }

void PacketQueueTransport::SendPacket(std::uint32_t targetID, std::uint32_t senderID, const PayloadPtr& payload,
                                      SendCallback sendCallback, const Context& context) {
  m_lower->SendPacket(targetID, senderID, payload, std::move(sendCallback), context);
}

boost::signals2::connection PacketQueueTransport::RegisterForPackets(PacketCallback callback) {
  return m_receiveSignal.connect(std::move(callback));
}

void PacketQueueTransport::SetFlag(bool flag) { m_lower->SetFlag(flag); }

void PacketQueueTransport::ReceivePacket(const boost::system::error_code& error, const PayloadPtr& payload,
                                         std::uint32_t packetID, std::uint32_t senderID,
                                         const std::shared_ptr<oxhelper::CRCmdAck>& acknowledgement,
                                         const Context& context) {
  std::unique_lock lock(m_mutex);
  // The limit applies only while holding. With 1024 packets queued the next one is only counted;
  // after the release the queue may grow past that while a slow receiver is busy.
  if (m_queueing && m_queue.size() >= kMaxHeldPackets) {
    ++m_dropped;
    return;
  }
  m_queue.push_back({error, payload, packetID, senderID, acknowledgement, context});
  // If another thread is draining, it finds this packet when it takes the lock again, so returning
  // here loses nothing.
  if (!m_queueing && !m_passingOn) PassOnQueued(lock);
}

void PacketQueueTransport::Release() {
  std::size_t dropped = 0;
  {
    std::unique_lock lock(m_mutex);
    m_queueing = false;
    // Taking the count and resetting it in one step under the lock means a second Release does not
    // log the same drops again. The line itself is written after the lock is released.
    dropped = std::exchange(m_dropped, 0);
    if (!m_passingOn) PassOnQueued(lock);
  }
  if (dropped != 0)
    oxhelper::LogFormatted(boost::wformat(L"PacketQueueTransport::Release: %1% packets dropped while held (at most %2%)") %
                               dropped % kMaxHeldPackets,
                           200);
}

void PacketQueueTransport::PassOnQueued(std::unique_lock<std::mutex>& lock) {
  m_passingOn = true;
  while (!m_queue.empty()) {
    try {
      // The delivery is moved out and popped before unlocking, since other threads may append to
      // the deque during the call.
      Delivery delivery = std::move(m_queue.front());
      m_queue.pop_front();
      lock.unlock();
      m_receiveSignal(delivery.error, delivery.payload, delivery.packetID, delivery.senderID, delivery.acknowledgement,
                      delivery.context);
    } catch (...) {
      // A receiver that throws leaves the queue able to pass packets on.
      if (!lock.owns_lock()) lock.lock();
      // Packets still queued stay there until the next ReceivePacket or Release starts a new
      // drain.
      m_passingOn = false;
      throw;
    }
    // The lock is taken again before the emptiness test and kept until the flag is cleared, so no
    // packet can slip in between and be left without a thread to pass it on.
    lock.lock();
  }
  m_passingOn = false;
}

}  // namespace oxencrypt
