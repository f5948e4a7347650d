/*
 * Runs the client end of the command channel to the service process. Connector events enter
 * EventFunctionInternal, which starts the authentication, reads commands and posts them to one of
 * two strands; ProcessCommand then gives answers to waiting callbacks and routes the rest by
 * class. Outgoing commands pass through SendCommand, which sends at once when the channel is
 * initialised and otherwise mostly queues. A connection goes through PrepareNewConnection,
 * authentication and the init exchange until CompleteInitialisationLocked flushes that queue. The
 * atomic state ties both directions together, while separate mutexes guard the queues, timers,
 * tables and connector.
 */
#include "ipc/InterProcessBase.h"

#include <boost/asio/post.hpp>
#include <boost/format.hpp>

#include <algorithm>
#include <utility>
#include <vector>

#include "core/commands/Command.h"
#include "core/runtime/DeadlineTimer.h"
#include "core/runtime/BasicIOService.h"
#include "core/runtime/CException.h"
#include "core/runtime/Logging.h"
#include "ipc/ControlCommandType.h"
#include "platform/ThreadInfo.h"
#include "platform/UserInfo.h"

namespace oxinterprocessbase {
namespace {

using oxhelper::BCommand;
using oxhelper::CProcessConnector;
namespace EndpointParam = oxhelper::BCommandParam;

// Command classes the endpoint routes.
constexpr std::uint8_t kEndpointClassControl = 1;
constexpr std::uint8_t kEndpointClassSession = 2;
constexpr std::uint8_t kEndpointClassMaster = 3;
constexpr std::uint8_t kEndpointClassStream = 4;
constexpr std::uint8_t kEndpointClassMeeting = 6;
constexpr std::uint8_t kEndpointClassRemoteSupport = 12;
constexpr std::uint8_t kEndpointClassWakeup = 13;
constexpr std::uint8_t kEndpointClass26 = 26;

// Control types processed even while received commands are held back.
constexpr std::uint8_t kEndpointNeverHeldBack[] = {1, 2, 3, 12, 22, 45, 83, 96, 97, 103, 108};
// Control types that go out in state 2, before the channel is initialised.
constexpr std::uint8_t kEndpointSentWhileInitialising[] = {1, 97, 108};
// Stream commands processed on strand B.
constexpr std::uint8_t kEndpointStrandBTypes[] = {41, 42, 43, 44, 45, 50, 54, 73, 74, 84, 85, 86, 87};

// Parameters of the handshake messages.
constexpr std::uint8_t kEndpointInitProcessId = 1;
constexpr std::uint8_t kEndpointInitProcessType = 2;
constexpr std::uint8_t kEndpointInitFlag1 = 3;
constexpr std::uint8_t kEndpointInitFlag2 = 13;
constexpr std::uint8_t kEndpointInitMajor = 9;
constexpr std::uint8_t kEndpointInitMinor = 10;
constexpr std::uint8_t kEndpointInitBuild = 11;
constexpr std::uint8_t kEndpointInitSession = 121;
// The response has its own numbering: the version sits in parameters 8 to 10 here but in 9 to 11
// of the init message, so the two sets must not be mixed.
constexpr std::uint8_t kEndpointResponseLevel = 6;
constexpr std::uint8_t kEndpointResponseType = 1;
constexpr std::uint8_t kEndpointResponseRunning = 3;
constexpr std::uint8_t kEndpointResponseProcessId = 4;
constexpr std::uint8_t kEndpointResponseFlag1 = 5;
constexpr std::uint8_t kEndpointResponseServiceFlag = 7;
constexpr std::uint8_t kEndpointResponseMajor = 8;
constexpr std::uint8_t kEndpointResponseMinor = 9;
constexpr std::uint8_t kEndpointResponseBuild = 10;

// Taking the array by reference lets the compiler deduce N, so the lists above can grow without a
// separate length.
template <std::size_t N>
bool EndpointTypeIn(std::uint8_t type, const std::uint8_t (&types)[N]) {
  return std::find(std::begin(types), std::end(types), type) != std::end(types);
}

// A message is written when its level reaches the threshold: with a threshold of 200, level 100 is
// skipped and level 300 is logged. Callers test this first to avoid building a formatted text for
// nothing.
bool EndpointLogs(int level) { return oxhelper::GetLogLevel() <= level; }

void EndpointLog(int level, const wchar_t* text) {
  if (EndpointLogs(level)) oxhelper::LogText(text, level);
}

// A 32-bit parameter, or the fallback when it is missing or has another size.
std::uint32_t EndpointUIntParam(const BCommand& command, std::uint8_t id, std::uint32_t fallback) {
  const auto [size, value] = command.GetParamUInt(id);
  return size == 4 ? value : fallback;
}

// Both parts are needed, because type numbers are reused between classes: type 45 of the stream
// class is not exempt, type 45 of the control class is.
bool IsNeverHeldBack(const BCommand& command) {
  return command.GetCommandClass() == kEndpointClassControl &&
         EndpointTypeIn(command.GetCommandType(), kEndpointNeverHeldBack);
}

std::mutex g_endpointInstanceMutex;
std::shared_ptr<InterProcessBase> g_endpointInstance;
std::mutex g_endpointShutdownMutex;
std::shared_mutex g_endpointShutdownGuard;
// Read and written while both the shutdown mutex and the exclusive guard are held, so it needs no
// atomic.
bool g_endpointShutdownDone = false;

}  // namespace

// ---- construction and destruction ------------------------------------------------

InterProcessBase::InterProcessBase(std::uint32_t ownType, ClientEndpointCollaborators collaborators)
    : m_collaborators(std::move(collaborators)),
      m_service(m_collaborators.service ? *m_collaborators.service : oxhelper::GetIOService()),
      m_clock(m_collaborators.clock ? m_collaborators.clock : oxhelper::GetSystemUtcClock()),
      m_connectionEvent(false, m_clock),
      m_ownType(ownType),
      m_initialisedEvent(false, m_clock),
      m_control53Event(false, m_clock),
      m_drainedEvent(false, m_clock),
      m_replyRegistry(m_clock),
      m_strandA(boost::asio::make_strand(m_service)),
      m_strandB(boost::asio::make_strand(m_service)),
      m_hubKey(&oxhelper::IPCHandshake::HubKey()),
      m_clientKey(&oxhelper::IPCHandshake::ClientKey()) {
  // The three timers are created here and the slots are emptied by ReleaseTimer. An empty slot
  // therefore means that the endpoint has been stopped.
  const oxhelper::DeadlineTimerFactory timers =
      m_collaborators.timers ? m_collaborators.timers : oxhelper::AsioDeadlineTimerFactory();
  m_initIpcTimer = timers(m_service);
  m_retryTimer = timers(m_service);
  m_startTimer = timers(m_service);
  if (m_collaborators.controlCenter) m_controlCenter = m_collaborators.controlCenter();
  // The connection event is set by the signal and never reset.
  oxhelper::CEvent* event = &m_connectionEvent;
  // The slot captures a bare pointer to a member, so it must not run after the endpoint is gone;
  // the connection is kept in a member for that reason.
  m_connectionEventConnection = m_connectionEventSignal.connect([event]() { event->Set(1, 1); });
}

// A proper stop comes before destruction. What is still alive here is cleaned up all the same, and
// the two log lines point to an owner that skipped the stop.
InterProcessBase::~InterProcessBase() {
  // Waiting callbacks are aborted first, while the endpoint's members are still intact.
  StopReplyRegistry();
  if (KillNetworkConnector()) EndpointLog(400, L"IPC deleted without calling ShutdownIPC");
  bool timerAlive = false;
  {
    // The timers are checked before ReleaseTimers empties the slots; afterwards there would be
    // nothing left to report.
    std::lock_guard lock(m_timerMutex);
    timerAlive = m_initIpcTimer || m_retryTimer || m_startTimer;
  }
  if (timerAlive) EndpointLog(400, L"IPC deleted but thread or timer still alive");
  ReleaseTimers();
}

// ---- the process-wide endpoint and its shutdown --------------------------------------

void InterProcessBase::SetSharedInstance(std::shared_ptr<InterProcessBase> endpoint) {
  {
    std::lock_guard lock(g_endpointInstanceMutex);
    g_endpointInstance.swap(endpoint);
  }
  // A replaced endpoint is released here, outside the mutex.
}

// The returned pointer is a copy that keeps the endpoint alive for the caller, even if
// SetSharedInstance replaces it right afterwards.
std::shared_ptr<InterProcessBase> InterProcessBase::GetSharedInstance() {
  std::lock_guard lock(g_endpointInstanceMutex);
  return g_endpointInstance;
}

// Code that must not overlap a shutdown holds this guard shared. ShutdownIPC takes it exclusively
// and so waits until the shared holders have let go.
std::shared_mutex& InterProcessBase::GetShutdownGuard() { return g_endpointShutdownGuard; }

void ShutdownIPC(int reason) {
  // A second thread that arrives during a shutdown returns at once and does not wait, so a return
  // from here does not prove that the shutdown is complete.
  std::unique_lock shutdownLock(g_endpointShutdownMutex, std::try_to_lock);
  if (!shutdownLock.owns_lock()) return;
  // Taken after the mutex, so at most one thread waits here for the shared holders to leave.
  std::unique_lock guard(g_endpointShutdownGuard);
  if (g_endpointShutdownDone) return;
  if (const std::shared_ptr<InterProcessBase> endpoint = InterProcessBase::GetSharedInstance()) {
    endpoint->Shutdown(reason);
  }
  // Set even when no endpoint existed: an endpoint installed later is not stopped by another call
  // of this function.
  g_endpointShutdownDone = true;
}

// ---- the connector -------------------------------------------------------------------

InterProcessBase::ConnectorPtr InterProcessBase::GetNetworkConnector() const {
  std::lock_guard lock(m_connectorLock);
  return m_NetworkConnector;
}

// The swap leaves the former connector in the parameter, which is then returned. Its last
// reference can thus be dropped by the caller after the lock is released, and no connector
// destructor runs under it.
InterProcessBase::ConnectorPtr InterProcessBase::SwapNetworkConnector(ConnectorPtr connector) {
  std::lock_guard lock(m_connectorLock);
  m_NetworkConnector.swap(connector);
  return connector;
}

void InterProcessBase::SetNetworkConnector(ConnectorPtr connector) {
  // The previous connector is released when the returned pointer goes, after the spin lock.
  SwapNetworkConnector(std::move(connector));
}

// The callback holds a weak pointer, since the endpoint owns the connector and a strong one would
// form a cycle. Events that arrive after the endpoint is gone are ignored. The endpoint must
// already be owned by a shared_ptr, or the weak pointer is empty and all events are lost.
oxhelper::CProcessConnector::EventFunction InterProcessBase::MakeConnectorEventFunction() {
  std::weak_ptr<InterProcessBase> weak = weak_from_this();
  return [weak](const std::weak_ptr<CProcessConnector>& connector, EventFuncError event) {
    if (const std::shared_ptr<InterProcessBase> self = weak.lock()) self->EventFunctionInternal(connector, event);
  };
}

// The connector is detached before it is closed, so an event raised by the closing no longer finds
// it as the current one. The result says whether there was a connector to close.
bool InterProcessBase::KillNetworkConnector() {
  const ConnectorPtr connector = SwapNetworkConnector(nullptr);
  if (!connector) return false;
  EndpointLog(200, L"InterProcessBase::KillNetworkConnector(): m_NetworkConnector is not NULL. EventFuncError_Closed not received");
  connector->CloseConnection(0);
  return true;
}

// The common way out of a failed handshake: detach, close, then let EventConnectFailed decide what
// follows. The hook runs even when the connector was already gone.
void InterProcessBase::AbortInitializingIPC() {
  const ConnectorPtr connector = SwapNetworkConnector(nullptr);
  if (connector) connector->CloseConnection(0);
  EndpointLog(100, L"InterProcessBase::AbortInitializingIPC(): resetting m_NetworkConnector");
  EventConnectFailed();
}

// Resets what belongs to the previous connection. The outgoing queue is left alone, so commands
// that were waiting for a channel go out on the next one.
void InterProcessBase::PrepareNewConnection() {
  // Declared outside the locked block, so the old commands are destroyed after the mutex is
  // released.
  std::deque<std::pair<CommandPtr, std::weak_ptr<CProcessConnector>>> dropped;
  {
    std::lock_guard lock(m_readLoopMutex);
    dropped.swap(m_incomingQueue);
  }
  // EventFunctionInternal starts the authentication from this state, so it has to be set before
  // the new connector reports data.
  m_state.store(State_Connecting);
  m_connectedMask.store(0);
}

// ---- timers ----------------------------------------------------------------------------

std::unique_ptr<oxhelper::IDeadlineTimer>& InterProcessBase::TimerSlot(TimerKind kind) {
  // Callers hold m_timerMutex for as long as they use the returned reference. An unknown kind
  // falls back to the init timer.
  switch (kind) {
    case Timer_Retry:
      return m_retryTimer;
    case Timer_Start:
      return m_startTimer;
    case Timer_InitIpc:
    default:
      return m_initIpcTimer;
  }
}

bool InterProcessBase::ArmTimer(TimerKind kind, const boost::posix_time::time_duration& delay,
                                std::function<void(const boost::system::error_code&)> handler) {
  std::lock_guard lock(m_timerMutex);
  std::unique_ptr<oxhelper::IDeadlineTimer>& timer = TimerSlot(kind);
  // A released timer is not created again, so a handler that tries to rearm after a stop gets
  // false and the retry chain ends.
  if (!timer) return false;
  timer->AsyncWait(delay, std::move(handler));
  return true;
}

bool InterProcessBase::HasTimer(TimerKind kind) const {
  std::lock_guard lock(m_timerMutex);
  switch (kind) {
    case Timer_Retry:
      return m_retryTimer != nullptr;
    case Timer_Start:
      return m_startTimer != nullptr;
    case Timer_InitIpc:
    default:
      return m_initIpcTimer != nullptr;
  }
}

// Moves the timer out of its slot first, so that cancelling and destroying it happen without the
// mutex, and a concurrent ArmTimer finds the slot empty.
void InterProcessBase::ReleaseTimer(TimerKind kind) {
  std::unique_ptr<oxhelper::IDeadlineTimer> timer;
  {
    std::lock_guard lock(m_timerMutex);
    timer = std::move(TimerSlot(kind));
  }
  if (timer) timer->Cancel();
  // The timer is destroyed here, outside the mutex.
}

// Cancels the pending waits but keeps the timers, so they can be armed again for a later
// reconnect. ReleaseTimers is the final variant.
void InterProcessBase::CancelTimers() {
  std::lock_guard lock(m_timerMutex);
  for (auto* timer : {&m_initIpcTimer, &m_retryTimer, &m_startTimer}) {
    if (*timer) (*timer)->Cancel();
  }
}

void InterProcessBase::ReleaseTimers() {
  ReleaseTimer(Timer_InitIpc);
  ReleaseTimer(Timer_Retry);
  ReleaseTimer(Timer_Start);
}

// ---- starting and stopping ------------------------------------------------------------------

bool InterProcessBase::StartCommunication(std::optional<std::uint16_t> port, bool force, bool serviceRunning,
                                          std::shared_ptr<oxhelper::ISettings> settings, int settingsScope) {
  // The hook runs before settings, port and flags are stored, so an override still sees the former
  // values.
  OnBeforeStartCommunication();
  {
    std::lock_guard lock(m_settingsMutex);
    m_settings = settings;
  }
  // Without a port the stored one stays in force.
  if (port) m_ipcPort.store(*port);
  // The flag is only raised here; passing false leaves an earlier true in place.
  if (serviceRunning) m_serviceRunning.store(true);
  // Without the start collaborator no connection can be made, but the settings and the port have
  // been stored by then.
  if (!m_collaborators.localTcpStart) return false;
  return m_collaborators.localTcpStart->StartCommunication(*this, port, force, serviceRunning, settings,
                                                            settingsScope);
}

std::shared_ptr<oxhelper::ISettings> InterProcessBase::GetSettings() const {
  std::lock_guard lock(m_settingsMutex);
  return m_settings;
}

// The channel is stopped first, then the control centre if it still exists, and OnAfterShutdown
// runs when both are done.
void InterProcessBase::Shutdown(int reason) {
  StopCommunication(reason);
  if (const std::shared_ptr<IControlCenterChannel> controlCenter = m_controlCenter.lock()) controlCenter->Shutdown();
  OnAfterShutdown();
}

void InterProcessBase::StopReplyRegistry() {
  {
    // RegisterReplyCallback tests this flag under the same mutex, so a callback either is in the
    // registry before the abort below or is cancelled at once by its caller.
    std::lock_guard lock(m_replyMutex);
    m_replyStopped = true;
  }
  // Callbacks are taken out and aborted outside the registry's lock; once the
  // flag is set nothing new enters, so the registry stops empty.
  oxclientbase::AbortReplyCallbacks(m_replyRegistry);
  m_replyRegistry.Stop();
}

void InterProcessBase::StopCommunication(int reason) {
  StopReplyRegistry();
  // Released before the connector is touched, so a pending retry cannot be rearmed while the
  // channel is going down.
  ReleaseTimers();
  int none = 0;
  // The exchange succeeds only from 0, so the first reason stays: if ReceivedTerminateProcess has
  // stored 4, a later stop with reason 1 leaves it at 4.
  m_disconnectReason.compare_exchange_strong(none, reason);

  const ConnectorPtr connector = GetNetworkConnector();
  if (!connector) return;
  // The service is told about the departure once the channel is initialised. In earlier states the
  // disconnect notice would just land in the outgoing queue, so the connection is closed directly
  // below.
  if (m_state.load() == State_Initialised) {
    oxhelper::Command<oxhelper::Control_DisconnectIPC> disconnect(oxhelper::kControlCommandClass);
    disconnect.AddParamInt(oxhelper::IPCHandshake::kParamReason, m_disconnectReason.load());
    if (const wchar_t* name = reason < 13 ? oxhelper::IPCHandshake::DisconnectReasonName(reason) : nullptr) {
      disconnect.AddParamString(oxhelper::IPCHandshake::kParamReasonName, name);
    }
    disconnect.AddParamUInt(oxhelper::IPCHandshake::kParamLeavingType, m_ownType);
    SendCommand(disconnect, kServiceType);
    if (connector->GetConnectionType() == CProcessConnector::kConnectionTypeTcp) {
      // A stop from a handler of the connector's strand must not wait for itself.
      const std::optional<CProcessConnector::Strand> strand = connector->GetStrand();
      // The close event that ends this wait may need the same strand, so a wait from inside it
      // would block the event until the timeout. Without a strand there is no such conflict.
      if (!strand || !strand->running_in_this_thread()) {
        m_connectionEvent.Wait(boost::posix_time::milliseconds(kStopWaitMilliseconds));
      }
    }
    // The connector stays set; its close event finishes the work.
    return;
  }
  // Set before the close, so a close event raised by it does not find the initialised state and
  // does not start reading again.
  m_state.store(State_Idle);
  connector->CloseConnection(0);
  EndpointLog(100, L"InterProcessBase::StopCommunication(): resetting m_NetworkConnector");
  // The variable holds the old connector until the function ends, which moves its release out of
  // the connector lock.
  ConnectorPtr previous = SwapNetworkConnector(nullptr);
}

// Can run more than once: the swap gives the connector to the first call, and later ones find null
// and merely set the state to idle again.
void InterProcessBase::OnConnectionClosed() {
  const ConnectorPtr connector = SwapNetworkConnector(nullptr);
  if (connector) connector->CloseConnection(0);
  m_state.store(State_Idle);
}

// ---- connector events -------------------------------------------------------------------

void InterProcessBase::EventFunctionInternal(const std::weak_ptr<CProcessConnector>& weakConnector,
                                             EventFuncError event) {
  const ConnectorPtr connector = weakConnector.lock();
  // One copy of the current connector is used for the whole event, so it stays alive even if
  // another thread swaps it out meanwhile.
  ConnectorPtr current = GetNetworkConnector();
  if (connector != current) {
    EndpointLog(200, L"InterProcessBase::EventFunctionInternal(): processConnector no longer valid");
  }
  switch (event) {
    case CProcessConnector::EventFuncError_DataAvailable: {
      const int state = m_state.load();
      if (state == State_Connecting) {
        // Several data events can arrive while connecting. The exchange moves the state on for one
        // of them, and the others fail it and start nothing, so a single challenge is sent.
        int expected = State_Connecting;
        // One start of the authentication per connect.
        if (m_state.compare_exchange_strong(expected, State_Initialising)) StartIPCAuthentication();
      } else if ((state == State_Initialising || state == State_Initialised) && current) {
        DrainConnector(current);
      }
      return;
    }
    case CProcessConnector::EventFuncError_ConnectFailed:
      EventConnectFailed();
      return;
    case CProcessConnector::EventFuncError_ReadFailed:
      EndpointLog(300, L"InterProcessBase::EventFunctionInternal(): IPC-Connection EventReadFailed");
      EventReadFailed();
      break;
    case CProcessConnector::EventFuncError_Closed:
      if (m_state.load() == State_Initialised && current) DrainConnector(current);
      EndpointLog(200, L"InterProcessBase::EventFunctionInternal(): IPC-Connection Closed");
      OnConnectionClosed();
      break;
    case CProcessConnector::EventFuncError_ConnectionBroken:
      // A break before the initialisation counts as a failed attempt and leads to a reconnect,
      // without the connection signal. After it, the break is treated like a read failure.
      if (m_state.load() != State_Initialised) {
        if (m_collaborators.localTcpStart) m_collaborators.localTcpStart->Reconnect(*this);
        return;
      }
      EndpointLog(300, L"InterProcessBase::EventFunctionInternal(): DoRetry: EventReadFailed");
      EventReadFailed();
      break;
    default:
      return;
  }
  // Reached after a read failure, a close or a break of an initialised channel. It sets
  // m_connectionEvent, on which StopCommunication waits; data and connect failures return earlier.
  m_connectionEventSignal();
}

// ---- receiving -----------------------------------------------------------------------------

void InterProcessBase::DrainConnector(const ConnectorPtr& connector) {
  // Holding the mutex while reading gives one reader at a time and keeps the received order when
  // commands go into the queue.
  std::unique_lock lock(m_readLoopMutex);
  std::uint64_t dropped = 0;
  while (connector) {
    // A stop request that could not get the mutex leaves this flag behind. It is applied before
    // the next command is read, so that command is already held back.
    if (m_deferredStop.load()) {
      m_directProcessing = false;
      m_processingEnabled = false;
    }
    CommandPtr command = connector->ReceiveCommand();
    if (!command) break;
    // Commands queued earlier keep their place: nothing overtakes them but
    // the handshake and control types that are never held back.
    const bool direct = m_state.load() == State_Initialised && m_directProcessing && m_incomingQueue.empty() &&
                        !m_drainActive;
    // Decides between queue and strand. A control command of type 97 passes even while others are
    // held back, because holding back the handshake would keep the channel from ever becoming
    // ready.
    if (!direct && !IsNeverHeldBack(*command)) {
      if (m_incomingQueue.size() >= kMaxIncomingQueue) {
        // A full queue drops the newest command and keeps the older ones. The counter runs on over
        // the endpoint's life, so the log shows a total and not the number lost in this call.
        dropped = ++m_incomingDropped;
      } else {
        m_incomingQueue.emplace_back(std::move(command), connector);
      }
      continue;
    }
    // Released during the post, so other threads can reach the queue state without waiting for the
    // posting.
    lock.unlock();
    PostForProcessing(command, connector);
    lock.lock();
  }
  // Checked once more after the loop, for a stop that was requested while the last command was
  // being read.
  if (m_deferredStop.load()) {
    m_directProcessing = false;
    m_processingEnabled = false;
  }
  lock.unlock();
  // Logged after the unlock, so that slow logging does not hold up the queue.
  if (dropped != 0) {
    static const int place = 0;
    oxhelper::LogRateLimited(
        300, &place, boost::wformat(L"InterProcessBase: incoming queue is full, %1% commands dropped") % dropped);
  }
}

void InterProcessBase::PostForProcessing(const CommandPtr& command, const ConnectorPtr& source) {
  // The task keeps the command alive but neither the endpoint nor the connector. If one of them is
  // gone when it runs, the command is dropped.
  std::weak_ptr<InterProcessBase> weak = weak_from_this();
  std::weak_ptr<CProcessConnector> weakSource = source;
  auto task = [weak, command, weakSource]() {
    const std::shared_ptr<InterProcessBase> self = weak.lock();
    const ConnectorPtr from = weakSource.lock();
    if (self && from) self->ProcessCommand(command, from);
  };
  // The listed stream types run in order among themselves on strand B and can overtake, or be
  // overtaken by, commands on strand A. A type that depends on the order of other commands must
  // stay on strand A.
  if (command->GetCommandClass() == kEndpointClassStream &&
      EndpointTypeIn(command->GetCommandType(), kEndpointStrandBTypes)) {
    boost::asio::post(m_strandB, std::move(task));
  } else {
    boost::asio::post(m_strandA, std::move(task));
  }
}

void InterProcessBase::ProcessCommand(const CommandPtr& command, const ConnectorPtr& source) {
  if (!command) return;
  // Read once, so the checks below look at the same connection.
  const ConnectorPtr connector = GetNetworkConnector();
  // Commands that SendCommand delivers locally come without a source and skip this check.
  if (source && source != connector) {
    // Nothing more is processed from a connection that was dropped or replaced.
    if (EndpointLogs(200)) {
      oxhelper::LogFormatted(boost::wformat(L"InterProcessBase::ProcessCommand(): connection no longer current, %1% dropped") %
                                 command->ToString(),
                             200);
    }
    return;
  }
  // Until the proof has been verified, the authentication message is the one thing accepted.
  // Anything else ends the attempt, so no other command is routed before the hub has identified
  // itself.
  if (connector && connector->GetIPCAuthStatus() != CProcessConnector::IPCAuth_Authenticated) {
    if (command->GetCommandClass() == kEndpointClassControl && command->GetCommandType() == oxhelper::Control_IPCAuth) {
      // A TCP connection that answers the handshake shows that the service is running.
      if (connector->GetConnectionType() == CProcessConnector::kConnectionTypeTcp) m_serviceRunning.store(true);
      Received_IPCAuth(command);
      return;
    }
    if (EndpointLogs(300)) {
      oxhelper::LogFormatted(
          boost::wformat(L"InterProcessBase::ProcessCommand expected Control_IPCAuth, received CC=%1% CT=%2%, state=%3%") %
              static_cast<int>(command->GetCommandClass()) % static_cast<int>(command->GetCommandType()) %
              connector->GetIPCAuthStatus(),
          300);
    }
    AbortInitializingIPC();
    return;
  }

  try {
    // A command with a bad header is logged and dropped; the exception must not leave the strand's
    // task, and the connection goes on.
    command->ReadHeaderParam();
  } catch (const oxhelper::CException& e) {
    if (EndpointLogs(300)) oxhelper::LogException(L"InterProcessBase::ProcessCommand " + command->ToString(), e);
    return;
  }

  std::optional<std::uint32_t> answered;
  // An answer names the command it belongs to. Class 3 answers may lack that parameter and carry
  // the original command ID as their own, so the ID is used instead: a class 3 command with ID 57
  // finds the callback registered under 57.
  if (const auto [size, id] = command->GetParamUInt(EndpointParam::AnsweredCommandId); size == 4) {
    answered = id;
  } else if (command->GetCommandClass() == kEndpointClassMaster) {
    if (const auto [idSize, ownId] = command->GetParamUInt(EndpointParam::CommandId); idSize == 4) answered = ownId;
  }
  if (answered) {
    // Taking the entry out of the registry makes the callback run once; a second answer with the
    // same ID finds nothing and is routed like an ordinary command.
    const std::shared_ptr<oxclientbase::CTimedCallbackBase> entry =
        m_replyRegistry.Remove(oxclientbase::CBCommandCallback::kReplyKind, static_cast<std::int32_t>(*answered));
    if (const auto callback = std::dynamic_pointer_cast<oxclientbase::CBCommandCallback>(entry)) {
      callback->Call(*command);
      // An answer that a callback has taken ends here by default. The sender must set this flag to
      // have it routed to the class handler as well.
      const auto [size, routeToo] = command->GetParamBool(EndpointParam::DispatchConsumedAnswer);
      if (size == 0 || !routeToo) return;
    }
  }
  RouteByClass(command);
}

void InterProcessBase::RouteByClass(const CommandPtr& command) {
  switch (command->GetCommandClass()) {
    case kEndpointClassControl:
      ProcessControlCommand(command);
      break;
    case kEndpointClassSession:
      ProcessSessionCommand(command);
      break;
    case kEndpointClassMaster:
      ProcessClass3Command(command);
      break;
    // Classes 4 and 12 share one handler, which has to look at the class itself if it needs to
    // tell them apart.
    case kEndpointClassStream:
    case kEndpointClassRemoteSupport:
      ProcessStreamCommand(command);
      break;
    case kEndpointClassMeeting:
      ProcessClass6Command(command);
      break;
    case kEndpointClassWakeup:
      ProcessWakeupCommand(command);
      break;
    case kEndpointClass26:
      ProcessClass26Command(command);
      break;
    default:
      break;
  }
}

// ---- held-back commands ------------------------------------------------------------------

void InterProcessBase::StartQueuedCommandProcessing(bool enable) {
  if (!enable) {
    // Switching off does not wait for the mutex, which a reader may be holding at this moment. If
    // it is busy, the request is left in m_deferredStop and the reader applies it.
    std::unique_lock lock(m_readLoopMutex, std::try_to_lock);
    if (lock.owns_lock()) {
      m_directProcessing = false;
      m_processingEnabled = false;
    } else {
      m_deferredStop.store(true);
    }
    return;
  }
  {
    std::lock_guard lock(m_readLoopMutex);
    // Direct processing is not switched on yet. ProcessHeldBackCommands does that once the queue
    // is empty, or new commands would overtake the held ones.
    m_processingEnabled = true;
    m_deferredStop.store(false);
  }
  // Runs on the connector's strand, so the drain does not overlap the handlers that run on that
  // strand.
  PostDrainTask(true);
}

void InterProcessBase::PostDrainTask(bool onConnectorStrand) {
  // The task holds a weak pointer, so a posted drain does not keep a released endpoint alive.
  std::weak_ptr<InterProcessBase> weak = weak_from_this();
  auto task = [weak]() {
    if (const std::shared_ptr<InterProcessBase> self = weak.lock()) self->ProcessHeldBackCommands();
  };
  if (onConnectorStrand) {
    const ConnectorPtr connector = GetNetworkConnector();
    const std::optional<CProcessConnector::Strand> strand =
        connector ? connector->GetStrand() : std::optional<CProcessConnector::Strand>();
    if (strand) {
      boost::asio::post(*strand, std::move(task));
      return;
    }
    // Without a strand the drain runs on the service, where nothing orders it against the
    // connector's handlers; hence the high log level.
    EndpointLog(400, L"Unsafe processing of queued commands.");
  }
  boost::asio::post(m_service, std::move(task));
}

void InterProcessBase::ProcessHeldBackCommands() {
  std::size_t count = 0;
  {
    std::lock_guard lock(m_readLoopMutex);
    // One drain at a time; the running one takes what arrives meanwhile.
    if (m_drainActive) return;
    // While this is set, DrainConnector queues even when the queue looks empty. With A and B
    // queued, a command C that arrives while B is running still waits its turn and is processed
    // after B.
    m_drainActive = true;
    count = m_incomingQueue.size();
  }
  if (count != 0 && EndpointLogs(70)) {
    oxhelper::LogFormatted(boost::wformat(L"InterProcessBase: Processing %1% commands") % count, 70);
  }
  // Takes one command per lock and processes it unlocked, so the handler may send, receive or
  // change the processing mode without a deadlock on this mutex.
  for (;;) {
    std::pair<CommandPtr, std::weak_ptr<CProcessConnector>> next;
    {
      std::lock_guard lock(m_readLoopMutex);
      // The empty check, the end of the drain and the switch to direct processing share one lock.
      // Otherwise a command could be queued in between, with no drain left to fetch it.
      if (m_incomingQueue.empty()) {
        m_drainActive = false;
        m_directProcessing = m_processingEnabled && !m_deferredStop.load();
        break;
      }
      next = std::move(m_incomingQueue.front());
      m_incomingQueue.pop_front();
    }
    // Commands whose connector has been destroyed are skipped; ProcessCommand also drops those
    // whose connector has been replaced.
    if (const ConnectorPtr source = next.second.lock()) ProcessCommand(next.first, source);
  }
  // Also set when the queue was empty from the start, so a waiter does not hang when there was
  // nothing to do.
  m_drainedEvent.Set(1, 1);
}

std::size_t InterProcessBase::GetIncomingQueueSize() const {
  std::lock_guard lock(m_readLoopMutex);
  return m_incomingQueue.size();
}

std::size_t InterProcessBase::GetOutgoingQueueSize() const {
  std::lock_guard lock(m_outgoingMutex);
  return m_outgoingQueue.size();
}

// ---- sending -----------------------------------------------------------------------------

void InterProcessBase::RegisterReplyCallback(std::uint32_t commandId, ReplyCallback callback, std::uint32_t mask,
                                             std::uint32_t timeoutSeconds) {
  auto record = std::make_shared<oxclientbase::CBCommandCallback>(std::move(callback), mask);
  {
    // The flag is tested and the record entered under one lock, so no callback can slip in after
    // StopReplyRegistry has emptied the registry.
    std::lock_guard lock(m_replyMutex);
    if (!m_replyStopped) {
      oxclientbase::CBCommandCallback::Register(m_replyRegistry, commandId, record, timeoutSeconds);
      return;
    }
  }
  // The registry has stopped: aborted at once, outside every lock.
  record->OnCancelled();
}

std::uint32_t InterProcessBase::SendCommand(oxhelper::BCommand& command, std::uint32_t processMask,
                                            ReplyCallback callback, std::uint32_t timeoutSeconds,
                                            bool onlyIfConnected) {
  // One connected type of the mask is enough. With none connected, the callback gets an empty
  // command and the aborted result before this call returns, and 0 stands for no ID.
  if (onlyIfConnected && (processMask & m_connectedMask.load()) == 0) {
    if (callback) callback(BCommand(), oxclientbase::CBCommandCallback::Result_Aborted);
    return 0;
  }
  // An ID already in the command is kept, so an object that is sent again reuses its ID; a fresh
  // object gets a new one.
  std::uint32_t id = EndpointUIntParam(command, EndpointParam::CommandId, 0);
  if (id == 0) {
    id = oxhelper::NextCommandId();
    command.AddParamUInt(EndpointParam::CommandId, id);
  }
  command.AddParamUInt(EndpointParam::SenderProcessType, m_ownType);
  // Registered before anything is sent, because the answer can arrive on another thread before
  // Send returns.
  if (callback) RegisterReplyCallback(id, std::move(callback), processMask, timeoutSeconds);

  // The own type is served in this process, on the calling thread. With own type 2, a mask of 6 is
  // handled here and then goes on with mask 4, while a mask of 2 ends here.
  if (processMask & m_ownType) {
    // Works on a copy, so what the local handler does to the command does not change what the
    // other processes receive.
    ProcessCommand(std::make_shared<BCommand>(command));
    processMask &= ~m_ownType;
    if (processMask == 0) return id;
  }

  // Writes the header that the receiver's ReadHeaderParam expects. It comes after the local
  // delivery, so the local copy does not contain it.
  command.WriteHeaderParam();
  // Added after the own bit was removed, so the receiver does not send the command back to this
  // process.
  command.AddParamUInt(EndpointParam::ProcessTypeMask, processMask);
  ConnectorPtr connector = GetNetworkConnector();
  // State 3 is entered only after the outgoing queue went out, so a command
  // sent now cannot overtake one that waited there.
  if (connector && m_state.load() == State_Initialised) {
    connector->Send(command);
    return id;
  }
  // The handshake needs these types while everything else is still waiting; queued, they would
  // wait for the state that they are meant to bring about.
  if (connector && m_state.load() == State_Initialising && command.GetCommandClass() == kEndpointClassControl &&
      EndpointTypeIn(command.GetCommandType(), kEndpointSentWhileInitialising)) {
    connector->Send(command);
    return id;
  }
  // From here on the channel was not ready at the first look, but it may have become so since.
  std::uint64_t dropped = 0;
  {
    std::lock_guard lock(m_outgoingMutex);
    // Checked again under the queue's mutex, which CompleteInitialisationLocked holds while it
    // flushes and changes the state. Without this, a command could be queued just after the flush
    // and stay there until the next connect.
    connector = GetNetworkConnector();
    if (connector && m_state.load() == State_Initialised) {
      connector->Send(command);
    } else if (m_outgoingQueue.size() >= kMaxOutgoingQueue) {
      // The newest command is the one lost when the queue is full. Its ID is returned all the
      // same, so an ID does not prove that the command was sent.
      dropped = ++m_outgoingDropped;
    } else {
      // The queue keeps a copy, so the caller may change or destroy its command afterwards.
      m_outgoingQueue.push_back(command);
    }
  }
  if (dropped != 0) {
    static const int place = 0;
    oxhelper::LogRateLimited(
        300, &place, boost::wformat(L"InterProcessBase::SendCommand(): outgoing queue is full, %1% commands dropped") % dropped);
  }
  return id;
}

// ---- the handshake -----------------------------------------------------------------------------

void InterProcessBase::StartIPCAuthentication() {
  const ConnectorPtr connector = GetNetworkConnector();
  if (!connector) {
    EndpointLog(400, L"InterProcessBase::StartIPCAuthentication(): networkConnector no longer available!");
    AbortInitializingIPC();
    return;
  }
  m_state.store(State_Initialising);
  // Set before the challenge goes out, because Received_IPCAuth rejects an answer in any other
  // status.
  connector->SetIPCAuthStatus(CProcessConnector::IPCAuth_ChallengeSent);
  const oxhelper::CByteArrayWrapper challenge = oxhelper::IPCHandshake::NewChallenge();
  // The challenge itself is not kept. The connector's hash has absorbed it, and Received_IPCAuth
  // later adds the hub key to get the expected proof.
  connector->GetAuthHash().Update(challenge.GetBuffer().get(), static_cast<std::size_t>(challenge.GetSize()));
  oxhelper::Command<oxhelper::Control_IPCAuth> auth(oxhelper::kControlCommandClass);
  auth.AddParam(oxhelper::IPCHandshake::kParamChallenge, challenge);
  connector->Send(auth);
  // The timer bounds the wait for an answer. A connection inside the same process goes without it.
  if (connector->GetConnectionType() != CProcessConnector::kConnectionTypeIntraProcess &&
      m_collaborators.localTcpStart) {
    m_collaborators.localTcpStart->ArmInitIpcTimer(*this);
  }
}

void InterProcessBase::Received_IPCAuth(const CommandPtr& command) {
  using oxhelper::IPCHandshake;
  const ConnectorPtr connector = GetNetworkConnector();
  // A missing connector gives -1, so it takes the same path as a message that comes at the wrong
  // step.
  const std::int32_t status = connector ? connector->GetIPCAuthStatus() : -1;
  if (status != CProcessConnector::IPCAuth_ChallengeSent) {
    if (EndpointLogs(300)) {
      oxhelper::LogFormatted(boost::wformat(L"InterProcessBase::Received_IPCAuth() invalid state %1%") % status, 300);
    }
    AbortInitializingIPC();
    return;
  }
  // Equals MD5 over this side's challenge followed by the hub key, the same sum that the hub had
  // to form to prove itself.
  const oxhelper::CByteArrayWrapper expected = connector->GetAuthHash().DigestWith(m_hubKey->data(), m_hubKey->size());
  const oxhelper::ByteArrayTuple proof = command->GetParam(IPCHandshake::kParamProof);
  // The length is tested first: a missing or shortened proof fails before any bytes are compared.
  if (proof.first != IPCHandshake::kProofLength || !(expected == proof)) {
    EndpointLog(300, L"InterProcessBase::Received_IPCAuth() invalid response");
    AbortInitializingIPC();
    return;
  }
  const oxhelper::ByteArrayTuple hubChallenge = command->GetParam(IPCHandshake::kParamChallenge);
  oxhelper::Command<oxhelper::Control_IPCAuth> answer(oxhelper::kControlCommandClass);
  // Now the roles are swapped: the hub's challenge is hashed with the client key. This happens
  // after the hub's proof has been accepted, so a hub that failed gets no answer.
  answer.AddParam(IPCHandshake::kParamProof, IPCHandshake::Proof(hubChallenge.second.get(), hubChallenge.first, *m_clientKey));
  connector->Send(answer);
  connector->SetIPCAuthStatus(CProcessConnector::IPCAuth_Authenticated);

  oxhelper::Command<oxhelper::Control_InitIPC> init(oxhelper::kControlCommandClass);
  FillInitIpcCommand(init);
  // Addresses the service and the other known types. Leaving out the own type keeps SendCommand
  // from delivering the message back to this process.
  SendCommand(init, kServiceType | (oxhelper::ProcessType::AllKnown & ~m_ownType & ~kServiceType));
}

void InterProcessBase::FillInitIpcCommand(oxhelper::BCommand& command) {
  // ReceivedInitIpc reads the parameters by these numbers, so both functions have to change
  // together.
  command.AddParamInt(kEndpointInitProcessId, oxplatform::CurrentProcessId());
  command.AddParamUInt(kEndpointInitProcessType, m_ownType);
  command.AddParamBool(kEndpointInitFlag1, false);
  command.AddParamBool(kEndpointInitFlag2, false);
  command.AddParamString(kEndpointInitMajor, oxhelper::IPCHandshake::kMajorVersion);
  command.AddParamString(kEndpointInitMinor, oxhelper::IPCHandshake::kMinorVersion);
  command.AddParamString(kEndpointInitBuild, oxhelper::IPCHandshake::kBuild);
  command.AddParamUInt(kEndpointInitSession, static_cast<std::uint32_t>(oxplatform::GetUserId()));
}

void InterProcessBase::ReceivedInitIpc(const CommandPtr& command) {
  const std::uint32_t senderType = EndpointUIntParam(*command, kEndpointInitProcessType, 0);
  // Bits are added and not replaced, since the processes announce themselves one after the other.
  // With 1 connected, a message from type 4 gives 5.
  m_connectedMask.fetch_or(senderType);
  if (EndpointLogs(100)) {
    oxhelper::LogFormatted(boost::wformat(L"Received Control_InitIPC processtype=%1%") % senderType, 100);
  }
  const std::int32_t processId = command->GetParamInt(kEndpointInitProcessId).second;
  {
    std::lock_guard lock(m_processTableMutex);
    // The table has one entry per process type, so a restarted process overwrites the entry of its
    // predecessor.
    m_processTable[senderType] = ChannelProcessEntry{processId, command->GetParamBool(kEndpointInitFlag1).second,
                                                     command->GetParamBool(kEndpointInitFlag2).second};
  }
  // The connector leads to the service, so it takes its identity from the service's message and
  // not from those of other processes passed on over it.
  if (senderType == kServiceType) {
    if (const ConnectorPtr connector = GetNetworkConnector()) {
      connector->SetProcessID(processId);
      connector->SetProcessType(senderType);
    } else {
      EndpointLog(400, L"InterProcessBase::ReceivedInitIpc(): networkConnector is no longer valid!");
    }
  }
  if (senderType == oxhelper::ProcessType::Session) OnSessionProcessConnected();

  oxhelper::Command<oxhelper::Control_InitIPC_Response> response(oxhelper::kControlCommandClass);
  response.AddParamInt(kEndpointResponseLevel, oxhelper::IPCHandshake::kProtocolLevel);
  response.AddParamUInt(kEndpointResponseType, m_ownType);
  response.AddParamInt(kEndpointResponseProcessId, oxplatform::CurrentProcessId());
  response.AddParamBool(kEndpointResponseFlag1, false);
  response.AddParamString(kEndpointResponseMajor, oxhelper::IPCHandshake::kMajorVersion);
  response.AddParamString(kEndpointResponseMinor, oxhelper::IPCHandshake::kMinorVersion);
  response.AddParamString(kEndpointResponseBuild, oxhelper::IPCHandshake::kBuild);
  // Derived classes add their parameters last, just before the response is sent.
  FillInitIpcResponse(response);
  SendCommand(response, senderType);
  // Raised after the response was handed to SendCommand, so a slot that sends to the new process
  // does so after the response.
  m_processInitialisedSignal(senderType);
}

void InterProcessBase::ReceivedInitIpcResponse(const CommandPtr& command) {
  const std::uint32_t senderType = EndpointUIntParam(*command, kEndpointResponseType, 0);
  const std::int32_t processId = command->GetParamInt(kEndpointResponseProcessId).second;
  const ConnectorPtr connector = GetNetworkConnector();
  {
    // Keeps the masks and the table in step while responses from several processes come in. It is
    // released before the hooks run, so a hook may call back into the endpoint.
    std::lock_guard initLock(m_initMutex);
    if (!connector && EndpointLogs(400)) {
      oxhelper::LogFormatted(
          boost::wformat(L"InterProcessBase::ReceivedInitIpcResponse(): networkConnector is no longer available! state: %1%") %
              m_state.load(),
          400);
    }
    m_connectedMask.fetch_or(senderType);
    {
      std::lock_guard lock(m_processTableMutex);
      m_processTable[senderType] = ChannelProcessEntry{processId, command->GetParamBool(kEndpointResponseFlag1).second,
                                                       command->GetParamBool(kEndpointInitFlag2).second};
    }
    if (EndpointLogs(100)) {
      oxhelper::LogFormatted(boost::wformat(L"Received Control_InitIPC_Response processtype=%1%") % senderType, 100);
    }
    // The service's list of running processes sets the goal for the initialisation. A response
    // without a 32-bit value leaves the mask as it was.
    if (const auto [size, running] = command->GetParamInt(kEndpointResponseRunning); size == 4) {
      m_runningMask.store(static_cast<std::uint32_t>(running));
      if (EndpointLogs(100)) {
        oxhelper::LogFormatted(boost::wformat(L"Received Control_InitIPC_Response runningProcesses=%1%") % running, 100);
      }
    }
    if (senderType == kServiceType && connector) {
      connector->SetProcessID(processId);
      connector->SetProcessType(senderType);
    }
  }
  // The hooks run outside the init mutex.
  if (senderType == kServiceType) {
    OnServiceInitialized();
    OnServiceInitFlag(command->GetParamBool(kEndpointResponseServiceFlag).second);
  }
  if (senderType == oxhelper::ProcessType::Session) OnSessionProcessConnected();

  // The hooks ran without the init mutex, so the completion test looks at the masks and the state
  // afresh.
  bool initialised = false;
  {
    std::lock_guard initLock(m_initMutex);
    initialised = CompleteInitialisationLocked(connector);
  }
  if (initialised) AfterInitialisation();
}

bool InterProcessBase::CompleteInitialisationLocked(const ConnectorPtr& connector) {
  const std::uint32_t running = m_runningMask.load();
  // A mask of 0 means that the running processes are not known yet. Otherwise the masks must match
  // exactly: with 7 running and own type 2, a connected mask of 1 gives 3 and the wait goes on;
  // once 4 has answered, 2 | 5 gives 7.
  if (running == 0 || running != (m_ownType | m_connectedMask.load())) return false;
  // Initialisation completes once per connect.
  if (m_state.load() != State_Initialising) return false;
  if (EndpointLogs(100)) {
    oxhelper::LogFormatted(boost::wformat(L"Control_InitIPC_Response: all processes %1% completely initialized") % running,
                           100);
  }
  m_retrying.store(false);
  // The timers are stopped but kept, since the next loss of the connection needs them again.
  CancelTimers();
  // Held through the flush and the state change, so no sender can queue a command between the two.
  std::lock_guard lock(m_outgoingMutex);
  if (connector) {
    if (!m_outgoingQueue.empty() && EndpointLogs(70)) {
      oxhelper::LogFormatted(boost::wformat(L"InterProcess: Sending %1% queued command(s).") % m_outgoingQueue.size(), 70);
    }
    for (const BCommand& queued : m_outgoingQueue) connector->Send(queued);
    m_outgoingQueue.clear();
  }
  // Entered only now, under the queue's mutex: a sender that sees state 3
  // sends after everything that was queued.
  m_state.store(State_Initialised);
  return true;
}

// Runs without the init and queue mutexes, so slots and hooks may send. The order matters: the
// connected signal comes first, then the hook and the notice to the service, and the waiting start
// is released at the end.
void InterProcessBase::AfterInitialisation() {
  m_connectedSignal();
  bool drain = false;
  {
    std::lock_guard lock(m_readLoopMutex);
    drain = m_directProcessing;
  }
  // Commands held back during the handshake are processed now if direct processing is on. If it is
  // off, they wait for StartQueuedCommandProcessing.
  if (drain) PostDrainTask(false);
  OnIpcInitialized();
  oxhelper::Command<oxhelper::Control_IPC_Connected> connected(oxhelper::kControlCommandClass);
  SendCommand(connected, kServiceType);
  // The waiting start is released last: once it returns, the handshake has
  // sent all it sends, and what the caller sends next follows the notice.
  m_initialisedEvent.Set(1, 1);
}

// ---- control commands ----------------------------------------------------------------------

void InterProcessBase::ProcessControlCommand(const CommandPtr& command) {
  switch (command->GetCommandType()) {
    case oxhelper::Control_InitIPC:
      ReceivedInitIpc(command);
      return;
    case oxhelper::Control_InitIPC_Response:
      EndpointLog(300, L"InterProcessBase::ProcessControlCommand(): InitIPC_Response must be handled by child classes");
      return;
    case oxhelper::Control_TerminateProcess:
      ReceivedTerminateProcess(command);
      return;
    case oxhelper::Control_DisconnectIPC:
      ReceivedDisconnectIpc(command);
      return;
    case oxhelper::Control_HubQuery:
      // A missing or false parameter 1 leaves the event alone, so a waiter goes on waiting.
      if (command->GetParamBool(1).second) m_control53Event.Set(1, 1);
      return;
    case oxhelper::Control_ControlCenter:
      if (const std::shared_ptr<IControlCenterChannel> controlCenter = m_controlCenter.lock()) {
        controlCenter->HandleIpcCommand(command);
      }
      return;
    case oxhelper::Control_RouterTime:
      Receive_RouterTime(command);
      return;
    case oxhelper::Control_Configuration:
      // GetConfigurationHub may create the hub here, on the first response that arrives.
      if (const std::shared_ptr<IInterProcessConfigurationHub> hub = GetConfigurationHub()) hub->HandleIPCResponse(command);
      return;
    default:
      if (EndpointLogs(300)) {
        oxhelper::LogFormatted(boost::wformat(L"InterProcessBase::ProcessControlCommand Command %1% not handled") %
                                   static_cast<int>(command->GetCommandType()),
                               300);
      }
      return;
  }
}

void InterProcessBase::ReceivedTerminateProcess(const CommandPtr&) {
  {
    // The flag and the reason are set before TerminateProcess is called, so whatever it triggers
    // already sees the endpoint as terminating. The hook itself runs outside the mutex.
    std::lock_guard lock(m_terminateMutex);
    m_terminate = true;
    EndpointLog(100, L"Received Control_TerminateProcess");
    int none = 0;
    m_disconnectReason.compare_exchange_strong(none, oxhelper::DisconnectReason_TerminatedByNetwork);
  }
  TerminateProcess();
}

bool InterProcessBase::IsTerminating() const {
  std::lock_guard lock(m_terminateMutex);
  return m_terminate;
}

void InterProcessBase::ReceivedDisconnectIpc(const CommandPtr& command) {
  const std::uint32_t leaving = EndpointUIntParam(*command, oxhelper::IPCHandshake::kParamLeavingType, 0);
  if (EndpointLogs(100)) {
    oxhelper::LogFormatted(boost::wformat(L"Received Control_DisconnectIPC processtype=%1%") % leaving, 100);
  }
  // Clears the leaving bits: 7 without 4 leaves 3. Senders that ask for connected targets stop
  // addressing that process from here on.
  m_connectedMask.fetch_and(~leaving);
  // Callers that wait for an answer from the departed process are aborted now and do not have to
  // run into their timeout.
  if (leaving != 0) {
    if (const std::shared_ptr<oxclientbase::CTimedCallback> registry = oxclientbase::GetProcessTimedCallback()) {
      oxclientbase::AbortReplyCallbacksForProcessTypes(*registry, leaving);
    }
  }
  std::lock_guard lock(m_processTableMutex);
  const auto entry = m_processTable.find(leaving);
  // The entry stays in the table with process ID 0, which IsIpcInitialized reads as not connected.
  if (entry != m_processTable.end()) entry->second.processId = 0;
}

void InterProcessBase::Receive_RouterTime(const CommandPtr& command) {
  std::shared_ptr<IIpcRouterClock> clock;
  {
    std::lock_guard lock(m_routerClockMutex);
    // Copied under the mutex and called after it, so the clock lives through the call and may use
    // the endpoint itself.
    clock = m_routerClock.lock();
  }
  if (!clock) {
    EndpointLog(200, L"InterProcessBase::Receive_RouterTime() No clock.");
    return;
  }
  clock->ReceviedRouterTime(command);
}

// ---- services over the channel -----------------------------------------------------------------

std::shared_ptr<IInterProcessConfigurationHub> InterProcessBase::GetConfigurationHub() {
  {
    std::lock_guard lock(m_configurationHubMutex);
    // Returns the existing hub, or null when there is no factory.
    if (m_configurationHub || !m_collaborators.configurationHubFactory) return m_configurationHub;
  }
  // The factory runs without the mutex, so it may call back into the endpoint. The price is that
  // two callers can each build a hub; the second check below keeps one of them.
  std::shared_ptr<IInterProcessConfigurationHub> created = m_collaborators.configurationHubFactory();
  if (!created) return nullptr;
  std::shared_ptr<IInterProcessConfigurationHub> hub;
  bool installed = false;
  {
    std::lock_guard lock(m_configurationHubMutex);
    if (!m_configurationHub) {
      m_configurationHub = created;
      installed = true;
    }
    hub = m_configurationHub;
  }
  if (installed) {
    // The slot holds the hub weakly, so the signal does not extend its life. Only the caller that
    // installed the hub connects it, which gives one call per connect.
    std::weak_ptr<IInterProcessConfigurationHub> weakHub = hub;
    boost::signals2::scoped_connection connection = m_connectedSignal.connect([weakHub]() {
      if (const auto live = weakHub.lock()) live->HandleIPCConnect();
    });
    std::lock_guard lock(m_configurationHubMutex);
    // The lock is destroyed before the swapped-out connection, so the old connection is cut after
    // the mutex is released.
    m_configurationHubConnection.swap(connection);
  }
  // A hub made meanwhile by another caller won; `created` is released here.
  return hub;
}

// The endpoint keeps just a weak pointer to the clock, so the callers own it. When the last of
// them lets go, the next call builds a new one.
std::shared_ptr<IIpcRouterClock> InterProcessBase::SubscribeToRouterClock() {
  {
    std::lock_guard lock(m_routerClockMutex);
    if (std::shared_ptr<IIpcRouterClock> existing = m_routerClock.lock()) return existing;
  }
  if (!m_collaborators.routerClockFactory) return nullptr;
  std::weak_ptr<InterProcessBase> weak = weak_from_this();
  // Both functions given to the clock hold the endpoint weakly: after its end, sending does
  // nothing and the ready check gives false.
  RouterClockSendFunction send = [weak](oxhelper::BCommand& command) {
    if (const auto self = weak.lock()) self->SendCommand(command, kServiceType);
  };
  RouterClockReadyFunction ready = [weak]() {
    const auto self = weak.lock();
    return self && self->GetState() == State_Initialised;
  };
  std::shared_ptr<IIpcRouterClock> created = m_collaborators.routerClockFactory(std::move(send), std::move(ready));
  if (!created) return nullptr;
  std::shared_ptr<IIpcRouterClock> clock;
  {
    std::lock_guard lock(m_routerClockMutex);
    // Another caller may have stored a clock while the factory was running, so the pointer is
    // checked again before it is set.
    clock = m_routerClock.lock();
    if (!clock) {
      m_routerClock = created;
      clock = created;
    }
  }
  if (clock != created) return clock;  // another caller's clock won
  // Subscribes for the present connection; the slot below repeats it after every later connect,
  // since a new connection starts without the subscription.
  clock->Subscribe();
  std::weak_ptr<IIpcRouterClock> weakClock = clock;
  boost::signals2::scoped_connection connection = m_connectedSignal.connect([weakClock, weak]() {
    const auto live = weakClock.lock();
    if (live && !weak.expired()) live->Subscribe();
  });
  {
    std::lock_guard lock(m_routerClockMutex);
    m_routerClockConnection.swap(connection);
  }
  // A replaced connection ends here, outside the mutex.
  return clock;
}

boost::signals2::connection InterProcessBase::ConnectConnected(const ConnectedSignal::slot_type& slot) {
  return m_connectedSignal.connect(slot);
}

boost::signals2::connection InterProcessBase::ConnectProcessInitialised(const ProcessInitialisedSignal::slot_type& slot) {
  return m_processInitialisedSignal.connect(slot);
}

// ---- masks, tables and dispatchers ---------------------------------------------------------------------

std::uint32_t InterProcessBase::GetBroadcastProcessMask(int kind) const {
  // Kind 1 gives the types that are connected now; any other kind gives all known types except
  // this one, connected or not. The service is left out of both.
  if (kind == 1) return m_connectedMask.load() & ~kServiceType;
  return oxhelper::ProcessType::AllKnown & ~kServiceType & ~m_ownType;
}

bool InterProcessBase::IsIpcInitialized() const {
  std::lock_guard lock(m_processTableMutex);
  const auto entry = m_processTable.find(kServiceType);
  // Three conditions must hold: the service has announced itself, its process ID has not been
  // cleared by a disconnect, and its first flag was true.
  return entry != m_processTable.end() && entry->second.processId != 0 && entry->second.flag1;
}

std::optional<ChannelProcessEntry> InterProcessBase::GetProcessEntry(std::uint32_t processType) const {
  std::lock_guard lock(m_processTableMutex);
  const auto entry = m_processTable.find(processType);
  // Tells a type that has never announced itself from one that has left: the latter still has an
  // entry, with process ID 0.
  if (entry == m_processTable.end()) return std::nullopt;
  return entry->second;
}

void InterProcessBase::RegisterCommandClassDispatcher(std::uint8_t commandClass,
                                                      std::shared_ptr<IpcCommandDispatcher> dispatcher) {
  std::lock_guard lock(m_classTableMutex);
  // Replaces a dispatcher already entered for the class. The former one is left in the parameter
  // and released after the lock.
  m_classTable[commandClass].swap(dispatcher);
}

// Handlers go into the dispatcher registered for their class, so RegisterCommandClassDispatcher
// must come first; without a dispatcher the handler is silently not registered.
void InterProcessBase::RegisterHandlerForCommandClass(std::uint8_t commandClass,
                                                      const std::set<std::uint8_t>& commandTypes,
                                                      const IpcCommandHandlerHandle& handle) {
  std::shared_ptr<IpcCommandDispatcher> dispatcher;
  {
    std::lock_guard lock(m_classTableMutex);
    const auto entry = m_classTable.find(commandClass);
    if (entry != m_classTable.end()) dispatcher = entry->second;
  }
  if (dispatcher) dispatcher->RegisterHandler(commandTypes, handle);
}

// The dispatcher is copied under the mutex and called outside it, so a handler may register
// others. False means that the class has no dispatcher or that the dispatcher itself returned
// false.
bool InterProcessBase::DispatchToCommandClassHandler(const CommandPtr& command) {
  std::shared_ptr<IpcCommandDispatcher> dispatcher;
  {
    std::lock_guard lock(m_classTableMutex);
    const auto entry = m_classTable.find(command->GetCommandClass());
    if (entry != m_classTable.end()) dispatcher = entry->second;
  }
  return dispatcher && dispatcher->DispatchCommandInternal(command);
}

}  // namespace oxinterprocessbase
