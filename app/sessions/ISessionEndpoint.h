#pragma once
// The GUI side's handle on one running session, as the session manager, the
// session's features and the remote-support session reach it: identifiers,
// connection parameters, socket, participant manager, features and
// components, sending, and the reactions to the command channel's commands
// (classes 1, 2 and 6) and to the partner's (class 4).
//
// The optional components (1 to 16, and the base session's A and D) are
// filled by no class of this program: their getters give empty pointers.

#include <boost/signals2/connection.hpp>
#include <boost/signals2/signal.hpp>

#include <cstdint>
#include <memory>
#include <string>

#include "authentication/records/RCAccessControl.h"
#include "core/commands/BCommand.h"
#include "core/runtime/ObservableProperty.h"
#include "core/runtime/ParticipantIdentifier.h"
#include "core/settings/EventTypes.h"
#include "network/session/TQualitySettingsStruct.h"

namespace oxshared {
class CConnectParam;
class CEventProperties;
class CGeneralSocket;
class ICommonParticipantManager;
class INetworkSideChannel;
}  // namespace oxshared

namespace oxbasesession {

class BaseSessionInformation;
class IBandwidthTest;
class ISessionFeatureFileTransfer;
class ISessionFeatureParticipants;
class ISessionInformation;

// The session type of an endpoint, from the connection type of its
// parameters: 1 -> 3, 5 -> 1, 6 -> 7, 7 -> 5, 9 -> 2, 10 -> 6 or 4 by the
// sub-kind test, anything else (or no parameters) 0.
using SessionType = std::int32_t;

class ISessionEndpoint {
 public:
  using CommandPtr = std::shared_ptr<oxhelper::BCommand>;
  using Component = std::shared_ptr<void>;
  using PartnerMessageSignal = boost::signals2::signal<void(std::int32_t, const std::wstring&)>;
  using ConnectParamSignal = boost::signals2::signal<void(const std::shared_ptr<oxshared::CConnectParam>&)>;
  using SwitchRoleDeniedSignal = boost::signals2::signal<void()>;
  using QualitySettingsView = oxhelper::ReadOnlyObservableProperty<oxshared::TQualitySettingsStruct>;

  virtual ~ISessionEndpoint() = default;

  virtual void Init() = 0;
  // A command of the command channel addressed to this session; true when
  // the endpoint takes it.
  virtual bool HandleIpcCommand(const CommandPtr& command) = 0;
  // Class 2, type 4.
  virtual void HandleSessionTerminate(const oxhelper::BCommand& command) = 0;
  virtual SessionType GetSessionType() const = 0;
  virtual void EndSession(std::int32_t reason) = 0;
  virtual void Start() = 0;
  virtual void StopReceiving() = 0;
  virtual void StopComponents() = 0;
  virtual void ReleaseComponents() = 0;
  // 0 without connection parameters.
  virtual std::int32_t GetSessionID() const = 0;
  virtual std::shared_ptr<oxshared::CConnectParam> GetConnectParam() const = 0;
  // The display text of a participant; of the session's partner for the
  // invalid identifier.
  virtual std::wstring GetPartnerDisplayName(const oxhelper::ParticipantIdentifier& participant) const = 0;
  virtual bool IsPartnerInfoReceived() const = 0;
  virtual std::shared_ptr<oxshared::ICommonParticipantManager> GetParticipantManager() const = 0;
  virtual oxhelper::ParticipantIdentifier GetOwnParticipant() const = 0;
  virtual std::shared_ptr<oxshared::CGeneralSocket> GetGeneralSocket() const = 0;
  // Through the socket while it is enabled, without reply; false for an
  // empty command, without socket or when the socket is disabled.
  virtual bool Send(const CommandPtr& command, std::int32_t priority, std::uint32_t processTypes) = 0;
  // 1 on the supported side.
  virtual std::int32_t GetEndpointSide() const = 0;
  virtual bool IsSessionEnded() const = 0;
  virtual bool IsDirectionChangePending() const = 0;
  virtual std::shared_ptr<void> GetLinkedObject() const = 0;
  virtual std::shared_ptr<void> ForwardToReceiveWatcher(std::int32_t value) = 0;
  virtual std::shared_ptr<oxshared::INetworkSideChannel> GetIpcSender() const = 0;
  virtual BaseSessionInformation* GetBaseSessionInformation() const = 0;
  virtual ISessionInformation* GetSessionInformation() const = 0;
  // A stable cell that holds this endpoint's address.
  virtual ISessionEndpoint** GetSelfHandle() const = 0;
  virtual Component GetSessionComponentD() const = 0;
  virtual Component GetComponent2() const = 0;
  virtual Component GetComponent3() const = 0;
  virtual Component GetComponent4() const = 0;
  virtual std::shared_ptr<ISessionFeatureFileTransfer> GetFileTransferFeature() const = 0;
  virtual Component GetComponent5() const = 0;
  virtual Component GetComponent6() const = 0;
  virtual Component GetComponent7() const = 0;
  virtual Component GetComponent8() const = 0;
  virtual Component GetComponent9() const = 0;
  virtual Component GetSessionComponentA() const = 0;
  virtual Component GetComponent10() const = 0;
  virtual Component GetComponent11() const = 0;
  virtual std::shared_ptr<ISessionFeatureParticipants> GetParticipantsFeature() const = 0;
  virtual Component GetComponent12() const = 0;
  virtual Component GetComponent13() const = 0;
  virtual Component GetComponent14() const = 0;
  virtual Component GetComponent15() const = 0;
  virtual Component GetComponent16() const = 0;
  // Hub event 1020 with the session and the participant.
  virtual void FirePartnerEvent(const oxhelper::ParticipantIdentifier& participant) = 0;
  virtual boost::signals2::connection ConnectPartnerMessage(const PartnerMessageSignal::slot_type& slot) = 0;
  virtual void SetQualitySettings(const oxshared::TQualitySettingsStruct& settings) = 0;
  // Null without connection parameters.
  virtual const QualitySettingsView* GetQualitySettingsProperty() const = 0;
  // Class 6.
  virtual void HandleMeetingCommand(const CommandPtr& command) = 0;
  // A partner command of class 4; true when handled.
  virtual bool HandleStreamCommand(const CommandPtr& command) = 0;
  virtual bool OfferStreamCommand(const CommandPtr& command) = 0;
  virtual bool GetFlagA() const = 0;
  virtual void SetFlagB(bool value) = 0;
  virtual bool GetFlagB() const = 0;
  virtual void OnHubEvent(oxshared::eEventType type, const std::shared_ptr<oxshared::CEventProperties>& properties) = 0;
  virtual void StartParticipantManager() = 0;
  virtual void SubscribeParticipantManager() = 0;
  virtual void ForwardPartnerInfo(const CommandPtr& command) = 0;
  virtual void ShowSessionTimeout() = 0;
  virtual boost::signals2::connection ConnectConnectParamChanged(const ConnectParamSignal::slot_type& slot) = 0;
  virtual boost::signals2::connection ConnectSwitchRoleDenied(const SwitchRoleDeniedSignal::slot_type& slot) = 0;
  virtual const oxhelper::ReadOnlyObservableProperty<bool>& GetParticipantManagerSyncedProperty() const = 0;
  virtual void SetBandwidthTest(const std::weak_ptr<IBandwidthTest>& test) = 0;
  virtual std::weak_ptr<IBandwidthTest> GetBandwidthTest() const = 0;
};

}  // namespace oxbasesession
