#pragma once
// The GUI side's handle on one running session: it answers the session
// manager, the session's features and the remote-support session
// (ISessionEndpoint), takes the command channel's commands for the session,
// the partner's class-4 commands and the hub's events, owns the session's
// connection information and participants feature, and tells when the
// participant manager has been synchronised. Abstract: the supported side's
// endpoint completes it.
//
// Threads: the endpoint lives on the strand given at construction. The
// command channel's commands (HandleIpcCommand answers at once, from class
// and type), the hub's events (OnHubEvent) and the participant manager's
// notifications are posted there and run only while the endpoint lives; the
// partner's commands (HandleStreamCommand, HandleMeetingCommand) and the
// subclass's work are expected there too. Identifiers, the connection
// parameters, the socket and Send may be used from any thread. The creator
// owns the endpoint in a shared pointer and then calls Init.

#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "app/sessions/BaseSessionInformation.h"
#include "app/sessions/IBandwidthTest.h"
#include "app/sessions/ISessionEndpoint.h"
#include "core/settings/CEventHub.h"
#include "ipc/IpcCommandHandlerBase.h"
#include "network/session/CConnectionHandler.h"
#include "participants/ICommonParticipantManager.h"

namespace oxhelper {
class ISettings;
}

namespace oxbasesession {

class BaseSession;
class ParticipantCompanion;
class SessionFeatureParticipants;

class BaseSessionEndpoint : public oxshared::CConnectionHandler,
                            public oxinterprocessbase::IIpcCommandHandler,
                            public oxshared::IEventHandler,
                            public ISessionEndpoint {
 public:
  using Strand = boost::asio::strand<boost::asio::io_context::executor_type>;

  // A two-byte record a subclass gives (the remote-support endpoint: 1, 0);
  // kept.
  struct Extension {
    std::uint8_t first = 0;
    std::uint8_t second = 0;
  };

  // The hub events Init registers for, in this order.
  static constexpr oxshared::eEventType kHubEvents[] = {
      oxshared::EventStreamRightChanged,          oxshared::EventMeetingSettingChanged,
      oxshared::EventSessionEndpointNotification, oxshared::EventParticipantManagerSynchronized,
      oxshared::EventParticipantRemoved,          oxshared::EventServerInformationReceived};
  // The terminate command's reason that a session timed out.
  static constexpr std::int32_t kTerminateReasonTimedOut = 28;

  // The session type of the connection parameters (ISessionEndpoint.h).
  static SessionType SessionTypeOf(const oxshared::CConnectParam* connectParam);

  BaseSessionEndpoint(Strand strand, std::shared_ptr<BaseSession> session, std::unique_ptr<Extension> extension,
                      std::weak_ptr<oxhelper::ISettings> settings,
                      std::weak_ptr<oxshared::INetworkSideChannel> ipcSender);
  BaseSessionEndpoint(const BaseSessionEndpoint&) = delete;
  BaseSessionEndpoint& operator=(const BaseSessionEndpoint&) = delete;
  ~BaseSessionEndpoint() override;

  const Strand& GetStrand() const { return m_strand; }

  // ISessionEndpoint.
  // Hands the session the access-control provider, makes the connection
  // information, the participants feature and the self-handle, and registers
  // at the hub for kHubEvents. Throws std::bad_weak_ptr when the endpoint is
  // not owned by a shared pointer.
  void Init() override;
  // Class 1 (any type), class 6 (any type) and class 2 types 4, 12, 21, 22
  // and 26 are taken (true) and handled on the strand; anything else is not.
  bool HandleIpcCommand(const CommandPtr& command) override;
  // Parameter 7 equal to 28: the session timed out (logged, and shown).
  void HandleSessionTerminate(const oxhelper::BCommand& command) override;
  SessionType GetSessionType() const override;
  std::int32_t GetSessionID() const override { return CConnectionHandler::GetSessionID(); }
  std::shared_ptr<oxshared::CConnectParam> GetConnectParam() const override {
    return CConnectionHandler::GetConnectParam();
  }
  std::wstring GetPartnerDisplayName(const oxhelper::ParticipantIdentifier& participant) const override;
  bool IsPartnerInfoReceived() const override;
  std::shared_ptr<oxshared::ICommonParticipantManager> GetParticipantManager() const override {
    return CConnectionHandler::GetParticipantManager();
  }
  oxhelper::ParticipantIdentifier GetOwnParticipant() const override { return GetMyParticipantIdentifier(); }
  std::shared_ptr<oxshared::CGeneralSocket> GetGeneralSocket() const override;
  bool Send(const CommandPtr& command, std::int32_t priority, std::uint32_t processTypes) override;
  bool IsSessionEnded() const override;
  bool IsDirectionChangePending() const override { return false; }
  std::shared_ptr<oxshared::INetworkSideChannel> GetIpcSender() const override { return m_ipcSender.lock(); }
  BaseSessionInformation* GetBaseSessionInformation() const override { return m_baseSessionInformation.get(); }
  ISessionEndpoint** GetSelfHandle() const override { return m_selfHandle.get(); }
  Component GetSessionComponentD() const override;
  Component GetComponent2() const override { return m_component2; }
  Component GetComponent3() const override { return m_component3; }
  Component GetComponent4() const override { return m_component4; }
  std::shared_ptr<ISessionFeatureFileTransfer> GetFileTransferFeature() const override;
  Component GetComponent5() const override { return m_component5; }
  Component GetComponent6() const override { return m_component6; }
  Component GetComponent7() const override { return m_component7; }
  Component GetComponent8() const override { return m_component8; }
  Component GetComponent9() const override { return m_component9; }
  Component GetSessionComponentA() const override;
  Component GetComponent10() const override { return m_component10; }
  Component GetComponent11() const override { return m_component11; }
  std::shared_ptr<ISessionFeatureParticipants> GetParticipantsFeature() const override;
  Component GetComponent12() const override { return m_component12; }
  Component GetComponent13() const override { return m_component13; }
  Component GetComponent14() const override { return m_component14; }
  Component GetComponent15() const override { return m_component15; }
  Component GetComponent16() const override { return m_component16; }
  void FirePartnerEvent(const oxhelper::ParticipantIdentifier& participant) override;
  boost::signals2::connection ConnectPartnerMessage(const PartnerMessageSignal::slot_type& slot) override;
  void SetQualitySettings(const oxshared::TQualitySettingsStruct& settings) override;
  const QualitySettingsView* GetQualitySettingsProperty() const override;
  // Acts on types 5, 6 and 18 when the participant manager's filter answers 2.
  void HandleMeetingCommand(const CommandPtr& command) override;
  bool HandleStreamCommand(const CommandPtr& command) override;
  bool OfferStreamCommand(const CommandPtr& command) override { return false; }
  bool GetFlagA() const override { return m_flagA; }
  void SetFlagB(bool value) override { m_flagB.store(value); }
  bool GetFlagB() const override { return m_flagB.load(); }
  // Events of another session are ignored; the others are handled on the
  // strand.
  void OnHubEvent(oxshared::eEventType type, const std::shared_ptr<oxshared::CEventProperties>& properties) override;
  // Only while the session has not ended: the participant manager gets its
  // own identifier and starts, and a new participant companion is made.
  void StartParticipantManager() override;
  void SubscribeParticipantManager() override;
  void ForwardPartnerInfo(const CommandPtr& command) override;
  // Shows "IDS_SESSION_TIMEOUT_TIMED_OUT" with the partner's display text
  // in a message box (not waiting for it).
  void ShowSessionTimeout() override;
  boost::signals2::connection ConnectConnectParamChanged(const ConnectParamSignal::slot_type& slot) override;
  boost::signals2::connection ConnectSwitchRoleDenied(const SwitchRoleDeniedSignal::slot_type& slot) override;
  const oxhelper::ReadOnlyObservableProperty<bool>& GetParticipantManagerSyncedProperty() const override {
    return m_participantManagerSynced;
  }
  void SetBandwidthTest(const std::weak_ptr<IBandwidthTest>& test) override;
  std::weak_ptr<IBandwidthTest> GetBandwidthTest() const override { return m_bandwidthTest; }

  // The endpoint's own operations.
  // A participant's new stream of type 5, 6 or 9 (not this side's, flag
  // clear) is subscribed.
  virtual void HandleParticipantChanged(const oxshared::ParticipantChangedEvent& event);
  virtual void HandleParticipantManagerSynced();
  // Class 2, type 22: parameter 1 picks capacities (1) or round trips (2),
  // parameter 2 holds the element list.
  virtual void HandleBandwidthReport(const oxhelper::BCommand& command);
  virtual void ForwardToComponent13(const oxhelper::BCommand& command) {}
  virtual void HandleConnectionInfo(const oxhelper::BCommand& command);
  virtual void HandleControlCommand32(const oxhelper::BCommand& command) {}
  virtual void HandleParticipantListChanged(const oxshared::ParticipantListChangedEvent& event) {}
  virtual std::shared_ptr<BaseSessionEndpoint> GetSharedSelf() = 0;
  virtual oxclientbase::RCAccessControl GetAccessControl() const = 0;
  virtual void HandleSwitchRole(const CommandPtr& command) = 0;
  virtual void HandlePresenterHandoverRequest(const CommandPtr& command) = 0;

 protected:
  // Runs the work on the strand, only while the endpoint lives (after Init).
  void PostToStrand(std::function<void(BaseSessionEndpoint&)> work);
  // Whether HandleIpcCommand of this class takes a command of the class and type.
  static bool IsBaseIpcCommand(std::uint8_t commandClass, std::uint8_t commandType);
  // The action of HandleIpcCommand for a command it took (on the strand).
  void DispatchIpcCommand(const CommandPtr& command);
  void FirePartnerMessage(std::int32_t value, const std::wstring& text) { (*m_partnerMessageSignal)(value, text); }
  void FireSwitchRoleDenied() { (*m_switchRoleDeniedSignal)(); }
  std::shared_ptr<BaseSession> GetSession() const { return m_session; }
  std::shared_ptr<oxhelper::ISettings> GetSettings() const { return m_settings.lock(); }
  const Extension* GetExtension() const { return m_extension.get(); }

 private:
  void RunHubEvent(oxshared::eEventType type);
  void ReceivedMeetingRemoveParticipant(const oxhelper::BCommand& command);

  const Strand m_strand;
  std::weak_ptr<BaseSessionEndpoint> m_weakSelf;                 // set by Init
  std::shared_ptr<ParticipantCompanion> m_participantCompanion;  // its only owner
  const std::shared_ptr<BaseSession> m_session;
  const std::weak_ptr<oxshared::INetworkSideChannel> m_ipcSender;
  const std::weak_ptr<oxhelper::ISettings> m_settings;
  const std::unique_ptr<Extension> m_extension;
  std::unique_ptr<BaseSessionInformation> m_baseSessionInformation;
  std::unique_ptr<ISessionEndpoint*> m_selfHandle;
  Component m_component1;
  Component m_component2;
  Component m_component3;
  Component m_component4;
  Component m_component5;
  Component m_component6;
  Component m_component7;
  Component m_component8;
  Component m_component9;
  Component m_component10;
  Component m_component11;
  std::shared_ptr<SessionFeatureParticipants> m_participantsFeature;
  Component m_component12;
  Component m_component13;
  Component m_component14;
  Component m_component15;
  Component m_component16;
  const bool m_flagA = false;
  std::atomic<bool> m_flagB{false};
  // Shared so that slots that outlive a call keep the signal they run in.
  const std::shared_ptr<PartnerMessageSignal> m_partnerMessageSignal;
  const std::shared_ptr<ConnectParamSignal> m_connectParamSignal;
  const std::shared_ptr<SwitchRoleDeniedSignal> m_switchRoleDeniedSignal;
  const std::shared_ptr<IBandwidthTest::TrayNotificationSignal> m_trayNotificationSignal;
  std::weak_ptr<IBandwidthTest> m_bandwidthTest;
  oxhelper::ObservableProperty<bool> m_participantManagerSynced{false};
};

}  // namespace oxbasesession
