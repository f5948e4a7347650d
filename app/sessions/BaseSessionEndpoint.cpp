/*
 * Connects one session to its surroundings: commands from the network side, hub events and
 * participant-manager signals come in, and most of their handling is posted to one strand, so that
 * those handlers do not overlap. Init() has to run first, because it sets the weak self pointer
 * that posted work and subscriptions depend on. Incoming commands are filtered by class and type
 * on the caller's thread, then dispatched on the strand to the session information, the
 * participant manager or a message box. Outgoing commands leave through the session's socket, and
 * changes reach listeners through signals and hub events.
 */
#include "app/sessions/BaseSessionEndpoint.h"

#include "app/sessions/BaseSession.h"
#include "app/sessions/ISessionFeatureFileTransfer.h"
#include "app/sessions/InfoCommandHandlerBase.h"
#include "app/sessions/ParticipantCompanion.h"
#include "app/sessions/SessionFeatureParticipants.h"
#include "core/bandwidth/ClientBandwidthResult.h"
#include "core/commands/ByteArrayHelper.h"
#include "core/runtime/CException.h"
#include "core/runtime/LoadLocalizedString.h"
#include "core/runtime/Logging.h"
#include "core/settings/EventValues.h"
#include "core/settings/ISettings.h"
#include "ipc/CGeneralSocket.h"
#include "ipc/CIPCMessageBox.h"
#include "network/session/CConnectParam.h"

#include <boost/asio/post.hpp>
#include <boost/format.hpp>

#include <utility>
#include <vector>

