/*
 * Receives the partner's commands and the command channel's commands for the supported side of a
 * session, and acts on them on the endpoint's strand. After Init, Start hooks the socket up. Each
 * wake-up then leads to one posted read that drains the queue and hands class-4 commands to
 * Received_OXCommand and class-6 commands to HandleMeetingCommand. Channel commands are accepted
 * at once by class and type and run later on the strand. The session information exists from
 * construction, the access-control feature only from Init, so code that uses the feature checks
 * for it first. EndSession announces the end to the partner and the channel, depending on the
 * state the read loop and the socket have reached.
 */
#include "app/sessions/BaseSessionEndpointServer.h"

#include "app/sessions/BaseSession.h"
#include "app/sessions/BaseSessionInformation.h"
#include "app/sessions/ISessionFeatureFileTransfer.h"
#include "app/sessions/ISessionFeatureParticipants.h"
#include "app/sessions/SessionFeatureAccessControlsServer.h"
#include "app/sessions/SessionInformationServer.h"
#include "core/commands/ByteArrayHelper.h"
#include "core/runtime/CException.h"
#include "core/runtime/Logging.h"
#include "core/runtime/TimeUtils.h"
#include "core/settings/CEventHub.h"
#include "core/settings/EventValues.h"
#include "core/settings/ISettings.h"
#include "ipc/CGeneralSocket.h"
#include "ipc/INetworkSideChannel.h"
#include "network/session/CConnectParam.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/format.hpp>

#include <optional>
#include <utility>
#include <vector>

