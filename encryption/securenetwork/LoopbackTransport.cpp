/*
 * Splits sent packets between two routes by looking up the target among the platform's served IDs.
 * A local packet is posted to the strand and raised on the receive signal there, with an
 * acknowledgement built from the sender's callback to bring the receiver's answer back. Any other
 * packet goes to the session transport, whose received packets come back through forwarders and
 * are raised on the same signal. A receiver therefore registers once and gets both kinds through
 * one callback.
 */
#include "encryption/securenetwork/LoopbackTransport.h"

#include "encryption/securenetwork/AsioStrand.h"
#include "encryption/securenetwork/ISecureNetworkPlattform.h"
#include "encryption/securenetwork/SecureNetworkHelper.h"
#include "encryption/securenetwork/SecureNetworkTransportErrorCategory.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace oxencrypt {

std::shared_ptr<LoopbackTransport> LoopbackTransport::Create(const std::shared_ptr<ISecureNetworkPlattform>& plattform,
                                                             std::shared_ptr<ISecureNetworkTransport> sessionTransport,
                                                             std::shared_ptr<IStrand> strand) {
  return std::make_shared<LoopbackTransport>(plattform, std::move(sessionTransport), std::move(strand));
}

LoopbackTransport::LoopbackTransport(const std::shared_ptr<ISecureNetworkPlattform>& plattform,
                                     std::shared_ptr<ISecureNetworkTransport> sessionTransport,
                                     std::shared_ptr<IStrand> strand)
    : m_plattform(plattform),
      m_sessionTransport(std::move(sessionTransport)),
      m_strand(strand ? std::move(strand) : AsioStrand::Create()) {
  if (!m_sessionTransport) throw std::invalid_argument("LoopbackTransport: no session transport");
}

LoopbackTransport::~LoopbackTransport() = default;

std::uint32_t LoopbackTransport::NextPacketID() { return m_sessionTransport->NextPacketID(); }

void LoopbackTransport::SendPacket(std::uint32_t targetID, std::uint32_t senderID, const PayloadPtr& payload,
                                   SendCallback sendCallback, const Context& context) {
  const auto plattform = m_plattform.lock();
  if (!plattform) {
    // Without a callback there is nobody to tell, so the packet is dropped and nothing is posted.
    if (sendCallback)
      m_strand->Post([sendCallback = std::move(sendCallback), context] {
        sendCallback(MakeSecureNetworkTransportError(SecureNetworkTransportErrorCategory::UnknownError), nullptr,
                     context);
      });
    return;
  }
  const std::vector<std::uint32_t> ownIDs = plattform->GetServedIDs();
  // The binary search relies on the ascending order the platform promises for its served IDs. With
  // served IDs 5 and 9, target 9 is delivered locally and target 7 goes down to the session
  // transport.
  if (!std::binary_search(ownIDs.begin(), ownIDs.end(), targetID))
    return m_sessionTransport->SendPacket(targetID, senderID, payload, std::move(sendCallback), context);

  auto acknowledgement = SecureNetworkHelper::CreateTransportRCmdAck(std::move(sendCallback), context);
  // The target ID is set in a copy meant for the receivers; the acknowledgement above was given
  // the caller's context without that entry.
  Context delivered = context;
  delivered.Set(TargetIDKey(), targetID);
  // Captures the transport weakly, so a waiting delivery does not prolong its life; if it is gone
  // by then, no receiver is called and only the acknowledgement is let go.
  m_strand->Post([weak = weak_from_this(), payload, senderID, acknowledgement = std::move(acknowledgement),
                  delivered = std::move(delivered)]() mutable {
    if (const auto self = weak.lock())
      self->m_receiveSignal(boost::system::error_code(), payload, 0, senderID, acknowledgement, delivered);
    // Unanswered, the acknowledgement completes here or with its last holder.
    acknowledgement.reset();
  });
}

boost::signals2::connection LoopbackTransport::RegisterForPackets(PacketCallback callback) {
  boost::signals2::scoped_connection forwarder = m_sessionTransport->RegisterForPackets(
      [weak = weak_from_this()](const boost::system::error_code& error, const PayloadPtr& payload,
                                std::uint32_t packetID, std::uint32_t senderID,
                                const std::shared_ptr<oxhelper::CRCmdAck>& acknowledgement, const Context& context) {
        if (const auto self = weak.lock()) self->m_receiveSignal(error, payload, packetID, senderID, acknowledgement, context);
      });
  {
    // The mutex guards only the list, not the registration above it. The scoped connections in the
    // list end the forwarding when this transport is destroyed.
    std::lock_guard lock(m_forwardersMutex);
    m_forwarders.push_back(std::move(forwarder));
  }
  return m_receiveSignal.connect(std::move(callback));
}

}  // namespace oxencrypt
