#pragma once
// Small functions shared by the layers of the secure channel: the two forms of
// send callbacks converted into each other, acknowledgement objects for local
// deliveries and for packets nobody answers, and the log lines of the session
// layer's encryption negotiation.

#include "core/commands/BCommand.h"
#include "core/runtime/CByteArrayWrapper.h"
#include "encryption/securenetwork/Context.h"
#include "encryption/securenetwork/ISecureNetworkTransport.h"

#include <boost/system/error_code.hpp>

#include <functional>
#include <memory>

namespace oxhelper {
class CRCmdAck;
}

namespace oxencrypt::SecureNetworkHelper {

// (outcome, the answer as a command: an empty command when there is none).
using RCommandCallback = std::function<void(const boost::system::error_code&, const oxhelper::BCommand&)>;

// Calls the transport callback with the outcome, the answer as a BCommand
// payload and the Context. An empty callback gives a function that does nothing.
RCommandCallback TransportToRCommandAckCallback(ISecureNetworkTransport::SendCallback callback,
                                                const Context& context);
// Calls the function with (outcome, empty command) for an error or no
// payload, (outcome, the command) for a BCommand payload, and (transport
// error 2 "Wrong Packet Type", empty command) for any other payload. An empty
// function gives a callback that does nothing.
ISecureNetworkTransport::SendCallback RCommandToTransportAckCallback(RCommandCallback callback);

// An acknowledgement object whose answer does nothing.
std::shared_ptr<oxhelper::CRCmdAck> CreateNopRCmdAck();

// The acknowledgement object of a packet delivered in the process: when it
// completes, its content reaches the send callback with the Context
// (TransportToRCommandAckCallback): result 1 as success, any other result as
// its code of the "RCommand" category, the data as a command (an empty one
// when there is none or it is not one whole command).
std::shared_ptr<oxhelper::CRCmdAck> CreateTransportRCmdAck(ISecureNetworkTransport::SendCallback callback,
                                                           const Context& context);

// Answers the acknowledgement at once with status 1 and the bytes as its
// data; nothing for an empty pointer.
void AnswerRCmdAck(const std::shared_ptr<oxhelper::CRCmdAck>& acknowledgement, const oxhelper::CByteArrayWrapper& bytes);

// One level-100 line for a handshake command the session layer sent or
// received: ClientHello (type 1) with its target (sent) or sender (received)
// and the RSA key length of its certificate, ServerHello (2), ClientHandshake
// (4) and ServerHandshake (7) with "sent" or "received"; nothing for other
// types, nor for a ClientHello whose certificate holds no RSA key.
void LogSessionEncryptionNegotiation(const oxhelper::BCommand& command, bool sent);

}  // namespace oxencrypt::SecureNetworkHelper
