/*
 * Runs a remote support session from stream registration to its end, doing its receiving, stream
 * and timer work on one strand. Socket wake-ups lead to NewSocketData, which dispatches by command
 * class to session control or the module manager. setState drives the life cycle: it reports the
 * new state and then runs its follow-up, so one call can carry the session from Teardown to Ended.
 * Commands to send wait in m_streams until a subscription report gives their stream an ID. Two
 * watchdogs bound the set-up and the wait for the partner's session end.
 */
#include "remotesupport/CRemoteSupportSession.h"

#include "authentication/records/RSCommandAccessControlHelper.h"
#include "core/commands/MeetingBCommand.h"
#include "core/commands/RSCommandHelper.h"
#include "core/commands/StreamType.h"
#include "core/runtime/BasicIOService.h"
#include "core/runtime/Logging.h"
#include "core/runtime/RecurringTimer.h"
#include "core/settings/EventTypes.h"
#include "core/settings/EventValues.h"
#include "ipc/CGeneralSocket.h"
#include "ipc/CIPCMessageBox.h"
#include "ipc/INetworkSideChannel.h"
#include "network/session/CConnectParam.h"
#include "remotesupport/IRSModuleFactory.h"
#include "remotesupport/RSModuleManager_Base.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/format.hpp>

#include <algorithm>
#include <exception>
#include <utility>

