/*
 * Each downward call looks at m_inner under the mutex and either goes through or is stored as a
 * closure that takes its transport as an argument. That lets the same closure run against the real
 * transport in SetTransport or a cancelling one in the destructor.
 */
#include "encryption/securenetwork/SendQueueTransport.h"

#include "encryption/securenetwork/CallbackCancelTransport.h"

#include <utility>

namespace oxencrypt {

SendQueueTransport::~SendQueueTransport() {
  std::deque<QueuedCall> queued;
  {
    std::lock_guard lock(m_mutex);
    queued.swap(m_queue);
  }
  // The calls were swapped out first, so send callbacks run without the mutex held.
  CallbackCancelTransport cancel;
  for (const auto& call : queued) call(cancel);
  m_innerRegistration.disconnect();
}

std::uint32_t SendQueueTransport::NextPacketID() {
  std::lock_guard lock(m_mutex);
  return m_inner ? m_inner->NextPacketID() : 0;
}

void SendQueueTransport::SendPacket(std::uint32_t targetID, std::uint32_t senderID, const PayloadPtr& payload,
                                    SendCallback sendCallback, const Context& context) {
  std::lock_guard lock(m_mutex);
  if (m_inner) return m_inner->SendPacket(targetID, senderID, payload, std::move(sendCallback), context);
  // Running the closure moves the send callback out of it, so each queued call can be run only
  // once.
  m_queue.push_back([targetID, senderID, payload, sendCallback = std::move(sendCallback),
                     context](ISecureNetworkTransport& transport) mutable {
    transport.SendPacket(targetID, senderID, payload, std::move(sendCallback), context);
  });
}

boost::signals2::connection SendQueueTransport::RegisterForPackets(PacketCallback callback) {
  return m_receiveSignal.connect(std::move(callback));
}

void SendQueueTransport::SetFlag(bool flag) {
  std::lock_guard lock(m_mutex);
  if (m_inner) return m_inner->SetFlag(flag);
  m_queue.push_back([flag](ISecureNetworkTransport& transport) { transport.SetFlag(flag); });
}

void SendQueueTransport::SetTransport(std::shared_ptr<ISecureNetworkTransport> inner) {
  if (!inner) return;
  std::deque<QueuedCall> replayed;
  {
    std::lock_guard lock(m_mutex);
    m_inner = std::move(inner);
    // A weak reference avoids a cycle, since this queue owns the transport that holds the
    // callback.
    m_innerRegistration = m_inner->RegisterForPackets(
        [weak = weak_from_this()](const boost::system::error_code& error, const PayloadPtr& payload,
                                  std::uint32_t packetID, std::uint32_t senderID,
                                  const std::shared_ptr<oxhelper::CRCmdAck>& acknowledgement, const Context& context) {
          if (const auto self = weak.lock()) self->m_receiveSignal(error, payload, packetID, senderID, acknowledgement, context);
        });
    // Replaying under the mutex keeps a concurrent send from overtaking the queued ones.
    for (auto& call : m_queue) call(*m_inner);
    replayed.swap(m_queue);
  }
  // What the replayed calls held is released outside the mutex.
}

}  // namespace oxencrypt
