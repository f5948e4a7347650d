#pragma once
// Completes abandoned sends: the calls still queued in a send queue when it is
// destroyed are run against this transport, so that every queued send hears
// back with "Failed to Send" (4) and no payload.
//
// NextPacketID and RegisterForPackets mean a caller mistook it for a real
// transport: each is refused with one level-300 line ("CallbackCancelTransport:
// Illegal call to ...") and answers 0 or an unconnected registration.

#include "encryption/securenetwork/ISecureNetworkTransport.h"

namespace oxencrypt {

class CallbackCancelTransport : public ISecureNetworkTransport {
 public:
  std::uint32_t NextPacketID() override;
  // Calls the send callback, when given, with error 4, no payload and the context.
  void SendPacket(std::uint32_t targetID, std::uint32_t senderID, const PayloadPtr& payload, SendCallback sendCallback,
                  const Context& context) override;
  boost::signals2::connection RegisterForPackets(PacketCallback callback) override;
  void SetFlag(bool flag) override {}
};

}  // namespace oxencrypt