namespace oxbasesession {
namespace {

namespace Param = oxhelper::BCommandParam;

// Partner commands (class 4) by type.
constexpr std::uint8_t kDisplayParams = 1;
constexpr std::uint8_t kPartnerInfo = 7;
constexpr std::uint8_t kAccessControlSettings = 23;
constexpr std::uint8_t kPartnerMessage = 47;
constexpr std::uint8_t kPartnerUpAndRunning = 65;
constexpr std::uint8_t kCombinedCommands = 75;
// This and the next two are parameter numbers inside types 75 and 47, not command types, so the
// two values of 1 do not clash.
constexpr std::uint8_t kCombinedElements = 1;
constexpr std::uint8_t kMessageValue = 1;
constexpr std::uint8_t kMessageText = 2;

// Parameters of the partner's information command read here.
constexpr std::uint8_t kInfoPartnerFlag = 34;
constexpr std::uint8_t kInfoValue86 = 86;

// Command classes and the channel commands only this side takes.
constexpr std::uint8_t kSessionCommandClass = 2;
constexpr std::uint8_t kMeetingCommandClass = 6;
constexpr std::uint8_t kStreamClass = 4;
constexpr std::uint8_t kSessionInformationType = SessionInformationServer::kSessionEventCommandType;
constexpr std::uint8_t kTransferControl = 29;
constexpr std::uint8_t kReceiveWatcherCommand = 25;
constexpr std::uint8_t kLocalInput = 15;
constexpr std::uint8_t kSessionTerminated = 4;

constexpr std::uint8_t kSwitchRoleAccepted = 102;
constexpr std::uint32_t kNetworkSideProcess = 1;
constexpr std::uint32_t kNetworkSideAndSessionProcess = 5;
constexpr std::int32_t kConnectionTypeRemoteControl = 1;

// True when the configured level is at or below the message's level: at level 200 a message of 300
// is logged and one of 100 is not. Callers ask first so that no text is formatted for nothing.
bool Logs(int level) { return oxhelper::GetLogLevel() <= level; }

}  // namespace

// The base is built first and gets copies of session and settings; settings is moved into the
// member only afterwards, so both receive it. GetConnectParam and GetGeneralSocket can be used in
// the body because the base is complete by then.
BaseSessionEndpointServer::BaseSessionEndpointServer(Strand strand, std::shared_ptr<BaseSession> session,
                                                     std::unique_ptr<Extension> extension,
                                                     std::shared_ptr<oxhelper::ISettings> settings,
                                                     std::weak_ptr<oxshared::INetworkSideChannel> ipcSender,
                                                     ServerEndpointCollaborators collaborators)
    : BaseSessionEndpoint(std::move(strand), session, std::move(extension), settings, std::move(ipcSender)),
      m_settings(std::move(settings)),
      m_collaborators(std::move(collaborators)) {
  const std::shared_ptr<oxshared::CGeneralSocket> socket = GetGeneralSocket();
  m_sessionInformation = std::make_shared<SessionInformationServer>(GetConnectParam(), socket);
  // Keeps the low 32 bits of the tick count as a signed number. A count of 3,000,000,000 is stored
  // as -1,294,967,296, and values repeat after 2^32 milliseconds, about 49.7 days, so compare them
  // by 32-bit difference and not by size.
  if (socket) socket->SetUserValue(static_cast<std::int32_t>(static_cast<std::uint32_t>(oxhelper::GetTickCountMs())));
}

// The access-control feature is empty here when Init never ran. RunOnStrand cannot be used in a
// destructor, since shared_from_this throws once the last owner is gone, so both features are
// called directly.
BaseSessionEndpointServer::~BaseSessionEndpointServer() {
  if (m_accessControlsFeature) m_accessControlsFeature->SetBlocked(true);
  if (const std::shared_ptr<ISessionFeatureFileTransfer> feature = GetFileTransferFeature()) {
    feature->SetAllTransferParticipants(false);
  }
}

// Taking the shared pointer first makes an endpoint without a shared owner throw std::bad_weak_ptr
// before anything is set up. The endpoint owns the feature and the feature is handed only a weak
// pointer back, which avoids a cycle that would keep both alive.
void BaseSessionEndpointServer::Init() {
  const std::shared_ptr<BaseSessionEndpointServer> self = shared_from_this();
  BaseSessionEndpoint::Init();
  m_accessControlsFeature = std::make_shared<SessionFeatureAccessControlsServer>(
      std::weak_ptr<ISessionEndpointServer>(self), GetConnectParam(), m_settings);
}

// Runs the work inline when the caller is already on the strand and queues it otherwise, so
// callers must not count on it being finished on return. The strong reference differs from
// PostToStrand, whose work is dropped when the endpoint has gone. Needs a shared owner.
template <class Work>
void BaseSessionEndpointServer::RunOnStrand(Work work) {
  // The owner's calls run to the end even when the owner lets the endpoint go
  // right after them.
  boost::asio::dispatch(GetStrand(),
                        [self = shared_from_this(), work = std::move(work)]() mutable { work(*self); });
}

// ---- receiving -----------------------------------------------------------------------------------

void BaseSessionEndpointServer::Start() {
  // The participant manager is started and subscribed before the first command is read, so
  // commands find it running. Without a socket the start ends there and nothing is received.
  RunOnStrand([](BaseSessionEndpointServer& self) {
    self.StartParticipantManager();
    self.SubscribeParticipantManager();
    const std::shared_ptr<oxshared::CGeneralSocket> socket = self.GetGeneralSocket();
    if (!socket) return;
    // The slots hold the endpoint weakly; a strong reference stored in the socket's signals would
    // keep the endpoint alive for as long as they stay connected.
    const std::weak_ptr<BaseSessionEndpointServer> weak = self.weak_from_this();
    self.m_dataRegistration = socket->ConnectWakeUp(
        [weak]() {
          if (const std::shared_ptr<BaseSessionEndpointServer> endpoint = weak.lock()) endpoint->PostSocketRead();
        },
        weak);
    // The socket needs the answer at once, so the offer is made on the calling thread and not
    // posted as the wake-up is. A vanished endpoint answers false, that is, not taken.
    self.m_commandRegistration = socket->ConnectCommandHandler(
        [weak](const CommandPtr& command) {
          const std::shared_ptr<BaseSessionEndpointServer> endpoint = weak.lock();
          return endpoint && endpoint->OfferStreamCommand(command);
        },
        weak);
    // Must be set before the read below, which returns at once while the flag is false. The direct
    // read picks up commands that were queued before the wake-up slot was connected and so would
    // cause no wake-up of their own.
    self.m_receiving = true;
    socket->SetEnabled(true);
    self.NewSocketData();
  });
}

void BaseSessionEndpointServer::PostSocketRead() {
  // Folds wake-ups together: of three that come before the read runs, the first posts it and the
  // other two return. The read clears the flag before it drains the queue; clearing it afterwards
  // could lose a wake-up that came between the last Receive and the clearing.
  if (m_readPosted.exchange(true)) return;
  boost::asio::post(GetStrand(), [weak = weak_from_this()]() {
    if (const std::shared_ptr<BaseSessionEndpointServer> endpoint = weak.lock()) endpoint->NewSocketData();
  });
}

void BaseSessionEndpointServer::NewSocketData() {
  // A wake-up from here on posts a read of its own.
  m_readPosted.store(false);
  const std::shared_ptr<oxshared::CGeneralSocket> socket = GetGeneralSocket();
  // A read posted before StopReceiving can still run after it; this check makes it leave the queue
  // untouched.
  if (!m_receiving || !socket) return;
  // One posted read may stand for many wake-ups, so the loop goes on until Receive reports
  // something other than a command. Stopping after one command would leave the rest waiting for
  // the next wake-up.
  for (;;) {
    CommandPtr command;
    const int status = socket->Receive(command, false, boost::posix_time::time_duration());
    if (status == oxshared::CGeneralSocket::kReceivedCommand) {
      if (!command) continue;
      switch (command->GetCommandClass()) {
        case kMeetingCommandClass:
          HandleMeetingCommand(command);
          break;
        case kStreamClass:
          Received_OXCommand(command);
          break;
        default:
          break;
      }
      continue;
    }
    if (status == oxshared::CGeneralSocket::State_Closing || status == oxshared::CGeneralSocket::State_Closed) {
      // EndSession reads this flag and then sends no terminate command to the channel.
      m_socketEnded = true;
    } else if (status != oxshared::CGeneralSocket::kNothingQueued && Logs(300)) {
      oxhelper::LogFormatted(boost::wformat(L"BaseSessionEndpointServer::NewSocketData() status=%1%") % status, 300);
    }
    return;
  }
}

// Going through the strand keeps this from cutting into a running read. Reads already posted are
// stopped by the flag, later wake-ups by the disconnected slots.
void BaseSessionEndpointServer::StopReceiving() {
  RunOnStrand([](BaseSessionEndpointServer& self) {
    self.m_receiving = false;
    self.m_commandRegistration.disconnect();
    self.m_dataRegistration.disconnect();
  });
}

// ---- the partner's commands ---------------------------------------------------------------------

void BaseSessionEndpointServer::Received_OXCommand(const CommandPtr& command) {
  // Stream commands are offered first and end here when taken, so the block below does not hold
  // them back. Elements of a combined command come through here too and pass the same checks one
  // by one.
  if (!command || HandleStreamCommand(command)) return;
  const std::shared_ptr<oxshared::CConnectParam> param = GetConnectParam();
  // While the connection parameters report the block, all remaining types are dropped without a
  // log entry. Missing parameters do not block.
  if (param && param->IsCommandBlocked()) return;
  const std::uint8_t type = command->GetCommandType();
  switch (type) {
    case kDisplayParams:
      Received_DisplayParams(*command);
      return;
    case kPartnerInfo:
      // The order matters: HandlePartnerInfo logs the partner's version and OS from the session
      // information, so that must be updated first. The command is forwarded only after this side
      // has taken its values.
      m_sessionInformation->UpdateFromPartnerInfo(*command);
      HandlePartnerInfo(command);
      ForwardPartnerInfo(command);
      return;
    case kAccessControlSettings:
      if (m_accessControlsFeature) m_accessControlsFeature->ReceivedAccessControlSettings(command);
      return;
    case kPartnerMessage:
      FirePartnerMessage(command->GetParamInt(kMessageValue).second, command->GetParamString(kMessageText).second);
      return;
    case kPartnerUpAndRunning:
      FirePartnerEvent(command->GetSourceParticipant());
      return;
    case kCombinedCommands:
      Received_CombinedCommands(*command);
      return;
    // Nothing to do, or for components this program does not have.
    case 2:
    case 12:
    case 15:
    case 28:
    case 29:
    case 30:
    case 35:
    case 36:
    case 68:
      return;
    default:
      if (Logs(100)) {
        oxhelper::LogFormatted(boost::wformat(L"CServerThreadInfo unknown commandtype=%1%") % static_cast<int>(type),
                               100);
      }
      return;
  }
}

// Starts from the session's current quality settings, or from default ones without a session, lets
// the collaborator change them by the command, and sets the result as a whole.
void BaseSessionEndpointServer::Received_DisplayParams(const oxhelper::BCommand& command) {
  if (!GetConnectParam() || !m_collaborators.qualitySettings) return;
  const std::shared_ptr<BaseSession> session = GetSession();
  oxshared::TQualitySettingsStruct settings = session ? session->GetQualitySettings() : oxshared::TQualitySettingsStruct();
  m_collaborators.qualitySettings->UpdateFromDisplayParams(settings, command);
  SetQualitySettings(settings);
}

void BaseSessionEndpointServer::Received_CombinedCommands(const oxhelper::BCommand& command) {
  // A combined command may contain another, which comes back here through Received_OXCommand. The
  // limit bounds that recursion and so the stack. The outermost runs at depth 0, so exactly
  // kMaxCombinedNesting levels are handled and the next one is dropped with its contents.
  if (m_combinedDepth >= kMaxCombinedNesting) {
    if (Logs(300)) {
      oxhelper::LogFormatted(boost::wformat(L"CServerThreadInfo::Received_OXCommand OXCmdCombinedCommands: nesting "
                                            L"deeper than %1%, dropped") %
                                 kMaxCombinedNesting,
                             300);
    }
    return;
  }
  std::vector<CommandPtr> inner;
  try {
    inner = oxhelper::ByteArrayHelper::ByteArrayTupleToVector<CommandPtr>(
                command.GetParam(kCombinedElements),
                [](const std::uint8_t* bytes, std::uint32_t length) -> CommandPtr {
                  auto element = std::make_shared<oxhelper::BCommand>();
                  // An element that is not exactly one command is skipped.
                  const std::size_t used = element->TryDeserialize(bytes, length);
                  // An element of 10 bytes of which 8 are used becomes null and is passed over in
                  // the loop below, without harm to its neighbours. The test for 0 also rejects an
                  // empty element, where used and length would be equal.
                  return used != 0 && used == length ? element : nullptr;
                })
                .second;
  } catch (const oxhelper::CException& e) {
    if (Logs(300)) {
      oxhelper::LogException(L"CServerThreadInfo::Received_OXCommand OXCmdCombinedCommands, exception when reading "
                             L"vector: ",
                             e);
    }
    // An unreadable list drops the whole command: inner is assigned only when the conversion
    // succeeds, so elements read before the exception are not run either.
    return;
  }
  const std::int32_t streamId = command.GetStreamId();
  ++m_combinedDepth;
  for (const CommandPtr& element : inner) {
    if (!element) continue;
    // A non-zero stream id of the outer command replaces the element's own; with 0 the element
    // keeps its id. This has to come before the element is handled.
    if (streamId != 0) element->SetStreamId(streamId);
    Received_OXCommand(element);
  }
  --m_combinedDepth;
}

// Without connection parameters nothing is done, and the partner's information does not count as
// received. Otherwise the settings are taken first, then the network side is answered, then the
// hub is told.
void BaseSessionEndpointServer::HandlePartnerInfo(const CommandPtr& command) {
  const std::shared_ptr<oxshared::CConnectParam> param = GetConnectParam();
  if (!param) return;
  if (m_accessControlsFeature) m_accessControlsFeature->UpdateFromPartnerInfo(*command);
  // Written only when the parameter is present, so a command without it keeps the earlier value.
  if (const auto [found, value] = command->GetParamUInt(kInfoValue86); found != 0) param->SetPartnerInfoValue86(value);
  if (Logs(100)) {
    oxhelper::LogFormatted(boost::wformat(L"ServerThreadInfo connected to %1%, client version is %2%, OS=%3%") %
                               param->GetPartnerClientID() % m_sessionInformation->GetPartnerVersion().Get() %
                               m_sessionInformation->GetPartnerOS().Get(),
                           100);
  }
  const std::shared_ptr<oxshared::CGeneralSocket> socket = GetGeneralSocket();
  // This only ever switches the flag on; a later command with false does not switch it off.
  if (socket && command->GetParamBool(kInfoPartnerFlag).second) socket->SetStatisticsFlag(true);

  auto answer = std::make_shared<oxhelper::BCommand>(kPartnerInfoAnswerType, kSessionCommandClass,
                                                     std::shared_ptr<const oxhelper::BCommand>());
  // The parameter is added only for a locked session. Its absence means either unlocked or that
  // there is no sessionLock collaborator to ask.
  if (m_collaborators.sessionLock && m_collaborators.sessionLock->IsLocalSessionLocked()) {
    answer->AddParamInt(1, kSessionLocked);
  }
  Send(answer, oxshared::CGeneralSocket::kDefaultPriorityClass, kNetworkSideProcess);

  if (param->GetConnectionType() == kConnectionTypeRemoteControl && m_collaborators.qualitySettings) {
    // An empty result leaves the present quality settings as they are.
    if (const std::optional<oxshared::TQualitySettingsStruct> settings =
            m_collaborators.qualitySettings->BuildFromPartnerInfo(*command)) {
      SetQualitySettings(*settings);
    }
  }
  if (const std::shared_ptr<oxshared::CEventHub>& hub = GetHub()) {
    auto properties = std::make_shared<oxshared::CEventProperties>();
    // The session id is needed because endpoints ignore hub events of other sessions. The
    // participant's 64-bit id is stored signed with its bits unchanged, so readers must cast it
    // back.
    properties->SetInt(oxshared::EventParam::SessionId, GetSessionID());
    properties->SetInt64(oxshared::EventParam::ParticipantId,
                         static_cast<std::int64_t>(command->GetSourceParticipant().ToUInt64()));
    hub->FireEvent(GetEndpointSide() == 1 ? oxshared::EventClientInformationReceived
                                          : oxshared::EventServerInformationReceived,
                   properties);
  }
  // Set last, so code that finds it true can rely on the steps above being done. A handler that
  // runs inside FireEvent for the first information command still finds it false.
  if (BaseSessionInformation* information = GetBaseSessionInformation()) information->SetPartnerInfoReceived(true);
}

void BaseSessionEndpointServer::HandleSwitchRole(const CommandPtr& command) {
  // Only a parameter that is present and false counts as a denial; a command without it is treated
  // as confirmed, and that is only logged.
  const auto [found, accepted] = command->GetParamBool(kSwitchRoleAccepted);
  if (found != 0 && !accepted) {
    if (Logs(100)) oxhelper::LogText(L"DC: BaseSessionEndpointServer::Received_MeetingSwitchRole (denied)", 100);
    FireSwitchRoleDenied();
    return;
  }
  if (Logs(100)) oxhelper::LogText(L"DC: BaseSessionEndpointServer::Received_MeetingSwitchRole (confirmed)", 100);
}

// ---- the command channel and the hub ------------------------------------------------------------

bool BaseSessionEndpointServer::HandleIpcCommand(const CommandPtr& command) {
  // The base takes its own classes and types first, so the tests below see only what it left.
  if (BaseSessionEndpoint::HandleIpcCommand(command)) return true;
  if (!command) return false;
  const std::uint8_t type = command->GetCommandType();
  // The session information type is matched whatever the class, the other three only within class
  // 2: class 2 type 15 is taken, class 3 type 15 is not.
  const bool taken = type == kSessionInformationType ||
                     (command->GetCommandClass() == kSessionCommandClass &&
                      (type == kTransferControl || type == kReceiveWatcherCommand || type == kLocalInput));
  if (!taken) return false;
  // The caller gets true before the work has run, and the work is dropped if the endpoint goes
  // first. The cast holds because the work is handed this same object.
  PostToStrand([command](BaseSessionEndpoint& self) {
    static_cast<BaseSessionEndpointServer&>(self).RunServerIpcCommand(command);
  });
  return true;
}

void BaseSessionEndpointServer::RunServerIpcCommand(const CommandPtr& command) {
  const std::uint8_t type = command->GetCommandType();
  // Tested before the switch because this type was accepted without regard to its class.
  if (type == kSessionInformationType) {
    m_sessionInformation->HandleCommand(*command);
    return;
  }
  switch (type) {
    case kTransferControl:
      if (const std::shared_ptr<ISessionFeatureFileTransfer> feature = GetFileTransferFeature()) {
        feature->HandleTransferControl(command);
      }
      return;
    case kLocalInput:
      if (m_accessControlsFeature) m_accessControlsFeature->HandleLocalInputCommand(*command);
      return;
    default:
      return;
  }
}

void BaseSessionEndpointServer::HandleEvent(oxshared::eEventType type,
                                            std::shared_ptr<oxshared::CEventProperties> properties) {
  OnHubEvent(type, properties);
}

// ---- the end -------------------------------------------------------------------------------------

void BaseSessionEndpointServer::EndSession(std::int32_t reason) {
  // The strong reference in RunOnStrand lets the owner release the endpoint straight after this
  // call. Transfers are stopped first, while the socket may still be open.
  RunOnStrand([reason](BaseSessionEndpointServer& self) {
    if (const std::shared_ptr<ISessionFeatureFileTransfer> feature = self.GetFileTransferFeature()) {
      feature->StopTransfers();
    }
    const std::shared_ptr<oxshared::CGeneralSocket> socket = self.GetGeneralSocket();
    // The partner is told only while the socket's close flag is clear.
    if (socket && !socket->GetCloseFlag()) {
      if (const std::shared_ptr<ISessionFeatureParticipants> participants = self.GetParticipantsFeature()) {
        participants->SendRemoveParticipant(reason, oxhelper::ParticipantIdentifier());
      }
    }
    const std::int32_t sessionId = socket ? socket->GetSessionID() : 0;
    const std::shared_ptr<oxshared::INetworkSideChannel> channel = self.GetIpcSender();
    // Once the read loop has seen the socket closing or closed, or when the channel is gone, no
    // terminate command is sent. Without a socket the session id sent is 0.
    if (!channel || self.m_socketEnded) return;
    oxhelper::BCommand terminated(kSessionTerminated, kSessionCommandClass, std::shared_ptr<const oxhelper::BCommand>());
    terminated.AddParamInt(Param::ChannelSessionId, sessionId);
    channel->SendCommand(terminated, kNetworkSideAndSessionProcess);
  });
}

// Makes the same file-transfer call as the destructor, but on the strand and while the endpoint
// still lives.
void BaseSessionEndpointServer::StopComponents() {
  RunOnStrand([](BaseSessionEndpointServer& self) {
    if (const std::shared_ptr<ISessionFeatureFileTransfer> feature = self.GetFileTransferFeature()) {
      feature->SetAllTransferParticipants(false);
    }
  });
}

// ---- accessors -----------------------------------------------------------------------------------

std::shared_ptr<void> BaseSessionEndpointServer::GetLinkedObject() const {
  // Guards the weak pointer itself, since reading it while SetLinkedObject assigns it would be a
  // data race. The result is null when the object has gone; otherwise it keeps the object alive
  // for the caller.
  std::lock_guard lock(m_linkedObjectMutex);
  return m_linkedObject.lock();
}

void BaseSessionEndpointServer::SetLinkedObject(const std::weak_ptr<void>& object) {
  std::lock_guard lock(m_linkedObjectMutex);
  m_linkedObject = object;
}

// A plain pointer without ownership; callers that may outlive the endpoint should take the shared
// one from GetSessionInformationObject.
ISessionInformation* BaseSessionEndpointServer::GetSessionInformation() const { return m_sessionInformation.get(); }

std::shared_ptr<ISessionInformationServer> BaseSessionEndpointServer::GetSessionInformationObject() const {
  return m_sessionInformation;
}

std::shared_ptr<ISessionFeatureAccessControlsServer> BaseSessionEndpointServer::GetAccessControlsFeature() const {
  return m_accessControlsFeature;
}

// Until Init has made the feature there is no local setting to read, and the answer is FullAccess.
oxclientbase::RCAccessControl BaseSessionEndpointServer::GetAccessControl() const {
  return m_accessControlsFeature ? m_accessControlsFeature->GetLocalAccessControlProperty().Get()
                                 : oxclientbase::RCAccessControl(oxclientbase::RCAccessControl::FullAccess);
}

// Gives null when the endpoint has no shared owner or is being destroyed, where shared_from_this
// would throw. Callers must check the result.
std::shared_ptr<ISessionEndpoint> BaseSessionEndpointServer::GetSessionEndpoint() { return weak_from_this().lock(); }

std::shared_ptr<oxgui::IServerThreadInfo> BaseSessionEndpointServer::GetServerThreadInfo() {
  return weak_from_this().lock();
}

}  // namespace oxbasesession
