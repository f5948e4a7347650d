/*
 * Wraps a CUdpConnection while its path is still being set up and passes socket, buffer and
 * datagram work through to it. Settings agreed with the partner are collected here first:
 * SetUdpFlags only stores them, and TakeConnection applies the heartbeat choice as it hands the
 * connection over, so the flags have to be set before that. Signalling goes through the remote
 * session instead of the UDP socket. A shared carried flag links TakeConnection with
 * CloseUnlessCarried, which closes a connection that no carrier took over.
 */
#include "transport/udp/EmergingUdpConnection.h"

#include "core/commands/CCommand.h"
#include "core/settings/AsioSettings.h"
#include "core/settings/MachineSettings.h"
#include "transport/session/IRemoteSession.h"
#include "transport/udp/IUdpCmdBuffer.h"
#include "transport/udp/UdpCmdBufferFactory.h"
#include "transport/udp/UdpFirewallConsideration.h"

#include <boost/asio/post.hpp>

#include <algorithm>
#include <utility>

namespace oxasiolib {

EmergingUdpConnection::EmergingUdpConnection(std::shared_ptr<CUdpConnection> connection,
                                             std::shared_ptr<IRemoteSession> session)
    : m_connection(std::move(connection)), m_session(std::move(session)) {
  // Installs a default consideration, so StartFirewallConsideration has one to start even if
  // SetFirewallConsideration is not called.
  if (m_connection) m_connection->SetFirewallConsideration(std::make_shared<UdpFirewallConsideration>());
}

EmergingUdpConnection::~EmergingUdpConnection() = default;

CUdpConnection::Strand& EmergingUdpConnection::GetStrand() { return m_connection->GetStrand(); }

// Returns a reference into the socket, so the endpoint can be changed in place;
// ApplyRemoteEndpoint later adopts whatever it holds then.
EmergingUdpConnection::Endpoint& EmergingUdpConnection::GetRemoteEndpoint() {
  return m_connection->GetSocket()->RemoteEndpoint();
}

EmergingUdpConnection::Endpoint EmergingUdpConnection::GetLocalEndpoint(boost::system::error_code& ec) const {
  return m_connection->GetSocket()->LocalEndpoint(ec);
}

IUdpSocket& EmergingUdpConnection::GetSocket() { return *m_connection->GetSocket(); }

bool EmergingUdpConnection::IsSocketOpen() const {
  IUdpSocket* socket = m_connection->GetSocket();
  // A missing socket counts as not open, whereas the accessors above need one to exist.
  return socket != nullptr && socket->IsOpen();
}

void EmergingUdpConnection::SendTo(const IUdpCmdBuffer& buffer, const Endpoint& endpoint, IUdpSocket::Handler handler) {
  m_connection->GetSocket()->SendTo(buffer, endpoint, std::move(handler));
}

void EmergingUdpConnection::ReceiveFrom(IUdpCmdBuffer& buffer, Endpoint& sender, IUdpSocket::Handler handler) {
  m_connection->GetSocket()->ReceiveFrom(buffer, sender, std::move(handler));
}

std::uint16_t EmergingUdpConnection::GetConnectionNumber() const { return m_connection->GetConnectionNumber(); }

void EmergingUdpConnection::SetPartnerConnectionNumber(std::uint16_t number) {
  m_connection->SetPartnerConnectionNumber(number);
}

std::uint32_t EmergingUdpConnection::GetConnectionId() const {
  // Keeps the low 32 bits of the 64-bit id: 4,294,967,301 becomes 5.
  return static_cast<std::uint32_t>(m_connection->GetConnectionID());
}

void EmergingUdpConnection::RaisePayload(std::uint32_t n) {
  // Clamping comes before the narrowing cast, so a large value cannot wrap: 65,636 gives 1008, not
  // 100; 300 gives 448.
  const std::uint32_t clamped = std::clamp<std::uint32_t>(n, CUdpConnection::kInitialMaxPayload, CUdpConnection::kMaxPayload);
  m_connection->RaiseMaxPayload(static_cast<std::uint16_t>(clamped));
}

std::uint16_t EmergingUdpConnection::GetMaxPayload() const { return m_connection->GetMaxPayload(); }

std::shared_ptr<IUdpCmdBuffer> EmergingUdpConnection::CreateBuffer(const oxhelper::CCommand& command) {
  // The factory is fetched on each call because switching the transmission control replaces it.
  return m_connection->GetBufferFactory()->CreateCmdBuffer(command);
}

std::shared_ptr<IUdpCmdBuffer> EmergingUdpConnection::CreateReceiveBuffer() {
  return m_connection->GetBufferFactory()->CreateReceiveBuffer();
}

void EmergingUdpConnection::DeliverDatagram(const boost::system::error_code& error, std::size_t bytes,
                                            const std::shared_ptr<IUdpCmdBuffer>& buffer, const Endpoint& sender) {
  m_connection->DeliverDatagram(error, bytes, buffer, sender);
}

std::shared_ptr<CUdpConnection> EmergingUdpConnection::TakeConnection(bool forCarrier) {
  m_connection->SetHeartbeatDisabled(!m_heartbeatSupported);
  // Set only for a carrier; a connection taken with false can still be closed by
  // CloseUnlessCarried.
  if (forCarrier) m_carried->store(true);
  return m_connection;
}

std::uint16_t EmergingUdpConnection::ApplyRemoteEndpoint() { return m_connection->ApplyRemoteEndpoint(); }

void EmergingUdpConnection::SendSignallingCommand(const oxhelper::CCommand& command) {
  // Without a session the command is dropped silently, and the default-constructed handlers mean
  // no outcome is reported back.
  if (m_session) m_session->SendCmd(command, SendHandler(), SendHandler(), oxhelper::CarrierType::PrimaryCarrier);
}

void EmergingUdpConnection::SetUdpFlags(std::uint32_t flags) {
  m_heartbeatSupported = (flags & kFlagHeartbeatSupported) != 0;
  m_flag10 = (flags & kFlag10) != 0;
}

void EmergingUdpConnection::ChooseTransmissionControl(std::uint32_t flags, bool partnerSupportsV2) {
  // Version 2 needs both the partner's support and the local setting, and wins over the version 1
  // flag. With the setting off, that flag decides; if it is clear too, the current control stays.
  // Argument 1 selects the version 2 controls, 0 version 1. Call this before the carrier exists.
  if (partnerSupportsV2 && IsFlowControlV2Enabled()) {
    m_connection->SwitchTransmissionControl(1);
  } else if ((flags & kFlagTransmissionControlV1) != 0) {
    m_connection->SwitchTransmissionControl(0);
  }
}

bool EmergingUdpConnection::IsFlowControlV2Enabled() {
  const std::shared_ptr<oxnetwork::MachineSettings> settings = oxnetwork::GetGlobalMachineSettings();
  // Without machine settings, version 2 counts as disabled.
  return settings && settings->GetBool(AsioSettingsKeys::UseUDPFlowControlv2);
}

void EmergingUdpConnection::SetFirewallConsideration(std::shared_ptr<UdpFirewallConsideration> consideration) {
  m_connection->SetFirewallConsideration(std::move(consideration));
}

void EmergingUdpConnection::StartFirewallConsideration() {
  if (std::shared_ptr<UdpFirewallConsideration> consideration = m_connection->GetFirewallConsideration()) {
    consideration->Start();
  }
}

void EmergingUdpConnection::CloseUnlessCarried() {
  // The call holds the connection, not the facade: a connector that calls
  // this as it goes still gets its connection closed.
  boost::asio::post(m_connection->GetStrand(), [connection = m_connection, carried = m_carried]() {
    // Checked when the posted handler runs, not when it is queued: the flag is shared, so a
    // TakeConnection(true) in between still prevents the close, as does a parent carrier already
    // attached.
    if (!carried->load() && !connection->GetParentCarrier()) connection->Close(false);
  });
}

}  // namespace oxasiolib