namespace oxremotesupport {
namespace {

using oxclientbase::RCAccessControl;
using oxhelper::BCommand;
using oxhelper::ParticipantIdentifier;

constexpr std::uint8_t kClassChannelSession = 2;
constexpr std::uint8_t kClassStream = 4;
constexpr std::uint8_t kClassRemoteSupport = 12;
// The channel's per-session command that disables the session's socket at its receivers.
constexpr std::uint8_t kChannelSessionCommand = 4;
constexpr std::uint8_t kParamChannelSessionId = 252;
// Parameter 1 of the teardown commands; of a registration answer the
// registering participant, 3 the stream ID, 4 the error.
constexpr std::uint8_t kParamTeardown = 1;
constexpr std::uint8_t kParamRegisteringParticipant = 1;
constexpr std::uint8_t kParamStreamId = 3;
constexpr std::uint8_t kParamRegistrationError = 4;
// Properties of the session-end event.
constexpr std::int32_t kSessionEndMode = 10;
constexpr std::int32_t kSessionEndReason = 3;

constexpr int kVerbose = 70;
constexpr int kInfo = 100;
constexpr int kWarning = 200;
constexpr int kError = 300;
constexpr int kCritical = 400;

// With the log level at 200, lines of level 200, 300 and 400 are written and those of 70 and 100
// are not.
bool Logs(int level) { return oxhelper::GetLogLevel() <= level; }

// Formats the line only when it will be written.
template <typename MakeFormat>
void Log(int level, MakeFormat make) {
  if (Logs(level)) oxhelper::LogFormatted(make(), level);
}

std::wstring TypeText(std::uint8_t type) { return std::to_wstring(static_cast<int>(type)); }

std::int32_t Seconds(std::int64_t microseconds) { return static_cast<std::int32_t>(microseconds / 1'000'000); }

}  // namespace

// Fills in a copy, so the caller's set stays as it was. A collaborator that was given is kept, and
// the timers member is passed on as given, even when it is empty.
RemoteSupportSessionCollaborators RemoteSupportSessionCollaborators::WithProductDefaults() const {
  RemoteSupportSessionCollaborators filled = *this;
  if (!filled.service) filled.service = &oxhelper::GetIOService();
  if (!filled.channel) filled.channel = oxshared::GetProcessNetworkSideChannel();
  if (!filled.hub) filled.hub = oxshared::CEventHub::GetInstance();
  return filled;
}

const CRemoteSupportSession::StreamPropertiesMap& CRemoteSupportSession::GetStreamPropertiesTable() {
  // Built on first use and constant afterwards, so it can be read from several threads without a
  // lock. A stream type without an entry here is not registered: CreateModuleStream and
  // RegisterStream both turn it away.
  static const StreamPropertiesMap table = [] {
    const std::pair<std::uint32_t, std::int32_t> priorities[] = {
        {oxhelper::StreamType_RemoteSupport, 192}, {oxhelper::StreamType_RS_Misc, 128},
        {oxhelper::StreamType_RS_Monitoring, 64},  {oxhelper::StreamType_RS_Apps, 128},
        {oxhelper::StreamType_RS_Processes, 128},  {oxhelper::StreamType_RS_Configuration, 128},
        {oxhelper::StreamType_RS_Logs, 64},        {oxhelper::StreamType_RS_Screenshot, 128},
        {oxhelper::StreamType_RS_Chat, 192},       {oxhelper::StreamType_RS_Legacy, 64},
    };
    StreamPropertiesMap built;
    for (const auto& [type, priority] : priorities) {
      oxshared::StreamProperties properties;
      properties.priority = priority;
      properties.prioritized = 0;
      properties.compression = 2;
      properties.flags106And102 = 0;
      properties.features = 1;
      properties.bucket = 0;
      properties.target = ParticipantIdentifier();
      built.emplace(type, properties);
    }
    return built;
  }();
  return table;
}

// The bases are initialised before the members, so the event handler base cannot read
// m_collaborators and works out the defaults for itself. The strand is made from
// m_collaborators.service, which means m_collaborators has to be declared before m_strand.
CRemoteSupportSession::CRemoteSupportSession(std::shared_ptr<oxshared::CGeneralSocket> socket,
                                             std::shared_ptr<oxshared::CConnectParam> connectParam,
                                             std::shared_ptr<IRSModuleFactory> moduleFactory,
                                             const RemoteSupportSessionCollaborators& collaborators)
    : oxshared::CConnectionHandler(std::move(connectParam)),
      oxshared::IEventHandler(collaborators.WithProductDefaults().hub),
      m_collaborators(collaborators.WithProductDefaults()),
      m_socket(std::move(socket)),
      m_moduleFactory(std::move(moduleFactory)),
      m_strand(boost::asio::make_strand(*m_collaborators.service)) {}

// Callbacks hold the session weakly, so one already posted to the strand finds nothing to do after
// this. The dropped commands are logged here for a session that goes without reaching Ended, or
// that dropped more since.
CRemoteSupportSession::~CRemoteSupportSession() {
  StopWatchdog(&CRemoteSupportSession::m_setupWatchdog);
  StopWatchdog(&CRemoteSupportSession::m_endWatchdog);
  LogDroppedCommands();
}

// ---- receiving ------------------------------------------------------------------------------

void CRemoteSupportSession::RegisterSocketDataCallback() {
  if (!m_socket) return;
  // The wake-up handler holds the session weakly, so the socket does not keep it alive.
  // weak_from_this gives an empty pointer until a shared_ptr owns the session, so this method
  // cannot do its work from the constructor.
  const std::weak_ptr<CRemoteSupportSession> weak = weak_from_this();
  const auto wakeUp = [weak, strand = m_strand]() {
    const std::shared_ptr<CRemoteSupportSession> self = weak.lock();
    // One read at a time is posted: a read drains everything queued before it began.
    if (!self || self->m_readPosted.exchange(true)) return;
    boost::asio::post(strand, [weak]() {
      if (const std::shared_ptr<CRemoteSupportSession> session = weak.lock()) {
        // Cleared before the read, not after it: a command queued while the read runs then posts
        // another read. Clearing it afterwards could swallow that wake-up and leave the command
        // lying in the socket.
        session->m_readPosted.store(false);
        session->NewSocketData();
      }
    });
  };
  m_socketConnection = m_socket->ConnectWakeUp(wakeUp, std::weak_ptr<void>(weak));
  // What was queued before the connection.
  wakeUp();
}

void CRemoteSupportSession::NewSocketData() {
  if (!IsOnStrand()) {
    RunOnStrand([](CRemoteSupportSession& self) { self.NewSocketData(); });
    return;
  }
  if (!m_socket) return;
  // The batch is bounded so that a partner sending without pause cannot keep timers and outgoing
  // commands off the strand. Only a full batch reaches the post below the loop; an empty queue or
  // a failed socket returns from inside it.
  for (int read = 0; read < kCommandsPerRead; ++read) {
    CommandPtr command;
    const int status = m_socket->Receive(command, false, boost::posix_time::time_duration());
    if (status == oxshared::CGeneralSocket::kReceivedCommand) {
      if (command) DispatchReceived(command);
      continue;
    }
    // Any status other than a command or an empty queue means the socket can deliver no more, and
    // the session goes to Ended without a teardown exchange.
    if (status == oxshared::CGeneralSocket::kNothingQueued) return;
    if (GetState() != SessionState_Ended) {
      StopWatchdog(&CRemoteSupportSession::m_endWatchdog);
      setState(SessionState_Ended);
      Log(kWarning, [&] { return boost::wformat(L"CRemoteSupportSession::NewSocketData: status=%1%") % status; });
    }
    return;
  }
  // More may be queued: read on after the strand's other work.
  boost::asio::post(m_strand, [weak = weak_from_this()]() {
    if (const std::shared_ptr<CRemoteSupportSession> self = weak.lock()) self->NewSocketData();
  });
}

void CRemoteSupportSession::DispatchReceived(const CommandPtr& command) {
  const std::uint8_t commandClass = command->GetCommandClass();
  // Another participant of the meeting does not act as the partner.
  const ParticipantIdentifier source = command->GetSourceParticipant();
  // Both sides have to be known for a command to be turned away: one without a valid source
  // passes, and so does every command while the session has no valid partner.
  if (m_sessionPartner.IsValid() && source.IsValid() && source != m_sessionPartner) {
    const std::uint64_t count = ++m_foreignCommands;
    // A line for the first and then at each power of two.
    if ((count & (count - 1)) == 0) {
      // The sixth dropped command stays silent, as 6 & 5 is 4; the eighth is logged, as 8 & 7 is
      // 0. A thousand dropped commands make ten lines, at 1, 2, 4 and so on to 512.
      Log(kError, [&] {
        return boost::wformat(L"CRemoteSupportSession::NewSocketData: command %1% of class %2% from %3%, not the "
                              L"session's partner %4%, dropped; %5% dropped in this session") %
               TypeText(command->GetCommandType()) % static_cast<int>(commandClass) % source.ToString() %
               m_sessionPartner.ToString() % count;
      });
    }
    return;
  }
  // A handler that throws a standard exception costs this one command, and the read loop goes on
  // with the next. Commands of other classes pass through here without action or log line.
  try {
    if (commandClass == kClassRemoteSupport) {
      ProcessRSCommand(command);
    } else if (commandClass == kClassStream) {
      ProcessTVCommand(command);
    }
  } catch (const std::exception& e) {
    oxhelper::LogException(L"CRemoteSupportSession::NewSocketData: " + command->ToString(), e);
  }
}

bool CRemoteSupportSession::ProcessRSCommand(const CommandPtr& command) {
  if (!command) return false;
  static const oxhelper::RSAnswerTable answers = oxhelper::CreateRSAnswerTable();
  const std::uint8_t type = command->GetCommandType();
  const std::uint8_t answered = oxhelper::GetAnsweredRSCommand(answers, type);
  // The table maps an answer's type to the type of the request it answers; 0 means that the
  // command answers nothing.
  if (answered != 0) {
    bool removed = false;
    {
      std::lock_guard lock(m_pendingMutex);
      const auto it = std::find(m_pendingRequests.begin(), m_pendingRequests.end(), answered);
      if (it != m_pendingRequests.end()) {
        // One entry goes per answer, the oldest of its type, so two open requests of the same type
        // need two answers.
        m_pendingRequests.erase(it);
        removed = true;
      }
    }
    // TrySessionTeardown does nothing outside the Teardown state, so in a running session the
    // answer just clears its entry.
    if (removed) TrySessionTeardown();
  }
  switch (type) {
    case oxhelper::RSCmdSessionTeardown:
      return Received_SessionTeardown();
    case oxhelper::RSCmdSessionTeardownResponse:
      // Records the partner's progress and leaves this side's state alone. A teardown started here
      // does not wait for this response: TeardownSession has already sent the session end.
      SetPartnerState(SessionState_TeardownDone);
      return true;
    case oxhelper::RSCmdSessionEnd:
      return Received_SessionEnd();
    default:
      return false;
  }
}

void CRemoteSupportSession::ProcessTVCommand(const CommandPtr& command) {
  // The module manager has the first say. Outside Running the forward is refused and logged, and
  // since the receiver below is also asked in Running alone, such a command ends up as not
  // handled.
  if (!command || ForwardToModuleManager(command, SessionState_Running)) return;
  if (GetState() == SessionState_Running) {
    const std::optional<std::uint32_t> streamType = PartnerStreamTypeOf(*command);
    // Stream type 0 stands for a command that came on no stream. An empty result, from a stream
    // that is unknown or not the partner's, keeps the command from the receiver.
    if (streamType && (*streamType == 0 || *streamType == oxhelper::StreamType_Misc)) {
      UnclaimedStreamCommandReceiver receiver;
      {
        // The receiver is copied under the lock and called without it, so it may itself call
        // SetUnclaimedStreamCommandReceiver without a deadlock.
        std::lock_guard lock(m_unclaimedMutex);
        receiver = m_unclaimedReceiver;
      }
      if (receiver && receiver(command)) return;
    }
  }
  const std::uint8_t type = command->GetCommandType();
  // Without the version 2 flag, command 23 is ignored without a log line.
  if ((GetNegotiatedFlags() & kFlagVersion2) == 0 && type == 23) return;
  Log(kWarning, [&] {
    return boost::wformat(L"CRemoteSupportSession::ProcessTVCommand: Command: %1% was not handled!") % TypeText(type);
  });
}

void CRemoteSupportSession::SetUnclaimedStreamCommandReceiver(UnclaimedStreamCommandReceiver receiver) {
  // Declared before the lock and so destroyed after it: letting go of the old receiver may run
  // destructors of what it captured, and these must not run while the mutex is held.
  UnclaimedStreamCommandReceiver earlier;
  std::lock_guard lock(m_unclaimedMutex);
  earlier = std::exchange(m_unclaimedReceiver, std::move(receiver));
}

bool CRemoteSupportSession::ForwardToModuleManager(const CommandPtr& command, std::uint32_t stateMask) {
  const std::uint32_t state = GetState();
  // Every bit of the state has to be in the mask. A state of 4 would pass a mask of 12 but not one
  // of 8, so a caller can admit several states by combining their bits.
  if ((state & stateMask) != state) {
    Log(kError, [&] {
      return boost::wformat(
                 L"CRemoteSupportSession::ForwardToModuleManager: Received BCommand %1% in wrong session state: %2%") %
             TypeText(command->GetCommandType()) % state;
    });
    return false;
  }
  const std::shared_ptr<RSModuleManager_Base> manager = GetModuleManager();
  if (!manager) {
    oxhelper::LogText(L"CRemoteSupportSession::ForwardToModuleManager: module manager is not available!", kError);
    return false;
  }
  return manager->ProcessCommand(command, shared_from_this());
}

// ---- state ----------------------------------------------------------------------------------

std::uint32_t CRemoteSupportSession::setState(std::uint32_t newState) {
  // Setting the current state again does nothing, so its events and follow-up are not repeated.
  // The old state is returned, but the session may have moved past newState by then: a local
  // teardown asks for Teardown and comes back with the session Ended, having gone through
  // TeardownDone on the way.
  const std::uint32_t old = GetState();
  if (newState == old) return old;
  // A receiver of the state's event may let go of the session's last owner.
  const std::shared_ptr<CRemoteSupportSession> keepAlive = weak_from_this().lock();
  Log(kInfo, [&] { return boost::wformat(L"CRemoteSupportSession::setState: new: %1% old: %2%") % newState % old; });
  // The state is stored before anyone is told, so a receiver of the event that asks the session
  // for its state gets the new one.
  CStatefulSession::SetState(static_cast<SessionState>(newState));
  // Whatever state follows Setup, the set-up watchdog has done its work once Setup is left.
  if (old == SessionState_Setup) StopWatchdog(&CRemoteSupportSession::m_setupWatchdog);
  const std::int32_t sessionId = GetSessionID();
  if (newState == SessionState_Ended && m_collaborators.channel) {
    // Without its enable parameter the command disables the session's socket at its receivers.
    BCommand command(kChannelSessionCommand);
    command.SetCommandClass(kClassChannelSession);
    command.AddParamInt(kParamChannelSessionId, sessionId);
    m_collaborators.channel->SendCommand(command, kSessionEndProcessTypes);
  }
  if (const std::shared_ptr<oxshared::CEventHub>& hub = GetHub()) {
    auto properties = std::make_shared<oxshared::CEventProperties>();
    properties->SetInt(oxshared::EventParam::SessionId, sessionId);
    properties->SetInt(oxshared::EventParam::StatefulSessionState, static_cast<std::int32_t>(newState));
    hub->FireEvent(oxshared::EventStatefulSessionStateChanged, properties);
  }
  // The follow-up may call setState again, so it comes after the event. Receivers on the hub thus
  // see Teardown, TeardownDone and Ended in that order, although the calls are nested.
  switch (newState) {
    case SessionState_Teardown:
      TrySessionTeardown();
      break;
    case SessionState_TeardownDone:
      TeardownSession();
      break;
    case SessionState_Ended:
      LogDroppedCommands();
      DestroySession();
      break;
    default:
      break;
  }
  return old;
}

// Tried on entering Teardown and again when the answer to a pending request arrives. The first try
// moves the state on, and a later one finds another state and returns false.
bool CRemoteSupportSession::TrySessionTeardown() {
  if (GetState() != SessionState_Teardown) return false;
  Log(kVerbose, [&] { return boost::wformat(L"CRemoteSupportSession::TrySessionTeardown"); });
  setState(SessionState_TeardownDone);
  return true;
}

bool CRemoteSupportSession::TeardownSession() {
  const std::uint32_t state = GetState();
  if (state != SessionState_TeardownDone) {
    Log(kError, [&] { return boost::wformat(L"CRemoteSupportSession::TeardownSession: wrong state: %1%") % state; });
    return false;
  }
  // When the partner asked for the teardown, this side answers and stays in TeardownDone until the
  // partner's session end arrives or the end watchdog expires. For a local or timed-out teardown
  // nothing is awaited: the end is sent and the session is over.
  if (GetTeardownSource() == TeardownSource_Partner) {
    SendSessionTeardownResponse();
  } else {
    // The session end has to go out before the state changes, because SendRSCommandOnStrand drops
    // whatever it is given in Ended.
    SendSessionEnd();
    setState(SessionState_Ended);
  }
  return true;
}

bool CRemoteSupportSession::DestroySession() {
  const std::uint32_t state = GetState();
  if (state != SessionState_Ended) {
    Log(kError, [&] { return boost::wformat(L"CRemoteSupportSession::DestroySession: wrong state: %1%") % state; });
    return false;
  }
  if (const std::shared_ptr<oxshared::CEventHub>& hub = GetHub()) {
    auto properties = std::make_shared<oxshared::CEventProperties>();
    properties->SetInt(oxshared::EventParam::SessionId, GetSessionID());
    properties->SetInt(oxshared::EventParam::SessionMode, kSessionEndMode);
    properties->SetInt(oxshared::EventParam::SessionEndReason, kSessionEndReason);
    hub->FireEvent(oxshared::EventSessionEnded, properties);
    // shared_from_this needs a living owner. setState holds one in keepAlive, even when a receiver
    // of the event just fired has let the session go.
    hub->UnregisterEvent(oxshared::EventParticipantManagerSynchronized, shared_from_this());
  }
  return true;
}

void CRemoteSupportSession::SendSessionTeardown(std::int32_t reason) {
  RunOnStrand([reason](CRemoteSupportSession& self) {
    // Kept even when the state below turns the request down. The reason stays on this side: the
    // command's parameter is 1 whatever the reason is.
    self.m_teardownReason.store(reason);
    const std::uint32_t state = self.GetState();
    if (state != SessionState_Setup && state != SessionState_Running) {
      Log(kVerbose, [&] { return boost::wformat(L"CRemoteSupportSession::SendSessionTeardown: state: %1% ") % state; });
      return;
    }
    BCommand command(oxhelper::RSCmdSessionTeardown, kClassRemoteSupport, std::shared_ptr<const BCommand>());
    command.AddParamInt(kParamTeardown, 1);
    // Sent before the state changes, since setState below runs on to Ended in the same call and
    // later commands would be dropped. The partner is therefore sent the teardown first and the
    // session end after it.
    self.SendRSCommandTracked(command, oxhelper::StreamType_RemoteSupport);
    // Has to be set before setState, because TeardownSession reads the source on the way to decide
    // between answering and ending.
    self.SetTeardownSource(TeardownSource_Local);
    self.setState(SessionState_Teardown);
  });
}

bool CRemoteSupportSession::Received_SessionTeardown() {
  // The partner's state is recorded even when this side is in no state to follow, as when both
  // sides start a teardown at once and this one has already moved on.
  SetPartnerState(SessionState_Teardown);
  const std::uint32_t state = GetState();
  if (state != SessionState_Setup && state != SessionState_Running) {
    Log(kError,
        [&] { return boost::wformat(L"CRemoteSupportSession::Received_SessionTeardown: wrong state: %1%") % state; });
    return false;
  }
  // Set before the state so that TeardownSession takes the answering branch and leaves the session
  // in TeardownDone.
  SetTeardownSource(TeardownSource_Partner);
  setState(SessionState_Teardown);
  return true;
}

bool CRemoteSupportSession::Received_SessionEnd() {
  SetPartnerState(SessionState_Ended);
  const std::uint32_t state = GetState();
  // The partner's end is expected after this side has answered its teardown. In another state it
  // is logged and refused, and this side's state stays as it is.
  if (state != SessionState_TeardownDone) {
    Log(kError,
        [&] { return boost::wformat(L"CRemoteSupportSession::Received_SessionEnd: wrong state: %1%") % state; });
    return false;
  }
  StopWatchdog(&CRemoteSupportSession::m_endWatchdog);
  setState(SessionState_Ended);
  return true;
}

void CRemoteSupportSession::SendSessionTeardownResponse() {
  const std::uint32_t source = GetTeardownSource();
  Log(kVerbose,
      [&] { return boost::wformat(L"CRemoteSupportSession::SendSessionTeardownResponse: source: %1%") % source; });
  // The watchdog is started before the response is sent, so the wait for the partner's session end
  // is bounded even if the send fails.
  StartSessionEndTimeout();
  BCommand command(oxhelper::RSCmdSessionTeardownResponse, kClassRemoteSupport, std::shared_ptr<const BCommand>());
  // Tells the partner whose teardown is being answered, as this side recorded it.
  command.AddParamInt(kParamTeardown, static_cast<std::int32_t>(source));
  SendRSCommandTracked(command, oxhelper::StreamType_RemoteSupport);
}

void CRemoteSupportSession::SendSessionEnd() {
  Log(kVerbose, [&] { return boost::wformat(L"CRemoteSupportSession::SendSessionEnd"); });
  // Sent untracked, since the session ends right after it and no answer is awaited.
  SendRSCommand(BCommand(oxhelper::RSCmdSessionEnd, kClassRemoteSupport, std::shared_ptr<const BCommand>()),
                oxhelper::StreamType_RemoteSupport);
}

// Goes straight to Ended without telling the partner over the session's stream. The guard makes a
// second failure harmless.
void CRemoteSupportSession::EndOnFailure() {
  if (GetState() == SessionState_Ended) return;
  StopWatchdog(&CRemoteSupportSession::m_endWatchdog);
  setState(SessionState_Ended);
}

// ---- watchdogs ------------------------------------------------------------------------------

namespace {

// The set-up watchdog's box on the user's screen: one at a time on a
// channel, however many partners fall silent. The box's pending reply holds
// it while it shows; the record holds it weakly.
struct SetupTimeoutBoxRecord {
  // Guards the fields below. It is released before the box is asked whether it shows and before it
  // is shown.
  std::mutex mutex;
  std::weak_ptr<oxshared::INetworkSideChannel> channel;
  std::weak_ptr<oxshared::IMessageBox> box;
  std::uint64_t claims = 0;  // boxes put here so far
  // Counts over the life of the process and across channels; showing a new box does not reset it.
  std::uint64_t notShown = 0;
};

SetupTimeoutBoxRecord& TheSetupTimeoutBox() {
  // Allocated once and not destroyed, so a watchdog that expires while the process is shutting
  // down still finds a valid record.
  static SetupTimeoutBoxRecord* const record = new SetupTimeoutBoxRecord;
  return *record;
}

}  // namespace

void CRemoteSupportSession::ShowSetupTimeoutBox(const std::shared_ptr<oxshared::INetworkSideChannel>& channel) {
  // Shown without waiting for the user's answer, which changes nothing: a
  // wait would hold a worker of the I/O service until the user answers.
  const std::shared_ptr<oxshared::IMessageBox> box = oxshared::CIPCMessageBox::Create(
      L"IDS_OXBRINDLE_TITLE", L"IDS_REMOTESUPPORT_SETUP_TIMEOUT", 1, 0, 0, 0, 0, 0, channel);
  if (!box) return;
  SetupTimeoutBoxRecord& record = TheSetupTimeoutBox();
  const auto sameChannel = [&record, &channel] {
    // Neither pointer ordering before the other means that both share one owner. This compares
    // without locking, tells an expired channel from a new one, and treats two empty pointers as
    // the same.
    return !record.channel.owner_before(channel) && !channel.owner_before(record.channel);
  };
  // Let go after the lock: it may hold the box's last owner.
  std::shared_ptr<oxshared::IMessageBox> showing;
  std::uint64_t claims = 0;
  {
    std::lock_guard lock(record.mutex);
    if (sameChannel()) showing = record.box.lock();
    // Remembers how many boxes had been put here at this look, so that the second locked section
    // can tell whether another watchdog came in between.
    claims = record.claims;
  }
  // The box's own flag, read outside the record's lock.
  bool shown = showing && showing->IsShowing();
  std::uint64_t notShown = 0;
  {
    // Suppose two watchdogs both find nothing showing at 5 claims. The first to get here raises
    // the count to 6 and stores its box; the second sees 6 instead of 5 and counts itself as not
    // shown.
    std::lock_guard lock(record.mutex);
    // Another watchdog's box, put there since the look above, counts as showing.
    shown = shown || record.claims != claims;
    if (shown) {
      notShown = ++record.notShown;
    } else {
      ++record.claims;
      record.channel = channel;
      record.box = box;
    }
  }
  if (shown) {
    Log(kInfo, [&] {
      return boost::wformat(L"CRemoteSupportSession::TimerCallbackSessionSetup: the set-up time-out box is showing, "
                            L"not shown again (%1% so far)") %
             notShown;
    });
    // The box made above is let go unseen; the one on the screen stands for this time-out too.
    return;
  }
  box->Show();
}

void CRemoteSupportSession::StartSetupTimeoutTimer() {
  StartWatchdog(&CRemoteSupportSession::m_setupWatchdog, kSetupWatchdogMicroseconds,
                &CRemoteSupportSession::TimerCallbackSessionSetup);
  Log(kVerbose, [&] {
    return boost::wformat(L"CRemoteSupportSession::StartSetupTimeoutTimer: started setup phase watchdog (%1% sec)") %
           Seconds(kSetupWatchdogMicroseconds);
  });
}

void CRemoteSupportSession::StartSessionEndTimeout() {
  StartWatchdog(&CRemoteSupportSession::m_endWatchdog, kEndWatchdogMicroseconds,
                &CRemoteSupportSession::TimerCallbackSessionEnd);
  Log(kVerbose, [&] {
    return boost::wformat(L"CRemoteSupportSession::StartSessionEndTimeout: started teardown phase watchdog (%1% sec)") %
           Seconds(kEndWatchdogMicroseconds);
  });
}

void CRemoteSupportSession::StartWatchdog(Watchdog CRemoteSupportSession::*watchdog, std::int64_t microseconds,
                                          void (CRemoteSupportSession::*callback)()) {
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(m_watchdogMutex);
    // The number taken here marks this start. Every start and stop of the watchdog raises it, so a
    // timer can later be told from its successors. The lock is released again while the timer is
    // created.
    generation = ++(this->*watchdog).generation;
  }
  const std::weak_ptr<CRemoteSupportSession> weak = weak_from_this();
  auto timer = oxhelper::RecurringTimer::Create(
      *m_collaborators.service,
      [weak, strand = m_strand, watchdog, generation, callback]() {
        // The timer's own callback does no session work; it passes the expiry to the strand, where
        // it cannot run alongside a state change made there. The generation travels with it.
        boost::asio::post(strand, [weak, watchdog, generation, callback]() {
          if (const std::shared_ptr<CRemoteSupportSession> self = weak.lock()) {
            self->OnWatchdogExpired(watchdog, generation, callback);
          }
        });
      },
      boost::posix_time::microseconds(microseconds), false, false, m_collaborators.timers);
  std::shared_ptr<oxhelper::RecurringTimer> replaced;
  {
    std::lock_guard lock(m_watchdogMutex);
    Watchdog& slot = this->*watchdog;
    // If this start took number 3 and a stop raised it to 4 while the timer was being created,
    // storing the timer would bring back a watchdog that was already called off.
    if (slot.generation == generation) {
      replaced = std::move(slot.timer);
      slot.timer = timer;
    } else {
      // Another start or stop came in between: this timer is not kept.
      replaced = timer;
      timer.reset();
    }
  }
  // A replaced watchdog is stopped, so that it never fires against the new state.
  if (replaced) replaced->Stop();
  // Started after it is stored, because OnWatchdogExpired ignores an expiry that finds the slot
  // empty. A timer that lost its place was reset above and is not started.
  if (timer) timer->Start();
}

