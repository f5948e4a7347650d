#pragma once
// The one interface through which the layers of the secure channel talk: a
// transport sends a payload to a numeric target with a completion and a
// Context, and delivers received payloads to its packet callbacks.
//
// Per connection, top to bottom: send queue, packet encryption, packet queue,
// command mux, the connection's adapter; process-wide on the receive side:
// the session layer's transport, the loopback transport, the multiplexer.
//
// No transport beneath a send queue calls a send callback from inside its
// SendPacket: the send queue and the command mux call down holding their
// mutex, and a caller that sends again from its completion would deadlock.
// Completions that are known at once are posted instead.

#include "encryption/securenetwork/Context.h"
#include "encryption/payload/IPayload.h"

#include <boost/signals2/connection.hpp>
#include <boost/signals2/signal.hpp>
#include <boost/system/error_code.hpp>

#include <cstdint>
#include <functional>
#include <memory>

namespace oxhelper {
class CRCmdAck;
}

namespace oxencrypt {

class ISecureNetworkTransport {
 public:
  // (outcome, the answer's payload or null, the Context given with the send).
  using SendCallback = std::function<void(const boost::system::error_code&, const PayloadPtr&, const Context&)>;
  // (outcome, payload or null, packet ID, sender ID, acknowledgement, Context).
  // The acknowledgement is how the receiver answers: its content travels back
  // to the sender's SendCallback.
  using PacketSignal =
      boost::signals2::signal<void(const boost::system::error_code&, const PayloadPtr&, std::uint32_t, std::uint32_t,
                                   const std::shared_ptr<oxhelper::CRCmdAck>&, const Context&)>;
  using PacketCallback = PacketSignal::slot_function_type;

  virtual ~ISecureNetworkTransport() = default;

  // The serial number the next sent packet will carry (only the packet
  // encryption counts; other transports ask the one beneath or answer 0).
  virtual std::uint32_t NextPacketID() = 0;
  // The send callback may be empty; when given it is called once.
  virtual void SendPacket(std::uint32_t targetID, std::uint32_t senderID, const PayloadPtr& payload,
                          SendCallback sendCallback, const Context& context) = 0;
  // Packet callbacks of one transport are called in connection order.
  virtual boost::signals2::connection RegisterForPackets(PacketCallback callback) = 0;
  // Forwarded, queued or ignored; no transport acts on it.
  virtual void SetFlag(bool flag) = 0;
};

}  // namespace oxencrypt