namespace oxbasesession {
namespace {

// Command classes and types of the command channel.
constexpr std::uint8_t kControlClass = 1;
constexpr std::uint8_t kSessionClass = 2;
constexpr std::uint8_t kMeetingClass = 6;
constexpr std::uint8_t kControlCommand32 = 32;
constexpr std::uint8_t kSessionTerminate = 4;
constexpr std::uint8_t kConnectionInfo = 12;
constexpr std::uint8_t kComponent13Command = 21;
constexpr std::uint8_t kBandwidthReport = 22;
constexpr std::uint8_t kComponent6Command = 26;

// Meeting commands the endpoint acts on.
constexpr std::uint8_t kMeetingRemoveParticipant = 5;
constexpr std::uint8_t kMeetingSwitchRole = 6;
constexpr std::uint8_t kMeetingPresenterHandover = 18;
// Parameter numbers have a meaning only within their own command: 1 is the source participant here
// and the report kind in a bandwidth report.
constexpr std::uint8_t kParamRemoveError = 4;
constexpr std::uint8_t kParamVictim = 101;
constexpr std::uint8_t kParamSource = 1;
// The participant manager's answer to a meeting command that lets the endpoint act on it; with
// other answers the endpoint leaves the command alone.
constexpr std::int32_t kMeetingFilterActs = 2;

constexpr std::uint8_t kParamTerminateReason = 7;
constexpr std::uint8_t kParamReportKind = 1;
constexpr std::uint8_t kParamReportElements = 2;
// Values of the report kind. They decide whether the parsed elements are applied as capacities or
// as round-trip times.
constexpr std::int32_t kReportCapacities = 1;
constexpr std::int32_t kReportRoundTrips = 2;

// The streams of other participants that are subscribed when they appear:
// chat, file and drag-and-drop.
bool IsSubscribedStreamKind(std::int32_t kind) { return kind == 5 || kind == 6 || kind == 9; }

// The display-name flags of a participant and of the session's partner.
constexpr std::int32_t kParticipantNameFlags = 40;
constexpr std::int32_t kPartnerNameFlags = 0;

}  // namespace

// Maps the connection type to the session type. The numbers do not run in parallel: connection
// type 5 gives session type 1, while 1 gives 3. Null parameters and unlisted types both give 0, so
// a caller cannot tell these two cases apart.
SessionType BaseSessionEndpoint::SessionTypeOf(const oxshared::CConnectParam* connectParam) {
  if (!connectParam) return 0;
  switch (connectParam->GetConnectionType()) {
    case 1:
      return 3;
    case 5:
      return 1;
    case 6:
      return 7;
    case 7:
      return 5;
    case 9:
      return 2;
    case 10:
      // The one connection type that needs a second look: type 10 gives 6 with the sub kind set
      // and 4 without it.
      return connectParam->IsSubKind() ? 6 : 4;
    default:
      return 0;
  }
}

// The base class is initialized before the members, so it reads the parameters from the session
// before the pointer is moved into m_session. An empty session is accepted and gives the base null
// parameters. Registrations wait for Init(), since no shared pointer owns the object yet while it
// is being constructed.
BaseSessionEndpoint::BaseSessionEndpoint(Strand strand, std::shared_ptr<BaseSession> session,
                                         std::unique_ptr<Extension> extension,
                                         std::weak_ptr<oxhelper::ISettings> settings,
                                         std::weak_ptr<oxshared::INetworkSideChannel> ipcSender)
    : CConnectionHandler(session ? session->GetConnectParam() : nullptr),
      m_strand(std::move(strand)),
      m_session(std::move(session)),
      m_ipcSender(std::move(ipcSender)),
      m_settings(std::move(settings)),
      m_extension(std::move(extension)),
      m_partnerMessageSignal(std::make_shared<PartnerMessageSignal>()),
      m_connectParamSignal(std::make_shared<ConnectParamSignal>()),
      m_switchRoleDeniedSignal(std::make_shared<SwitchRoleDeniedSignal>()),
      m_trayNotificationSignal(std::make_shared<IBandwidthTest::TrayNotificationSignal>()) {}

// The hub holds the endpoint weakly and the base removes its registrations.
BaseSessionEndpoint::~BaseSessionEndpoint() = default;

// Second stage of construction, to be called once a shared pointer owns the endpoint. The weak
// self pointer is set first because the provider below copies it, and a copy taken earlier would
// stay empty for good.
void BaseSessionEndpoint::Init() {
  const std::shared_ptr<BaseSessionEndpoint> self = GetSharedSelf();
  m_weakSelf = self;
  if (m_session) {
    // The capture is weak because the endpoint owns the session, which owns the feature that
    // receives this provider; a strong capture could close that circle and keep all of them alive.
    m_session->SetAccessControlProvider([weak = m_weakSelf]() {
      if (const std::shared_ptr<BaseSessionEndpoint> endpoint = weak.lock()) return endpoint->GetAccessControl();
      return oxclientbase::RCAccessControl(oxclientbase::RCAccessControl::FullAccess);
    });
  }
  m_baseSessionInformation = std::make_unique<BaseSessionInformation>(GetConnectParam(), GetSettings(), GetHub());
  m_participantsFeature = std::make_shared<SessionFeatureParticipants>(std::weak_ptr<ISessionEndpoint>(self));
  m_selfHandle = std::make_unique<ISessionEndpoint*>(this);
  if (const std::shared_ptr<oxshared::CEventHub>& hub = GetHub()) {
    // Registration comes last, so an event that arrives at once from another thread finds the
    // session information and the participants feature in place.
    for (const oxshared::eEventType type : kHubEvents) hub->RegisterEvent(type, self);
  }
}

// Queues work for the strand and returns without waiting for it. The endpoint is locked only when
// the work runs: if it is gone by then the work is dropped, otherwise the lock keeps it alive
// until the work ends. Before Init() the weak pointer is empty, so anything posted then is dropped
// too. Work must own what it uses, which is why callers capture commands and events by value.
void BaseSessionEndpoint::PostToStrand(std::function<void(BaseSessionEndpoint&)> work) {
  boost::asio::post(m_strand, [weak = m_weakSelf, work = std::move(work)]() {
    if (const std::shared_ptr<BaseSessionEndpoint> self = weak.lock()) work(*self);
  });
}

// Decides which commands belong to the endpoint. Control and meeting commands are claimed as whole
// classes, session commands only by the listed types: class 2 with type 4 is claimed, class 2 with
// type 5 is not, and class 1 is claimed with whatever type. A new session command must be added
// here as well as in DispatchIpcCommand(), or it never gets that far.
bool BaseSessionEndpoint::IsBaseIpcCommand(std::uint8_t commandClass, std::uint8_t commandType) {
  switch (commandClass) {
    case kControlClass:
    case kMeetingClass:
      return true;
    case kSessionClass:
      return commandType == kSessionTerminate || commandType == kConnectionInfo || commandType == kComponent13Command ||
             commandType == kBandwidthReport || commandType == kComponent6Command;
    default:
      return false;
  }
}

// A result of true means that the command was claimed and queued, not that it has been handled or
// was valid. The captured shared pointer keeps the command alive until the strand reaches it.
bool BaseSessionEndpoint::HandleIpcCommand(const CommandPtr& command) {
  if (!command || !IsBaseIpcCommand(command->GetCommandClass(), command->GetCommandType())) return false;
  PostToStrand([command](BaseSessionEndpoint& self) { self.DispatchIpcCommand(command); });
  return true;
}

// Second half of HandleIpcCommand(), run on the strand. The command is dereferenced without a
// check because null was refused before posting.
void BaseSessionEndpoint::DispatchIpcCommand(const CommandPtr& command) {
  const std::uint8_t type = command->GetCommandType();
  switch (command->GetCommandClass()) {
    case kControlClass:
      if (type == kControlCommand32) HandleControlCommand32(*command);
      return;
    case kMeetingClass:
      HandleMeetingCommand(command);
      return;
    case kSessionClass:
      switch (type) {
        case kSessionTerminate:
          HandleSessionTerminate(*command);
          return;
        case kConnectionInfo:
          HandleConnectionInfo(*command);
          return;
        case kComponent13Command:
          ForwardToComponent13(*command);
          return;
        case kBandwidthReport:
          HandleBandwidthReport(*command);
          return;
        default:
          return;
      }
    default:
      return;
  }
}

// Reacts to a single termination reason, the time-out, and then only tells the user. The session
// is not marked as ended here; that is done by BaseSession::Terminate().
void BaseSessionEndpoint::HandleSessionTerminate(const oxhelper::BCommand& command) {
  if (command.GetParamInt(kParamTerminateReason).second != kTerminateReasonTimedOut) return;
  oxhelper::LogText(L"BaseSessionEndpoint::HandleSessionTerminate: Inactive session has timed out", 100);
  ShowSessionTimeout();
}

SessionType BaseSessionEndpoint::GetSessionType() const { return SessionTypeOf(GetConnectParam().get()); }

// A default-constructed identifier stands for the session's partner and takes the lookup without a
// participant and with flags 0. Any other identifier is looked up by itself with flags 40, so the
// two forms may differ for the same person.
std::wstring BaseSessionEndpoint::GetPartnerDisplayName(const oxhelper::ParticipantIdentifier& participant) const {
  const oxshared::IConnectionHandler* session = this;
  if (participant == oxhelper::ParticipantIdentifier()) {
    return oxshared::InfoCommandHandlerBase::GetRemotePartnerName(session, kPartnerNameFlags);
  }
  return oxshared::InfoCommandHandlerBase::GetRemotePartnerName(session, participant, kParticipantNameFlags);
}

// Answers false until Init() has created the session information.
bool BaseSessionEndpoint::IsPartnerInfoReceived() const {
  return m_baseSessionInformation && m_baseSessionInformation->GetPartnerInfoReceivedProperty().Get();
}

std::shared_ptr<oxshared::CGeneralSocket> BaseSessionEndpoint::GetGeneralSocket() const {
  return m_session ? m_session->GetGeneralSocket() : nullptr;
}

// Returns false without sending when the command, the session or the socket is missing, or when
// the socket is disabled; otherwise the socket's own result is passed on. The local shared pointer
// keeps the socket alive during the call.
bool BaseSessionEndpoint::Send(const CommandPtr& command, std::int32_t priority, std::uint32_t processTypes) {
  if (!command) return false;
  const std::shared_ptr<oxshared::CGeneralSocket> socket = GetGeneralSocket();
  if (!socket || !socket->IsEnabled()) return false;
  return socket->Send(*command, priority, processTypes);
}

// An endpoint without a session counts as not ended.
bool BaseSessionEndpoint::IsSessionEnded() const { return m_session && m_session->IsEnded(); }

ISessionEndpoint::Component BaseSessionEndpoint::GetSessionComponentD() const {
  return m_session ? m_session->GetComponentD() : nullptr;
}

ISessionEndpoint::Component BaseSessionEndpoint::GetSessionComponentA() const {
  return m_session ? m_session->GetComponentA() : nullptr;
}

std::shared_ptr<ISessionFeatureFileTransfer> BaseSessionEndpoint::GetFileTransferFeature() const {
  return m_session ? m_session->GetFileTransferFeature() : nullptr;
}

std::shared_ptr<ISessionFeatureParticipants> BaseSessionEndpoint::GetParticipantsFeature() const {
  return m_participantsFeature;
}

void BaseSessionEndpoint::FirePartnerEvent(const oxhelper::ParticipantIdentifier& participant) {
  const std::shared_ptr<oxshared::CEventHub>& hub = GetHub();
  if (!hub) return;
  auto properties = std::make_shared<oxshared::CEventProperties>();
  properties->SetInt(oxshared::EventParam::SessionId, GetSessionID());
  // Event properties carry the identifier as a signed value. The cast keeps the bits, so an
  // identifier with all 64 bits set travels as -1 and has to be cast back to unsigned by the
  // receiver.
  properties->SetInt64(oxshared::EventParam::ParticipantId, static_cast<std::int64_t>(participant.ToUInt64()));
  hub->FireEvent(oxshared::EventNewClientUpAndRunning, properties);
}

boost::signals2::connection BaseSessionEndpoint::ConnectPartnerMessage(const PartnerMessageSignal::slot_type& slot) {
  return m_partnerMessageSignal->connect(slot);
}

void BaseSessionEndpoint::SetQualitySettings(const oxshared::TQualitySettingsStruct& settings) {
  if (const std::shared_ptr<oxshared::CConnectParam> param = GetConnectParam())
    param->GetQualitySettings().Set(settings);
}

// Gives out a plain pointer into the connection parameters. The shared pointer held here ends with
// the call, so the result is valid only while something else owns the parameters; it is null when
// there are none.
const ISessionEndpoint::QualitySettingsView* BaseSessionEndpoint::GetQualitySettingsProperty() const {
  const std::shared_ptr<oxshared::CConnectParam> param = GetConnectParam();
  return param ? &param->GetQualitySettings() : nullptr;
}

void BaseSessionEndpoint::HandleMeetingCommand(const CommandPtr& command) {
  const std::shared_ptr<oxshared::ICommonParticipantManager> manager = GetParticipantManager();
  // The manager sees the command before the endpoint does, including types the switch below
  // ignores. The null checks must stay in front, as the call relies on both pointers.
  if (!command || !manager || manager->Received_MeetingCommand(command) != kMeetingFilterActs) return;
  switch (command->GetCommandType()) {
    case kMeetingRemoveParticipant:
      ReceivedMeetingRemoveParticipant(*command);
      return;
    case kMeetingSwitchRole:
      HandleSwitchRole(command);
      return;
    case kMeetingPresenterHandover:
      HandlePresenterHandoverRequest(command);
      return;
    default:
      return;
  }
}

// Only checks the command and logs what is missing; it changes no state. A first value of 0 from
// GetParamInt() means that the parameter is absent, which is different from an error parameter
// that is present with the value 0.
void BaseSessionEndpoint::ReceivedMeetingRemoveParticipant(const oxhelper::BCommand& command) {
  const auto [found, error] = command.GetParamInt(kParamRemoveError);
  if (found == 0) {
    oxhelper::LogText(L"BaseSessionEndpoint::Received_MeetingRemoveParticipant(): Parameter missing.", 200);
    return;
  }
  // With error 0, either participant parameter is enough, and the log entry appears only when both
  // are absent. A nonzero error needs neither of them.
  if (error == 0 && !command.HasParam(kParamVictim) && !command.HasParam(kParamSource)) {
    oxhelper::LogText(
        L"BaseSessionEndpoint::Received_MeetingRemoveParticipant(): Parameter missing "
        L"(VictimParticipant or SourceParticipant).",
        200);
  }
  // Nothing further happens on this side.
}

// Tells the caller whether a stream command is taken, and runs on the caller's thread rather than
// on the strand. The types listed first are reported as taken without reaching the file-transfer
// feature, and 60 is refused before it. For every other type the feature decides, and without a
// feature the answer is false.
bool BaseSessionEndpoint::HandleStreamCommand(const CommandPtr& command) {
  if (!command) return false;
  switch (command->GetCommandType()) {
    case 6:   // the base session's component D
    case 48:  // component 13
    case 70:  // component 6
    case 81:  // component 16
      return true;
    case 60:
      return false;
    default:
      break;
  }
  const std::shared_ptr<ISessionFeatureFileTransfer> feature = GetFileTransferFeature();
  return feature && feature->HandleIfDataTransceiverCommand(command, GetEndpointSide() == 2);
}

void BaseSessionEndpoint::OnHubEvent(oxshared::eEventType type,
                                     const std::shared_ptr<oxshared::CEventProperties>& properties) {
  // Events carry a session id, and those of other sessions are dropped here before they cost a
  // strand task. The properties are not passed on, so RunHubEvent() has only the event type and
  // must read current state for itself.
  if (!properties || properties->GetInt(oxshared::EventParam::SessionId) != GetSessionID()) return;
  PostToStrand([type](BaseSessionEndpoint& self) { self.RunHubEvent(type); });
}

void BaseSessionEndpoint::RunHubEvent(oxshared::eEventType type) {
  switch (type) {
    case oxshared::EventParticipantRemoved:
      if (const auto feature = GetFileTransferFeature()) feature->UpdateTransferParticipants();
      return;
    case oxshared::EventStreamRightChanged:
    case oxshared::EventMeetingSettingChanged: {
      const std::shared_ptr<oxshared::CConnectParam> param = GetConnectParam();
      if (!param) return;
      const std::int32_t connectionType = param->GetConnectionType();
      // Listeners hear of changed rights or meeting settings only for connection types 1, 9 and
      // 10, which SessionTypeOf() maps to 3, 2, and 4 or 6. For type 5, for instance, nothing is
      // emitted.
      if (connectionType == 1 || connectionType == 9 || connectionType == 10) (*m_connectParamSignal)(param);
      return;
    }
    case oxshared::EventParticipantManagerSynchronized:
      HandleParticipantManagerSynced();
      return;
    case oxshared::EventSessionEndpointNotification:
      if (const auto feature = GetFileTransferFeature()) feature->HandleEvent1024();
      return;
    default:
      return;
  }
}

// Does nothing once the session has ended, so a late start cannot bring up a manager for it. The
// base call must come first, since the companion is given the manager that GetParticipantManager()
// returns afterwards. Without parameters both of the companion's flags are false.
void BaseSessionEndpoint::StartParticipantManager() {
  if (IsSessionEnded()) return;
  CConnectionHandler::StartParticipantManager();
  const std::shared_ptr<oxshared::CConnectParam> param = GetConnectParam();
  m_participantCompanion = ParticipantCompanion::Create(
      GetParticipantManager(), param && param->GetConnectionType() == oxshared::CConnectParam::kTypeMeeting,
      param && param->IsSpecialConnectionKind(), GetHub());
}

// Connects to the manager's two change signals and moves each event to the strand. This has to
// follow Init(): a slot that tracks an empty weak pointer counts as expired and is not called.
void BaseSessionEndpoint::SubscribeParticipantManager() {
  const std::shared_ptr<oxshared::ICommonParticipantManager> manager = GetParticipantManager();
  if (!manager) return;
  const std::weak_ptr<BaseSessionEndpoint> weak = m_weakSelf;
  using Manager = oxshared::ICommonParticipantManager;
  // Tracking lets the signal drop the slot by itself once the endpoint is gone, so the returned
  // connection need not be kept. The event is copied into the posted work because the reference is
  // valid only during the signal's call.
  manager->ConnectParticipantChanged(
      Manager::ParticipantChangedSignal::slot_type([weak](const oxshared::ParticipantChangedEvent& event) {
        if (const std::shared_ptr<BaseSessionEndpoint> self = weak.lock()) {
          self->PostToStrand([event](BaseSessionEndpoint& endpoint) { endpoint.HandleParticipantChanged(event); });
        }
      }).track_foreign(weak));
  manager->ConnectParticipantListChanged(
      Manager::ParticipantListChangedSignal::slot_type([weak](const oxshared::ParticipantListChangedEvent& event) {
        if (const std::shared_ptr<BaseSessionEndpoint> self = weak.lock()) {
          self->PostToStrand([event](BaseSessionEndpoint& endpoint) { endpoint.HandleParticipantListChanged(event); });
        }
      }).track_foreign(weak));
}

void BaseSessionEndpoint::HandleParticipantChanged(const oxshared::ParticipantChangedEvent& event) {
  // Three things rule out a subscription: a set flag, the endpoint's own participant, and a kind
  // other than 5, 6 or 9. A stream of kind 6 from another participant with the flag clear is
  // subscribed, one of kind 7 is not.
  if (event.flag || event.participant == GetOwnParticipant() || !IsSubscribedStreamKind(event.kind)) return;
  if (const std::shared_ptr<oxshared::ICommonParticipantManager> manager = GetParticipantManager()) {
    manager->CheckAndSubscribeNewStream(event.stream);
  }
}

// The transfer participants are updated before the property is set, so whoever reacts to the
// property finds the list already refreshed.
void BaseSessionEndpoint::HandleParticipantManagerSynced() {
  if (const auto feature = GetFileTransferFeature()) feature->UpdateTransferParticipants();
  m_participantManagerSynced.Set(true);
}

// Handles two reports with the same layout: kind 1 holds capacities, kind 2 round-trip times. Any
// other kind, such as 3, is dropped before its elements are parsed.
void BaseSessionEndpoint::HandleBandwidthReport(const oxhelper::BCommand& command) {
  const std::int32_t kind = command.GetParamInt(kParamReportKind).second;
  if (kind != kReportCapacities && kind != kReportRoundTrips) return;
  std::vector<oxhelper::ClientBandwidthResult> list;
  try {
    // Parsing goes through a local list that is applied only after it succeeds, so a malformed
    // element discards the whole report and leaves the session information as it was.
    list = oxhelper::ByteArrayHelper::ByteArrayTupleToVector<oxhelper::ClientBandwidthResult>(
               command.GetParam(kParamReportElements),
               [](const std::uint8_t* bytes, std::uint32_t length) {
                 return oxhelper::ClientBandwidthResultFromByteArray(bytes, length);
               })
               .second;
  } catch (const oxhelper::CException& e) {
    // The log level decides only whether the failure is written down; the report is dropped in
    // either case.
    if (oxhelper::GetLogLevel() <= 300) {
      oxhelper::LogException(kind == kReportCapacities
                                 ? L"Received_Session_BandwidthReport exception parsing client capacities: "
                                 : L"Received_Session_BandwidthReport exception parsing client RTTs: ",
                             e);
    }
    return;
  }
  if (!m_baseSessionInformation) return;
  if (kind == kReportCapacities) {
    m_baseSessionInformation->ApplyClientCapacities(list);
  } else {
    m_baseSessionInformation->ApplyClientRtts(list);
  }
}

void BaseSessionEndpoint::HandleConnectionInfo(const oxhelper::BCommand& command) {
  if (m_baseSessionInformation) m_baseSessionInformation->HandleConnectionInfo(command);
}

// Runs on the caller's thread, unlike the handlers reached through HandleIpcCommand(). Without a
// file-transfer feature the command is dropped.
void BaseSessionEndpoint::ForwardPartnerInfo(const CommandPtr& command) {
  if (const auto feature = GetFileTransferFeature()) feature->HandlePartnerInfo(command);
}

void BaseSessionEndpoint::ShowSessionTimeout() {
  boost::wformat format(oxhelper::LoadLocalizedString(std::wstring_view(L"IDS_SESSION_TIMEOUT_TIMED_OUT")));
  // A translation with other placeholders still gives a text.
  format.exceptions(boost::io::no_error_bits);
  // By default boost::format throws when it is given more arguments than the text has
  // placeholders, so the exceptions must be off before the name is fed in. A translation without a
  // placeholder then simply appears without the name. The default identifier selects the session's
  // partner.
  const std::wstring text = (format % GetPartnerDisplayName(oxhelper::ParticipantIdentifier())).str();
  const std::shared_ptr<oxshared::IMessageBox> box =
      oxshared::CIPCMessageBox::Create(L"", L"", 0, 0, 0, 0, 0, 0, GetIpcSender());
  box->SetText(text);
  box->Show();
}

// RunHubEvent() emits this signal on the strand, so a slot runs there and must switch threads
// itself if it needs another one. The returned connection is the caller's means of disconnecting.
boost::signals2::connection BaseSessionEndpoint::ConnectConnectParamChanged(const ConnectParamSignal::slot_type& slot) {
  return m_connectParamSignal->connect(slot);
}

boost::signals2::connection BaseSessionEndpoint::ConnectSwitchRoleDenied(
    const SwitchRoleDeniedSignal::slot_type& slot) {
  return m_switchRoleDeniedSignal->connect(slot);
}

// The test is held weakly, so the endpoint does not prolong its life. It is given the endpoint's
// own signal object, so that notifications raised through it reach the listeners connected to that
// signal. An expired pointer just replaces the stored one, and no signal is handed over.
void BaseSessionEndpoint::SetBandwidthTest(const std::weak_ptr<IBandwidthTest>& test) {
  m_bandwidthTest = test;
  if (const std::shared_ptr<IBandwidthTest> alive = test.lock())
    alive->SetTrayNotificationSignal(m_trayNotificationSignal);
}

}  // namespace oxbasesession