void CRemoteSupportSession::StopWatchdog(Watchdog CRemoteSupportSession::*watchdog) {
  std::shared_ptr<oxhelper::RecurringTimer> stopped;
  {
    std::lock_guard lock(m_watchdogMutex);
    Watchdog& slot = this->*watchdog;
    // Stopping the timer cannot recall an expiry already posted to the strand. The raised number
    // disowns it, and it is then ignored in OnWatchdogExpired.
    ++slot.generation;
    stopped = std::move(slot.timer);
  }
  if (stopped) stopped->Stop();
}

void CRemoteSupportSession::OnWatchdogExpired(Watchdog CRemoteSupportSession::*watchdog, std::uint64_t generation,
                                              void (CRemoteSupportSession::*callback)()) {
  {
    std::lock_guard lock(m_watchdogMutex);
    const Watchdog& slot = this->*watchdog;
    // Checked under the lock, but the callback runs after the lock is released: both time-out
    // callbacks call StopWatchdog, which takes the same mutex.
    if (slot.generation != generation || !slot.timer) return;
  }
  (this->*callback)();
}

void CRemoteSupportSession::TimerCallbackSessionSetup() {
  Log(kVerbose, [&] { return boost::wformat(L"CRemoteSupportSession::TimerCallbackSessionSetup"); });
  StopWatchdog(&CRemoteSupportSession::m_setupWatchdog);
  const std::uint32_t state = GetState();
  if (state != SessionState_Setup) {
    Log(kError, [&] {
      return boost::wformat(L"CRemoteSupportSession::TimerCallbackSessionSetup: wrong session state: %1%") % state;
    });
    return;
  }
  oxhelper::LogText(
      L"CRemoteSupportSession::TimerCallbackSessionSetup: setup phase did not complete in time, initiating teardown!",
      kCritical);
  // A source other than the partner makes TeardownSession send the session end and go on to Ended,
  // so a silent partner is not waited for a second time.
  SetTeardownSource(TeardownSource_Timeout);
  // Skips the Teardown state. By the time this returns the session has reached Ended, so the box
  // that follows reports something already done.
  setState(SessionState_TeardownDone);
  ShowSetupTimeoutBox(m_collaborators.channel);
}

