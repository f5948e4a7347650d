/*
 * Moves secure-network packets between the layers above and the keep-alive channel. Outgoing, a
 * payload is turned back into its parameter command, cut into routed commands and given to the
 * session, and the acknowledgement completes the send callback. Incoming bytes are wrapped as a
 * payload and passed through a signal to those registered. The I/O service, acknowledgement table
 * and session provider are settled at construction, while the session itself is looked up anew for
 * each send.
 */
#include "network/session/SecureNetworkTransport.h"

#include "core/commands/CCommand.h"
#include "core/commands/RouterCmd.h"
#include "core/runtime/BasicIOService.h"
#include "core/runtime/Logging.h"
#include "encryption/payload/PayloadHelpers.h"
#include "encryption/securenetwork/SecureNetworkHelper.h"
#include "encryption/securenetwork/SecureNetworkTransportErrorCategory.h"
#include "network/keepalive/CKeepAliveClient.h"

#include <boost/asio/post.hpp>

#include <utility>

namespace oxnetwork {

namespace {

std::shared_ptr<oxasiolib::KeepAliveSession> SecureNetworkTransportKeepAliveClient() {
  return Oxbrindle_ClientFunctions::CKeepAliveClient::GetInstance();
}

}  // namespace

SecureNetworkTransport::SecureNetworkTransport() : SecureNetworkTransport(Collaborators{}) {}

// The I/O service and the table are kept as references, so whatever the caller passes in must
// outlive the transport.
SecureNetworkTransport::SecureNetworkTransport(Collaborators collaborators)
    : m_io(collaborators.io ? *collaborators.io : oxhelper::GetIOService()),
      m_ackMap(collaborators.ackMap ? *collaborators.ackMap : oxhelper::RCmdAckMap::GetInstance()),
      m_keepAliveSession(collaborators.keepAliveSession ? std::move(collaborators.keepAliveSession)
                                                        : &SecureNetworkTransportKeepAliveClient) {}

SecureNetworkTransport::~SecureNetworkTransport() = default;

// The posted handler holds its own copies and not the transport, so it may still run after the
// transport is gone.
void SecureNetworkTransport::PostError(SendCallback callback, int error, const oxencrypt::Context& context) {
  if (!callback) return;
  boost::asio::post(m_io, [callback = std::move(callback), error, context]() {
    callback(oxencrypt::MakeSecureNetworkTransportError(error), nullptr, context);
  });
}

void SecureNetworkTransport::SendPacket(std::uint32_t targetID, std::uint32_t senderID,
                                        const oxencrypt::PayloadPtr& payload, SendCallback sendCallback,
                                        const oxencrypt::Context& context) {
  using Error = oxencrypt::SecureNetworkTransportErrorCategory;
  if (!payload) return PostError(std::move(sendCallback), Error::InvalidData, context);
  const std::optional<oxhelper::BCommand> command = oxencrypt::GetBCommandFromPayload(payload);
  if (!command) return PostError(std::move(sendCallback), Error::WrongPacketType, context);
  // Without a channel nothing is cut (the cutting registers the acknowledgement).
  const std::shared_ptr<oxasiolib::KeepAliveSession> session = m_keepAliveSession();
  if (!session) {
    oxhelper::LogText(L"SecureNetworkTransport::SendPacket(): Error, no keepalive", 200);
    return PostError(std::move(sendCallback), Error::FailedToSend, context);
  }
  // One payload may need several routed commands. The callback moves into the acknowledgement
  // here, so from this point success and time-out are both told through m_ackMap.
  std::vector<oxhelper::CCommand> commands;
  oxhelper::RouterCmd::CreateCCommands(
      commands, *command, targetID, senderID,
      oxencrypt::SecureNetworkHelper::TransportToRCommandAckCallback(std::move(sendCallback), context),
      boost::posix_time::seconds(kAckTimeoutSeconds), m_ackMap);
  session->SendCommands(std::move(commands), true);
}

// Dropping the returned connection does not disconnect the receiver; it must do that itself, or
// hold a scoped connection.
boost::signals2::connection SecureNetworkTransport::RegisterForPackets(PacketCallback callback) {
  return m_receiveSignal.connect(std::move(callback));
}

void SecureNetworkTransport::ReceivedPacket(const oxhelper::CByteArrayWrapper& bytes, std::uint32_t packetID,
                                            std::uint32_t senderID, std::shared_ptr<oxhelper::CRCmdAck> acknowledgement,
                                            const oxencrypt::Context& context) {
  // Receivers can thus use the acknowledgement without checking it for null.
  if (!acknowledgement) acknowledgement = oxencrypt::SecureNetworkHelper::CreateNopRCmdAck();
  const oxencrypt::PayloadPtr payload = oxencrypt::CreatePayloadFromByteArray(oxencrypt::PayloadKind::BCommand, bytes);
  // The default error code means success. The receivers run inside this call, on the caller's
  // thread.
  m_receiveSignal(boost::system::error_code(), payload, packetID, senderID, acknowledgement, context);
}

}  // namespace oxnetwork
