/*
 * Answers questions about a session by going from the session to its command handler and on to the
 * record that handler serves. The accessors share GetSessionInformation, which looks the record up
 * anew on each call, so two calls in a row may see different values. Numbers fall back to 0
 * without a record, while IsUdpRequestAllowed falls back to true.
 */
#include "network/udp/HolePunchingConnection.h"

#include "network/routing/CommandHandlerRouting.h"
#include "network/session/CarrierControl.h"
#include "network/session/OXSessionInformation.h"
#include "network/session/SessionMemberInterfaces.h"
#include "network/udp/CreateUdpFirewallConsideration.h"
#include "transport/session/IRemoteSession.h"
#include "transport/udp/UdpFirewallConsideration.h"

#include <utility>

namespace oxnetwork {

HolePunchingConnection::HolePunchingConnection(std::shared_ptr<oxasiolib::CUdpConnection> connection,
                                               std::shared_ptr<oxasiolib::IRemoteSession> session,
                                               std::shared_ptr<oxasiolib::UdpFirewallConsideration> consideration)
    : EmergingUdpConnection(std::move(connection), std::move(session)) {
  if (!consideration) consideration = CreateUdpFirewallConsideration();
  // With either one missing, the UDP connection keeps whatever the base class gave it.
  if (GetConnection() && consideration) SetFirewallConsideration(std::move(consideration));
}

HolePunchingConnection::~HolePunchingConnection() = default;

std::shared_ptr<OXSessionInformation> HolePunchingConnection::GetSessionInformation() const {
  const std::shared_ptr<oxasiolib::IRemoteSession>& session = GetSession();
  if (!session) return nullptr;
  // The cast gives null both for a missing handler and for one of another type, so both cases end
  // in an empty record.
  const auto* routing = dynamic_cast<const CommandHandlerRouting*>(session->GetCommandHandler());
  return routing != nullptr ? routing->GetSessionInformation() : nullptr;
}

std::int32_t HolePunchingConnection::GetSessionLevel() const {
  const std::shared_ptr<OXSessionInformation> record = GetSessionInformation();
  return record ? static_cast<std::int32_t>(record->partnerIdentifyWords[0]) : 0;
}

std::int32_t HolePunchingConnection::GetConnectionNumberOffset() const {
  const std::shared_ptr<OXSessionInformation> record = GetSessionInformation();
  return record ? static_cast<std::int32_t>(record->partnerClientId[0]) : 0;
}

std::uint32_t HolePunchingConnection::GetSessionStatisticsValue() const {
  const std::shared_ptr<OXSessionInformation> record = GetSessionInformation();
  return record ? record->holePunchStatisticsValue : 0;
}

void HolePunchingConnection::OnPasswordAuthenticated(std::function<void()> callback) {
  const std::shared_ptr<OXSessionInformation> record = GetSessionInformation();
  // Without a record or a carrier control the callback is dropped, not kept for a later try.
  if (record && record->carrierControl) record->carrierControl->SetCarrierSwitchHandler(std::move(callback));
}

bool HolePunchingConnection::IsHandshakeOnlySession() const {
  const std::shared_ptr<OXSessionInformation> record = GetSessionInformation();
  return record && record->connectionKind == kHandshakeOnlyKind;
}

bool HolePunchingConnection::IsUdpRequestAllowed() const {
  const std::shared_ptr<oxasiolib::IRemoteSession>& session = GetSession();
  // This tests the handler's type alone; it can be true while the record itself is still empty.
  const bool servesRecord =
      session && dynamic_cast<const CommandHandlerRouting*>(session->GetCommandHandler()) != nullptr;
  // Heartbeat support settles the answer before the record is read, so even a session of kind 9 is
  // allowed then.
  if (!servesRecord || IsHeartbeatSupported()) return true;
  const std::shared_ptr<OXSessionInformation> record = GetSessionInformation();
  if (!record) return true;
  if (record->connectionKind == kHandshakeOnlyKind) return false;
  // A missing console handler counts as not reporting and leaves the request allowed.
  return !(record->consoleHandler && record->consoleHandler->IsSessionReporting());
}

}  // namespace oxnetwork