void CRemoteSupportSession::TimerCallbackSessionEnd() {
  Log(kVerbose, [&] { return boost::wformat(L"CRemoteSupportSession::TimerCallbackSessionEnd"); });
  const std::uint32_t state = GetState();
  // Unlike the set-up callback, this one logs a wrong state and carries on: the session is set to
  // Ended in either case.
  if (state != SessionState_TeardownDone) {
    Log(kError, [&] {
      return boost::wformat(L"CRemoteSupportSession::TimerCallbackSessionTeardown: wrong session state: %1%") % state;
    });
  }
  StopWatchdog(&CRemoteSupportSession::m_endWatchdog);
  oxhelper::LogText(
      L"CRemoteSupportSession::TimerCallbackSessionEnd: returned from waiting for pending commands, set state ended.",
      kInfo);
  SetTeardownSource(TeardownSource_Timeout);
  setState(SessionState_Ended);
}

// ---- sending --------------------------------------------------------------------------------

void CRemoteSupportSession::SendRSCommand(const BCommand& command, std::uint32_t streamType) {
  // On the strand the command is sent before the caller's next step, which SendSessionEnd needs
  // because its caller sets Ended right afterwards. From another thread the strand gets a copy, as
  // the caller's reference may be gone when it runs.
  if (IsOnStrand()) {
    SendRSCommandOnStrand(command, streamType);
    return;
  }
  RunOnStrand([command, streamType](CRemoteSupportSession& self) { self.SendRSCommandOnStrand(command, streamType); });
}

