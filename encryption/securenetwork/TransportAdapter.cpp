/*
 * Forwards the transport interface to functions supplied at construction, while received packets
 * go the other way, from Deliver through the signal to the registered receivers.
 */
#include "encryption/securenetwork/TransportAdapter.h"

#include <stdexcept>
#include <utility>

namespace oxencrypt {

TransportAdapter::TransportAdapter(NextPacketIDFunction nextPacketID, SendFunction send, SetFlagFunction setFlag)
    : m_nextPacketID(std::move(nextPacketID)), m_send(std::move(send)), m_setFlag(std::move(setFlag)) {
  // Tests the member because the parameter has already been moved from. Refusing an empty function
  // here lets SendPacket call it without a check.
  if (!m_send) throw std::invalid_argument("TransportAdapter: no send function");
}

std::uint32_t TransportAdapter::NextPacketID() { return m_nextPacketID ? m_nextPacketID() : 0; }

void TransportAdapter::SendPacket(std::uint32_t targetID, std::uint32_t senderID, const PayloadPtr& payload,
                                  SendCallback sendCallback, const Context& context) {
  m_send(targetID, senderID, payload, std::move(sendCallback), context);
}

boost::signals2::connection TransportAdapter::RegisterForPackets(PacketCallback callback) {
  return m_receiveSignal.connect(std::move(callback));
}

void TransportAdapter::SetFlag(bool flag) {
  if (m_setFlag) m_setFlag(flag);
}

void TransportAdapter::Deliver(const boost::system::error_code& error, const PayloadPtr& payload,
                               std::uint32_t packetID, std::uint32_t senderID,
                               const std::shared_ptr<oxhelper::CRCmdAck>& acknowledgement, const Context& context) {
  // Receivers run on the calling thread before Deliver returns; with none connected the packet is
  // dropped.
  m_receiveSignal(error, payload, packetID, senderID, acknowledgement, context);
}

}  // namespace oxencrypt
