#pragma once
// A transport made of three functions (next packet ID, send, set flag) whose
// owner delivers received packets to the adapter's receivers itself. The
// command mux hands out two of them, and a connection sits on one.

#include "encryption/securenetwork/ISecureNetworkTransport.h"

#include <functional>
#include <memory>

namespace oxencrypt {

class TransportAdapter : public ISecureNetworkTransport {
 public:
  using NextPacketIDFunction = std::function<std::uint32_t()>;
  using SendFunction = std::function<void(std::uint32_t, std::uint32_t, const PayloadPtr&, SendCallback, const Context&)>;
  using SetFlagFunction = std::function<void(bool)>;

  // The send function is required (std::invalid_argument); an empty next
  // packet ID function answers 0, an empty set-flag function does nothing.
  TransportAdapter(NextPacketIDFunction nextPacketID, SendFunction send, SetFlagFunction setFlag);

  std::uint32_t NextPacketID() override;
  void SendPacket(std::uint32_t targetID, std::uint32_t senderID, const PayloadPtr& payload, SendCallback sendCallback,
                  const Context& context) override;
  boost::signals2::connection RegisterForPackets(PacketCallback callback) override;
  void SetFlag(bool flag) override;

  // Emits a received packet to the receivers.
  void Deliver(const boost::system::error_code& error, const PayloadPtr& payload, std::uint32_t packetID,
               std::uint32_t senderID, const std::shared_ptr<oxhelper::CRCmdAck>& acknowledgement,
               const Context& context);

 private:
  const NextPacketIDFunction m_nextPacketID;
  const SendFunction m_send;
  const SetFlagFunction m_setFlag;
  PacketSignal m_receiveSignal;
};

}  // namespace oxencrypt