void CRemoteSupportSession::SendRSCommandTracked(const BCommand& command, std::uint32_t streamType) {
  RunOnStrand([command, streamType](CRemoteSupportSession& self) {
    // An ended session sends nothing, so no answer can come, and an entry in the pending list
    // would stay there for good.
    if (self.GetState() == SessionState_Ended) {
      self.SendRSCommandOnStrand(command, streamType);  // dropped there, with its line
      return;
    }
    {
      std::lock_guard lock(self.m_pendingMutex);
      // Entered before the send, so that the request is on the list by the time its answer can be
      // read. The entry is made even when the command is then cached or its send fails.
      self.m_pendingRequests.push_back(command.GetCommandType());
    }
    self.SendRSCommandOnStrand(command, streamType);
  });
}

void CRemoteSupportSession::SendRSCommandOnStrand(const BCommand& command, std::uint32_t streamType) {
  if (GetState() == SessionState_Ended) {
    // The other processes have been told to disable the session's socket.
    Log(kVerbose, [&] {
      return boost::wformat(L"CRemoteSupportSession::SendRSCommand: session ended, command %1% dropped") %
             command.ToString();
    });
    return;
  }
  std::int32_t streamId = 0;
  // A false result means that the command was cached for later or dropped; either way there is
  // nothing to send now.
  if (GetStreamIDForStreamTypeWithCaching(streamType, streamId, command)) SendBCommand(command, streamId);
}

bool CRemoteSupportSession::GetStreamIDForStreamTypeWithCaching(std::uint32_t streamType, std::int32_t& streamId,
                                                                const BCommand& command) {
  // The outcome is decided under the lock and acted on after it. EndOnFailure leads through
  // setState to LogDroppedCommands, which takes m_streamMutex itself and would deadlock if called
  // from inside.
  enum class Outcome { NotFound, Refused, Cached, OverCap, HasId } outcome = Outcome::NotFound;
  {
    std::lock_guard lock(m_streamMutex);
    const auto it = m_streams.find(streamType);
    if (it != m_streams.end()) {
      StreamMetaData& stream = it->second;
      streamId = static_cast<std::int32_t>(stream.streamId);
      // Tested before the missing ID: a refused stream has no ID either, and caching for it would
      // collect commands that nothing is expected to send.
      if (stream.registrationRefused) {
        outcome = Outcome::Refused;
      } else if (stream.streamId != 0) {
        outcome = Outcome::HasId;
      } else {
        const std::uint64_t size = command.GetSerializedSize();
        // Both the number of commands and their serialized size are bounded. A command that brings
        // the bytes exactly to the cap is still kept. The dropped ones are counted here and
        // reported together by LogDroppedCommands.
        if (stream.cachedCommands.size() >= kCacheCapCommands || stream.cachedBytes + size > kCacheCapBytes) {
          ++stream.droppedCommands;
          outcome = Outcome::OverCap;
        } else {
          stream.cachedCommands.push_back(command);
          stream.cachedBytes += size;
          outcome = Outcome::Cached;
        }
      }
    }
  }
  if (outcome != Outcome::NotFound && outcome != Outcome::Refused && streamType == oxhelper::StreamType_RS_Logs) {
    oxhelper::LogText(L"CRemoteSupportSession::GetStreamIDForStreamTypeWithCaching: StreamType_RS_Logs", kError);
  }
  switch (outcome) {
    case Outcome::NotFound:
      Log(kError, [&] {
        return boost::wformat(
                   L"CRemoteSupportSession::GetStreamIDForStreamTypeWithCaching: stream type '%1%' not found") %
               streamType;
      });
      return false;
    case Outcome::Refused:
      Log(kVerbose, [&] {
        return boost::wformat(
                   L"CRemoteSupportSession::GetStreamIDForStreamTypeWithCaching: registration of "
                   L"stream type '%1%' refused, command %2% dropped") %
               streamType % command.ToString();
      });
      return false;
    case Outcome::Cached:
      Log(kInfo, [&] {
        return boost::wformat(
                   L"CRemoteSupportSession::GetStreamIDForStreamTypeWithCaching: caching command %1% "
                   L"for stream type '%2%'") %
               command.ToString() % streamType;
      });
      return false;
    case Outcome::OverCap:
      // The session's own protocol cannot do without what was dropped.
      if (streamType == oxhelper::StreamType_RemoteSupport) EndOnFailure();
      return false;
    case Outcome::HasId:
      return true;
  }
  return false;
}

