/*
 * Ends a send without sending: SendPacket hands the caller's callback a failure at once, on the
 * calling thread, and uses neither the IDs nor the payload.
 */
#include "encryption/securenetwork/CallbackCancelTransport.h"

#include "core/runtime/Logging.h"
#include "encryption/securenetwork/SecureNetworkTransportErrorCategory.h"

namespace oxencrypt {

std::uint32_t CallbackCancelTransport::NextPacketID() {
  oxhelper::LogText(L"CallbackCancelTransport: Illegal call to NextPacketID", 300);
  return 0;
}

void CallbackCancelTransport::SendPacket(std::uint32_t, std::uint32_t, const PayloadPtr&, SendCallback sendCallback,
                                         const Context& context) {
  // The context goes back unchanged, so the callback can still read what the sender stored in it.
  if (sendCallback)
    sendCallback(MakeSecureNetworkTransportError(SecureNetworkTransportErrorCategory::FailedToSend), nullptr, context);
}

boost::signals2::connection CallbackCancelTransport::RegisterForPackets(PacketCallback) {
  oxhelper::LogText(L"CallbackCancelTransport: Illegal call to RegisterForPackets", 300);
  return {};
}

}  // namespace oxencrypt
