/*
 * Settles what the partner of a server-side session may do and tells the other processes whether
 * input is allowed. The constructor picks the local profile and writes it to the connect
 * parameter, which from then on holds the profile in force. ReceivedAccessControlSettings narrows
 * that profile by what the partner sends, records the partner's own profile and calls SetAllowed
 * with the outcome. SetAllowed and HandleLocalInputCommand both write the blocked state, so the
 * later call wins.
 */
#include "app/sessions/SessionFeatureAccessControlsServer.h"

#include "app/sessions/ISessionEndpoint.h"
#include "app/sessions/ISessionEndpointServer.h"
#include "app/sessions/ISessionFeatureFileTransfer.h"
#include "authentication/records/OXCommandAccessControlHelper.h"
#include "core/runtime/Logging.h"
#include "core/settings/ISettings.h"
#include "core/settings/RCAccessControlSettings.h"
#include "core/settings/UserSettingsKeys.h"
#include "ipc/CGeneralSocket.h"
#include "network/session/CConnectParam.h"

#include <boost/format.hpp>

#include <algorithm>
#include <utility>

namespace oxbasesession {
namespace {

using oxclientbase::RCAccessControl;

constexpr std::uint8_t kParamSessionId = 252;
constexpr std::uint8_t kParamPartnerFlag15 = 15;
constexpr std::uint8_t kParamPartnerFlag20 = 20;
constexpr std::uint8_t kParamLocalInput = 1;
constexpr std::int32_t kServerSide = 1;

// The items a profile stores.
constexpr std::int32_t kStoredItems[] = {RCAccessControl::FileTransfer,
                                         RCAccessControl::RemoteControl,
                                         RCAccessControl::AllowDisableRemoteInput,
                                         RCAccessControl::SwitchSides,
                                         RCAccessControl::ControlRemoteOX,
                                         RCAccessControl::AllowVPN,
                                         RCAccessControl::AllowPartnerViewDesktop,
                                         RCAccessControl::ShareMyFiles,
                                         RCAccessControl::ShareFilesWithMe,
                                         RCAccessControl::PrintOnRemotePrinters,
                                         RCAccessControl::PrintOnMyPrinters};

// True when the candidate is stricter than the profile in some item.
bool IsStricterSomewhere(const RCAccessControl& candidate, const RCAccessControl& profile) {
  // A larger access value counts as stricter. One such item is enough, and equal profiles give
  // false.
  return std::any_of(std::begin(kStoredItems), std::end(kStoredItems),
                     [&](std::int32_t item) { return candidate.getAccess(item) > profile.getAccess(item); });
}

}  // namespace

SessionFeatureAccessControlsServer::SessionFeatureAccessControlsServer(
    std::weak_ptr<ISessionEndpointServer> endpoint, std::shared_ptr<oxshared::CConnectParam> connectParam,
    std::shared_ptr<oxhelper::ISettings> settings)
    : m_endpoint(std::move(endpoint)), m_connectParam(std::move(connectParam)), m_settings(std::move(settings)) {
  const bool meeting = m_connectParam && m_connectParam->GetConnectionType() == oxshared::CConnectParam::kTypeMeeting;
  // Input starts denied only for a meeting whose flag B is not set; without a connect parameter it
  // starts allowed. The call comes before the profiles are set below, so SetAllowed still sees
  // their initial values.
  SetAllowed(!(meeting && !m_connectParam->GetFlagB()));
  // MakeLocalProfile reads the profile that the session may have put into the connect parameter,
  // so it has to run before the next line overwrites it.
  m_localAccessControl.Set(MakeLocalProfile());
  if (m_connectParam) m_connectParam->SetAccessControl(m_localAccessControl.Get());
  // Undefined marks that no partner profile has been recorded yet; ReceivedAccessControlSettings
  // tests for it.
  m_partnerAccessControl.Set(RCAccessControl(RCAccessControl::Undefined));
}

SessionFeatureAccessControlsServer::~SessionFeatureAccessControlsServer() = default;

RCAccessControl SessionFeatureAccessControlsServer::MakeLocalProfile() const {
  if (m_connectParam && m_connectParam->GetConnectionType() == oxshared::CConnectParam::kTypeMeeting) {
    RCAccessControl profile(RCAccessControl::Presentation);
    const bool changeDirection =
        m_settings && m_settings->GetBool(oxshared::UserSettingsKeys::AccessControl_AC_Pres_ChangeDir);
    // Missing settings count as not permitted. With switching sides denied the profile no longer
    // equals the Presentation preset, so its type becomes Custom.
    if (!changeDirection) {
      profile.SetAccessControlType(RCAccessControl::Custom);
      profile.SetSwitchSides(RCAccessControl::Denied);
    }
    return profile;
  }
  // A profile the session set (the server-side profile of a remote-support
  // session) stands; otherwise the server side's profile of the settings,
  // which is DenyAccess when they cannot be read.
  if (m_connectParam) {
    const RCAccessControl set = m_connectParam->GetAccessControl();
    // Undefined is the mark for a profile nobody has set; any other type, even a denying one, is
    // kept as it is.
    if (set.GetAccessControlType() != RCAccessControl::Undefined) return set;
  }
  RCAccessControl profile(RCAccessControl::DenyAccess);
  oxshared::RCAccessControlSettings::Load(profile, kServerSide, m_settings);
  return profile;
}

void SessionFeatureAccessControlsServer::SetAllowed(bool allowed) {
  const std::shared_ptr<ISessionEndpointServer> server = m_endpoint.lock();
  // Without a server or endpoint the call ends before anything changes, the blocked state
  // included.
  if (!server) return;
  const std::shared_ptr<ISessionEndpoint> endpoint = server->GetSessionEndpoint();
  if (!endpoint) return;
  // The two profile types are compared as numbers and the larger one decides. The confirmation
  // case below therefore applies only when neither side has a type with a higher number than
  // ConfirmAll.
  const std::int32_t largest =
      std::max(m_localAccessControl.Get().GetAccessControlType(), m_partnerAccessControl.Get().GetAccessControlType());
  auto command = std::make_shared<oxhelper::BCommand>(kAllowCommandType);
  command->SetCommandClass(kAllowCommandClass);
  command->AddParamInt(kParamSessionId, endpoint->GetSessionID());
  // When confirmation is needed, the blocked state is left as it was; only the message says that
  // input is allowed after confirmation. A denial does not come this way, so it blocks at once
  // even under ConfirmAll.
  if (largest == RCAccessControl::ConfirmAll && allowed) {
    command->AddParamInt(kAllowParam, kAllowedAfterConfirmation);
  } else {
    m_blocked.Set(!allowed);
    command->AddParamInt(kAllowParam, allowed ? kAllowed : kDenied);
  }
  endpoint->Send(command, oxshared::CGeneralSocket::kDefaultPriorityClass, kAllowProcessType);
}

void SessionFeatureAccessControlsServer::UpdateFromPartnerInfo(const oxhelper::BCommand& command) {
  // Whether the parameter was found is not looked at, so each partner information command
  // overwrites both flags, also when it lacks them.
  m_partnerFlag15.Set(command.GetParamBool(kParamPartnerFlag15).second);
  m_partnerFlag20.Set(command.GetParamBool(kParamPartnerFlag20).second);
}

void SessionFeatureAccessControlsServer::ReceivedAccessControlSettings(
    const std::shared_ptr<oxhelper::BCommand>& command) {
  const std::shared_ptr<ISessionEndpointServer> server = m_endpoint.lock();
  // The command is taken only while this object is the endpoint's current access-control feature,
  // so an instance that has been replaced no longer changes the connect parameter.
  if (!server || !command || server->GetAccessControlsFeature().get() != this || !m_connectParam) return;

  // A custom profile takes the items the command carries; the others stay denied.
  RCAccessControl received(RCAccessControl::Custom);
  const std::int32_t receivedType =
      oxclientbase::OXCommandAccessControlHelper::ApplyAccessControlFromOXCommand(received, *command);
  bool allowed = false;
  if (receivedType != RCAccessControl::Undefined) {
    // The partner's profile may narrow what this side grants, never widen it.
    const RCAccessControl granted = m_connectParam->GetAccessControl();
    // When no stored item is stricter, the profile in force is left untouched and keeps its type.
    // For example, FullAccess on this side stays FullAccess if the partner sends the same values.
    if (IsStricterSomewhere(received, granted)) {
      m_connectParam->SetAccessControl(RCAccessControl::CombineMostRestrictive(granted, received));
    }
    // The partner's profile is recorded as received, not as combined with this side's.
    m_partnerAccessControl.Set(received);
    // This uses the profile from before the narrowing. Both sides must be FullAccess: if this side
    // has FullAccess and the partner sends Custom, the result is false and SetAllowed blocks
    // input.
    allowed =
        granted.GetAccessControlType() == RCAccessControl::FullAccess && receivedType == RCAccessControl::FullAccess;
  } else {
    // A command without a profile fills the partner's profile only the first time, with the one in
    // force here; a profile recorded earlier is kept.
    if (m_partnerAccessControl.Get().GetAccessControlType() == RCAccessControl::Undefined) {
      m_partnerAccessControl.Set(m_connectParam->GetAccessControl());
    }
    allowed = m_connectParam->GetAccessControl().GetAccessControlType() == RCAccessControl::FullAccess;
  }
  // Must follow the update of the partner's profile, because SetAllowed reads its type to decide
  // on confirmation.
  SetAllowed(allowed);

  if (const std::shared_ptr<ISessionEndpoint> endpoint = server->GetSessionEndpoint()) {
    if (const std::shared_ptr<ISessionFeatureFileTransfer> feature = endpoint->GetFileTransferFeature()) {
      // File transfer gets the profile after the narrowing, read again from the connect parameter,
      // so this has to stay behind the combining step.
      feature->UpdateParticipantAccessControl(command->GetSourceParticipant(), m_connectParam->GetAccessControl());
    }
  }
  // The level is checked first so that the text is not formatted when it would not be logged. It
  // shows the received profile, not the one in force.
  if (oxhelper::GetLogLevel() <= 100) {
    oxhelper::LogFormatted(boost::wformat(L"CServerThreadInfo::Received_AccessControlSettings: %1%") %
                               oxclientbase::RCAccessControlToString(received),
                           100);
  }
}

bool SessionFeatureAccessControlsServer::HandleLocalInputCommand(const oxhelper::BCommand& command) {
  const auto [found, value] = command.GetParamBool(kParamLocalInput);
  // Without the parameter the command is not taken and the blocked state stays.
  if (found == 0) return false;
  // The parameter says that input is allowed, the field that it is blocked, hence the negation:
  // true unblocks.
  m_blocked.Set(!value);
  return true;
}

boost::signals2::connection SessionFeatureAccessControlsServer::ConnectChanged(const ChangedSignal::slot_type& slot) {
  return m_changedSignal.connect(slot);
}

}  // namespace oxbasesession