void CRemoteSupportSession::SendBCommand(BCommand command, std::int32_t streamId) {
  // The command was taken by value, so the stream ID is set on this method's own copy and not on
  // the caller's.
  command.SetStreamId(streamId);
  Log(kVerbose, [&] { return boost::wformat(L"CRemoteSupportSession::SendBCommand: %1%") % command.ToString(); });
  // A session without a socket counts as a failed send. The failure is logged, while the command
  // is not tried again and the session's state does not change.
  if (!m_socket || !m_socket->Send(command, kPriorityClass, kProcessTypes)) {
    oxhelper::LogText(L"CRemoteSupportSession::SendBCommand: Send failed", kError);
  }
}

void CRemoteSupportSession::LogDroppedCommands() {
  std::vector<std::pair<std::uint32_t, std::uint64_t>> dropped;
  {
    std::lock_guard lock(m_streamMutex);
    for (auto& [type, stream] : m_streams) {
      if (stream.droppedCommands == 0) continue;
      dropped.emplace_back(type, stream.droppedCommands);
      // Reset once it is collected, so the destructor does not report again what was logged on
      // reaching Ended. The lines are written after the lock is released.
      stream.droppedCommands = 0;
    }
  }
  for (const auto& entry : dropped) {
    const std::uint32_t type = entry.first;
    const std::uint64_t count = entry.second;
    Log(kError, [&] {
      return boost::wformat(L"CRemoteSupportSession: cache of stream type %1% over the cap, %2% commands dropped") %
             type % count;
    });
  }
}

// ---- streams --------------------------------------------------------------------------------

void CRemoteSupportSession::CreateRemoteSupportStream() { CreateModuleStream(oxhelper::StreamType_RemoteSupport); }

void CRemoteSupportSession::CreateModuleStream(std::uint32_t streamType) {
  RunOnStrand([streamType](CRemoteSupportSession& self) {
    bool exists = false;
    bool hasId = false;
    {
      std::lock_guard lock(self.m_streamMutex);
      const auto it = self.m_streams.find(streamType);
      if (it != self.m_streams.end()) {
        exists = true;
        hasId = it->second.streamId != 0;
      } else {
        StreamMetaData stream;
        // The entry is made before the registration is asked for. From here on commands of this
        // type are cached instead of being turned away as not found, and a second call finds the
        // entry and does not register again.
        stream.registrationPending = true;
        self.m_streams.emplace(streamType, std::move(stream));
      }
    }
    if (exists) {
      oxhelper::LogText(hasId ? L"CRemoteSupportSession::CreateModuleStream: registration already triggered"
                              : L"CRemoteSupportSession::CreateModuleStream: registration already triggered - pending",
                        kWarning);
      return;
    }
    if (!self.GetParticipantManager()) return;
    if (GetStreamPropertiesTable().count(streamType) == 0) {
      oxhelper::LogText(L"CRemoteSupportSession::CreateModuleStream: Stream properties not found", kError);
      return;
    }
    self.RegisterStream(streamType);
  });
}

void CRemoteSupportSession::RegisterStream(std::uint32_t streamType) {
  const std::shared_ptr<oxshared::ICommonParticipantManager> manager = GetParticipantManager();
  const auto properties = GetStreamPropertiesTable().find(streamType);
  // Checked here as well as in the callers, since a retry comes long after the first request and
  // the manager may be gone by then.
  if (!manager || properties == GetStreamPropertiesTable().end()) return;
  // The answer comes on the channel's thread; it is handled on the strand.
  auto answer = [weak = weak_from_this(), strand = m_strand, streamType](
                    const BCommand& reply, oxclientbase::CBCommandCallback::ECallbackResult result) {
    // The reply is copied into the posted handler, because the reference ends with the callback.
    // The session is held weakly, so a late answer to a session that has gone is ignored.
    boost::asio::post(strand, [weak, reply, result, streamType]() {
      if (const std::shared_ptr<CRemoteSupportSession> self = weak.lock()) {
        self->StreamRegisteredCallback(reply, result, streamType);
      }
    });
  };
  manager->RegisterNewStream(static_cast<std::int32_t>(streamType), std::move(answer), properties->second);
}

void CRemoteSupportSession::StreamRegisteredCallback(const BCommand& answer,
                                                     oxclientbase::CBCommandCallback::ECallbackResult result,
                                                     std::uint32_t streamType) {
  if (result != oxclientbase::CBCommandCallback::Result_Answer) {
    // No answer came (a time-out or an abort carries none): it is judged by
    // the type this session asked for.
    Log(kWarning, [&] {
      return boost::wformat(
                 L"CRemoteSupportSession::StreamRegisteredCallback: Unable to register stream, callback result %1%") %
             static_cast<int>(result);
    });
    // A time-out is the one failure that is tried again; an abort is not. New tries go on for as
    // long as requests time out and the session has not ended.
    if (result != oxclientbase::CBCommandCallback::Result_TimedOut || !GetParticipantManager()) return;
    if (GetState() == SessionState_Ended) return;
    oxhelper::LogText(L"CRemoteSupportSession::StreamRegisteredCallback: try again to register stream", kInfo);
    if (GetStreamPropertiesTable().count(streamType) == 0) {
      oxhelper::LogText(L"CRemoteSupportSession::StreamRegisteredCallback: Stream properties not found", kError);
      return;
    }
    RegisterStream(streamType);
    return;
  }
  const ParticipantIdentifier registering =
      oxhelper::GetParamParticipantIdentifier(answer, kParamRegisteringParticipant);
  const ParticipantIdentifier own = GetMyParticipantIdentifier();
  // Acts on the answer to this side's own registration alone. Without a valid identifier of its
  // own the session cannot tell, and ignores the answer.
  if (!own.IsValid() || registering != own) return;
  const std::int32_t error = answer.GetParamInt(kParamRegistrationError).second;
  if (error != 0) {
    Log(kError, [&] {
      return boost::wformat(
                 L"CRemoteSupportSession::StreamRegisteredCallback: Stream registration failed with error %1%") %
             error;
    });
    // The stream will never exist: what waits for it is dropped, and so is
    // what is sent on its type from now on.
    std::size_t dropped = 0;
    {
      std::lock_guard lock(m_streamMutex);
      const auto it = m_streams.find(streamType);
      // A stream that already has its ID is in use, so an error that arrives late does not take it
      // away.
      if (it != m_streams.end() && it->second.streamId == 0) {
        dropped = it->second.cachedCommands.size();
        it->second.cachedCommands.clear();
        it->second.cachedBytes = 0;
        it->second.registrationRefused = true;
      }
    }
    if (dropped != 0) {
      Log(kError, [&] {
        return boost::wformat(L"CRemoteSupportSession::StreamRegisteredCallback: %1% cached commands dropped") %
               dropped;
      });
    }
    return;
  }
  // Success is just logged. The entry gets its ID in RemoteSupportStreamSubscribed, when someone
  // listens to the stream; commands sent before that would have no receiver, so they stay cached
  // until then.
  Log(kInfo, [&] {
    return boost::wformat(L"CRemoteSupportSession::StreamRegisteredCallback: Datastream registered with id %1%") %
           answer.GetParamUInt(kParamStreamId).second;
  });
}

std::optional<std::uint32_t> CRemoteSupportSession::PartnerStreamTypeOf(const BCommand& command) const {
  const std::int32_t streamId = command.GetStreamId();
  // No stream at all is reported as type 0, which the caller accepts, while an empty result means
  // a stream that cannot be attributed to the partner.
  if (streamId == 0) return 0u;
  const std::shared_ptr<oxshared::ICommonParticipantManager> manager = GetParticipantManager();
  oxclientbase::RegisteredStream registered;
  // The test for a negative ID stands before the lookup, where the cast would turn -1 into
  // 4294967295.
  if (!manager || streamId < 0 ||
      manager->GetRegStream(static_cast<std::uint32_t>(streamId), registered) != oxclientbase::PMResult_Done) {
    return std::nullopt;
  }
  // A stream registered by another participant is not taken for the partner's. While no valid
  // partner is known, this check is passed over.
  if (m_sessionPartner.IsValid() && registered.source != m_sessionPartner) return std::nullopt;
  return registered.stream.m_streamType;
}

bool CRemoteSupportSession::IsStreamRegistered(std::uint32_t streamType) const {
  std::lock_guard lock(m_streamMutex);
  const auto it = m_streams.find(streamType);
  // An entry alone is not enough: a stream whose registration is pending or was refused has an
  // entry with ID 0 and counts as not registered.
  return it != m_streams.end() && it->second.streamId != 0;
}

void CRemoteSupportSession::RemoteSupportStreamSubscribed(const oxhelper::DataStream& stream,
                                                          const ParticipantIdentifier& participant, bool) {
  const ParticipantIdentifier own = GetMyParticipantIdentifier();
  // The first report that one of this side's own streams has a subscriber
  // gives its ID: the meeting never lets a participant subscribe its own
  // stream, so the subscriber is the partner. Private streams and the network
  // side's standard slots are not this session's; nor is another
  // participant's stream that this side subscribed (its ID is not ours to
  // send on).
  if (!own.IsValid() || !participant.IsValid() || stream.m_sourceParticipant != own || stream.m_private ||
      stream.m_standardSlot != 0) {
    return;
  }
  Log(kInfo, [&] {
    return boost::wformat(L"CRemoteSupportSession::RemoteSupportStreamSubscribed: Datastream registered with id %1%") %
           stream.m_streamId;
  });
  // Without a type there is no telling which entry the ID belongs to.
  if (stream.m_streamType == oxhelper::StreamType_Unknown) {
    oxhelper::LogText(L"CRemoteSupportSession::RemoteSupportStreamSubscribed: StreamType_Unknown", kError);
    return;
  }
  bool found = false;
  std::deque<BCommand> cached;
  {
    std::lock_guard lock(m_streamMutex);
    const auto it = m_streams.find(stream.m_streamType);
    if (it != m_streams.end()) {
      found = true;
      it->second.registrationPending = false;
      // A subscriber proves that the stream exists, so an earlier refusal no longer counts and
      // sending on this type works again.
      it->second.registrationRefused = false;
      it->second.streamId = stream.m_streamId;
      // Flushed once: the cache is emptied, so that a second report sends nothing again.
      cached.swap(it->second.cachedCommands);
      it->second.cachedBytes = 0;
    }
  }
  if (!found) {
    Log(kVerbose, [&] {
      return boost::wformat(
                 L"CRemoteSupportSession::RemoteSupportStreamSubscribed: StreamRegisteredCallback %1% "
                 L"not found for type %2% ") %
             stream.m_streamId % stream.m_streamType;
    });
    return;
  }
  // Sent in the order they were cached and after the lock is released. This runs on the strand, as
  // sending does, so a newer command cannot slip in ahead of the cached ones although the ID is
  // already set.
  for (BCommand& command : cached) SendBCommand(std::move(command), static_cast<std::int32_t>(stream.m_streamId));
}

void CRemoteSupportSession::NewStream(const oxhelper::DataStream& stream) {
  if (stream.m_private) return;
  const ParticipantIdentifier own = GetMyParticipantIdentifier();
  if (!own.IsValid() || stream.m_sourceParticipant != own) return;
  // The comparison takes in everything from the first remote support type to the last, both
  // included, and so relies on these types being numbered without foreign ones in between.
  if (stream.m_streamType < oxhelper::StreamType_RemoteSupport ||
      stream.m_streamType > oxhelper::StreamType_RS_Legacy) {
    return;
  }
  if (stream.m_streamType == oxhelper::StreamType_RS_Logs) {
    oxhelper::LogText(L" NewStream : StreamType_RS_Logs", kInfo);
  }
  if (const std::shared_ptr<oxshared::ICommonParticipantManager> manager = GetParticipantManager()) {
    manager->CheckAndSubscribeNewStream(stream);
  }
}

void CRemoteSupportSession::RegisterStreamHandlers() {
  // Throws std::bad_weak_ptr when no shared_ptr owns the session yet, so this has to be called
  // after construction.
  const std::shared_ptr<CRemoteSupportSession> self = shared_from_this();
  if (const std::shared_ptr<oxshared::CEventHub>& hub = GetHub()) {
    hub->RegisterEvent(oxshared::EventParticipantManagerSynchronized, self);
  }
  const std::shared_ptr<oxshared::ICommonParticipantManager> manager = GetParticipantManager();
  if (!manager) return;
  const std::weak_ptr<CRemoteSupportSession> weak = self;
  using StreamSlot = oxshared::ICommonParticipantManager::StreamSignal::slot_type;
  using SubscriptionSlot = oxshared::ICommonParticipantManager::SubscriptionSignal::slot_type;
  // The slot passes a copy of the stream to the strand instead of working on the signalling
  // thread. Tracking the session disconnects the slot when the session goes, and the weak pointer
  // covers handlers already posted.
  m_newStreamConnection =
      manager->ConnectStreamRegistered(StreamSlot([weak, strand = m_strand](const oxhelper::DataStream& stream) {
                                         boost::asio::post(strand, [weak, stream]() {
                                           if (const std::shared_ptr<CRemoteSupportSession> session = weak.lock())
                                             session->NewStream(stream);
                                         });
                                       }).track_foreign(weak));
  // Connected before any stream is asked for, because a subscription report missed here would
  // leave the stream without an ID and its commands in the cache.
  m_subscriptionConnection = manager->ConnectStreamSubscription(
      SubscriptionSlot([weak, strand = m_strand](const oxhelper::DataStream& stream,
                                                 const ParticipantIdentifier& participant, bool subscribed) {
        boost::asio::post(strand, [weak, stream, participant, subscribed]() {
          if (const std::shared_ptr<CRemoteSupportSession> session = weak.lock()) {
            session->RemoteSupportStreamSubscribed(stream, participant, subscribed);
          }
        });
      }).track_foreign(weak));
  // The synchronisation may have ended before this session listened: its
  // event has gone by then, and nothing else would ask for the stream.
  if (manager->GetSynchronisationState() == oxclientbase::SyncState_Synchronised) {
    // The event was registered above, before the state was looked at, so a synchronisation that
    // ends in between is noticed at least once. If it is noticed both ways,
    // AskForRemoteSupportStream lets the second request go.
    boost::asio::post(m_strand, [weak]() {
      if (const std::shared_ptr<CRemoteSupportSession> session = weak.lock()) session->AskForRemoteSupportStream();
    });
  }
}

void CRemoteSupportSession::AskForRemoteSupportStream() {
  // Both callers come through the strand, so the test and the setting of the flag cannot
  // interleave.
  if (m_remoteSupportStreamAsked) return;
  m_remoteSupportStreamAsked = true;
  CreateRemoteSupportStream();
}

void CRemoteSupportSession::HandleEvent(oxshared::eEventType type,
                                        std::shared_ptr<oxshared::CEventProperties> properties) {
  if (type != oxshared::EventParticipantManagerSynchronized) {
    Log(kWarning, [&] {
      return boost::wformat(L"CRemoteSupportSession::HandleEvent(): unexpected event %1%") % static_cast<int>(type);
    });
    return;
  }
  // Missing properties read as session 0. The ID is read out here, so the posted handler needs
  // just the number and not the event's properties.
  const std::int32_t sessionId = properties ? properties->GetInt(oxshared::EventParam::SessionId) : 0;
  boost::asio::post(m_strand, [weak = weak_from_this(), sessionId]() {
    const std::shared_ptr<CRemoteSupportSession> self = weak.lock();
    // A synchronisation of another session's manager is not this session's.
    if (self && sessionId == self->GetSessionID()) self->AskForRemoteSupportStream();
  });
}

// ---- access controls ------------------------------------------------------------------------

void CRemoteSupportSession::SetLocalAccessControls(const RCAccessControl& profile) {
  std::lock_guard lock(m_accessMutex);
  m_localAccessControls = profile;
  // Until the partner's profile arrives, the local one applies alone. Called after
  // ApplyRemoteAccessControls, this would replace the combined profile with the local one, so it
  // belongs before it.
  m_effectiveAccessControls = profile;
}

RCAccessControl CRemoteSupportSession::GetAccessControls() const {
  std::lock_guard lock(m_accessMutex);
  return m_effectiveAccessControls;
}

RCAccessControl CRemoteSupportSession::GetLocalAccessControls() const {
  std::lock_guard lock(m_accessMutex);
  return m_localAccessControls;
}

RCAccessControl CRemoteSupportSession::GetRemoteAccessControls() const {
  std::lock_guard lock(m_accessMutex);
  return m_remoteAccessControls;
}

bool CRemoteSupportSession::AreAccessControlsReceived() const {
  std::lock_guard lock(m_accessMutex);
  // True once the module manager has been given the combined profile, not as soon as the partner's
  // command is read.
  return m_accessControlsReceived;
}

std::vector<std::uint8_t> CRemoteSupportSession::GetPendingRequests() const {
  std::lock_guard lock(m_pendingMutex);
  // A copy as of this moment; the strand may add or remove requests right after it.
  return m_pendingRequests;
}

bool CRemoteSupportSession::IsRequestPending(std::uint8_t type) const {
  std::lock_guard lock(m_pendingMutex);
  return std::find(m_pendingRequests.begin(), m_pendingRequests.end(), type) != m_pendingRequests.end();
}

void CRemoteSupportSession::SendAccessControls(bool expectAnswer) {
  if ((GetNegotiatedFlags() & kFlagVersion2) == 0) {
    oxhelper::LogText(L"CRemoteSupportSession::SendAccessControls: Only supported since RS Version 2", kError);
    return;
  }
  const std::shared_ptr<oxshared::CConnectParam> connectParam = GetConnectParam();
  if (!connectParam) {
    oxhelper::LogText(L"CRemoteSupportSession::SendAccessControls: connect param is null", kError);
    return;
  }
  // The profile sent comes from the connection parameters, not from the one kept by
  // SetLocalAccessControls.
  const RCAccessControl profile = connectParam->GetAccessControl();
  BCommand command(oxhelper::RSCmdSendAccessControls, kClassRemoteSupport, std::shared_ptr<const BCommand>());
  oxclientbase::RSCommandAccessControlHelper::AppendAccessControlToRSCommand(profile, command);
  Log(kInfo, [&] {
    return boost::wformat(L"CRemoteSupportSession::SendAccessControls: Sending RCAccessControls: %1%") %
           oxclientbase::RCAccessControlToString(profile);
  });
  // A tracked command stays on the pending list until its answer comes; without an expected answer
  // it would stay there for good, so it is sent untracked.
  if (expectAnswer) {
    SendRSCommandTracked(command, oxhelper::StreamType_RemoteSupport);
  } else {
    SendRSCommand(command, oxhelper::StreamType_RemoteSupport);
  }
}

bool CRemoteSupportSession::ApplyRemoteAccessControls(const CommandPtr& command) {
  if ((GetNegotiatedFlags() & kFlagVersion2) == 0) {
    oxhelper::LogText(L"CRemoteSupportSession::ApplyRemoteAccessControls: Only supported since RS Version 2", kError);
    return false;
  }
  // A command without a profile type reads as the undefined profile, which denies everything.
  RCAccessControl remote(RCAccessControl::Undefined);
  if (command) oxclientbase::RSCommandAccessControlHelper::ApplyAccessControlFromRSCommand(remote, *command);
  {
    std::lock_guard lock(m_accessMutex);
    m_remoteAccessControls = remote;
    // The partner can narrow what the local profile allows but not widen it. Both profiles change
    // in one locked section, so a reader does not find the new remote profile beside an old
    // effective one.
    m_effectiveAccessControls = RCAccessControl::CombineMostRestrictive(m_localAccessControls, remote);
  }
  const std::shared_ptr<RSModuleManager_Base> manager = GetModuleManager();
  if (!manager) {
    oxhelper::LogText(L"CRemoteSupportSession::Received_SendAccessControls: module manager is not available!", kError);
    // Without a manager there is nobody to put the profile into force, so the session is torn
    // down. The received flag stays false.
    SendSessionTeardown(0);
    return false;
  }
  // Called after the combined profile is stored and with the lock released, so that
  // GetAccessControls, which takes the same mutex, can be called from within it and returns the
  // new profile.
  manager->ApplyAccessControls(m_moduleFactory);
  {
    std::lock_guard lock(m_accessMutex);
    // Set last, so whoever sees true can rely on ApplyAccessControls having returned.
    m_accessControlsReceived = true;
  }
  return true;
}

}  // namespace oxremotesupport
