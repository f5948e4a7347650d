#pragma once
// The client end of the command channel: the object through which a client
// process (on this platform the GUI side) talks to the network side's hub and,
// through the hub, to the other client processes of its session.
//
// It owns the one connection to the hub (m_NetworkConnector), runs the client
// half of the channel handshake, sends commands addressed by process-type
// masks, matches answers to timed reply callbacks, holds outgoing commands
// until the channel is initialised and incoming commands until the
// application allows processing, and routes every received command by its
// command class to a virtual operation or to the dispatcher of that class.
//
// States: 0 idle, 1 connecting, 2 authenticating and initialising, 3
// initialised. A command sent before state 3 waits in the outgoing queue and
// leaves, in order, before anything sent after the channel became initialised.
//
// Threads: connector events and their drains run on the connector's strand;
// received commands are processed on strand A (stream commands of the listed
// types on strand B) of the endpoint's I/O service; SendCommand runs on the
// caller's thread; reply time-outs fire on the "TimedCallback" thread. No
// handler, hook, signal or callback is called while the endpoint holds one of
// its locks, except that connector sends of queued commands happen under the
// outgoing-queue mutex (that is what keeps them in order).
//
// Subclasses supply GetSecureNetwork, EventConnectFailed, EventReadFailed,
// TerminateProcess and GetSubclassCode, register their command-class
// dispatchers while they are constructed, and pass control type 2 to
// ReceivedInitIpcResponse.

#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/signals2/connection.hpp>
#include <boost/signals2/signal.hpp>

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <thread>
#include <utility>

#include "core/commands/BCommand.h"
#include "core/runtime/CEvent.h"
#include "core/runtime/CTimedCallback.h"
#include "ipc/CBCommandCallback.h"
#include "ipc/CProcessConnector.h"
#include "ipc/ClientEndpointCollaborators.h"
#include "ipc/IPCHandshake.h"
#include "ipc/IpcCommandDispatcher.h"
#include "ipc/IpcCommandHandlerBase.h"

namespace oxhelper {
class IDeadlineTimer;
class ISettings;
}  // namespace oxhelper

namespace oxinterprocessbase {

class LocalTcpStart;

// What a peer reported about itself in its handshake message.
struct ChannelProcessEntry {
  std::int32_t processId = 0;
  bool flag1 = false;
  bool flag2 = false;
};

class InterProcessBase : public IIpcCommandEndpoint, public std::enable_shared_from_this<InterProcessBase> {
 public:
  using CommandPtr = std::shared_ptr<oxhelper::BCommand>;
  using ConnectorPtr = std::shared_ptr<oxhelper::CProcessConnector>;
  using EventFuncError = oxhelper::CProcessConnector::EventFuncError;
  using ReplyCallback = oxclientbase::CBCommandCallback::Function;
  using Strand = boost::asio::strand<boost::asio::io_context::executor_type>;
  using ConnectedSignal = boost::signals2::signal<void()>;
  using ProcessInitialisedSignal = boost::signals2::signal<void(unsigned int processType)>;

  enum State : int {
    State_Idle = 0,
    State_Connecting = 1,
    State_Initialising = 2,
    State_Initialised = 3,
  };
  enum TimerKind : int { Timer_InitIpc = 0, Timer_Retry = 1, Timer_Start = 2 };

  // The network side; it answers for the hub.
  static constexpr std::uint32_t kServiceType = 1;
  static constexpr int kInitialInitIpcTimeoutSeconds = 4;
  // The most commands the incoming queue holds (they arrive from outside)
  // and the most the outgoing queue holds; further ones are dropped and
  // counted in the log.
  static constexpr std::size_t kMaxIncomingQueue = 8192;
  static constexpr std::size_t kMaxOutgoingQueue = 8192;
  // How long a stop over local TCP waits for the connection to close.
  static constexpr long kStopWaitMilliseconds = 500;

  ~InterProcessBase() override;
  InterProcessBase(const InterProcessBase&) = delete;
  InterProcessBase& operator=(const InterProcessBase&) = delete;

  // ---- the virtual operations, in slot order --------------------------------

  // 2: the blocking start over local TCP; false without a local-TCP start.
  virtual bool StartCommunication(std::optional<std::uint16_t> port, bool force, bool serviceRunning,
                                  std::shared_ptr<oxhelper::ISettings> settings, int settingsScope);
  // 3: sends the command to the process types of the mask (Algorithm 3).
  // Returns the command id, 0 when refused. An empty callback awaits no
  // answer; a time-out of 0 never times out. With onlyIfConnected and no
  // connected type in the mask the callback gets result 2 at once.
  virtual std::uint32_t SendCommand(oxhelper::BCommand& command, std::uint32_t processMask,
                                    ReplyCallback callback = {}, std::uint32_t timeoutSeconds = 0,
                                    bool onlyIfConnected = false);
  // 4
  virtual std::uint8_t GetSpareFlag() const { return 0; }
  // 5: at the start of StartCommunication.
  virtual void OnBeforeStartCommunication() {}
  // 6
  virtual std::shared_ptr<ISecureNetworkChannel> GetSecureNetwork() = 0;
  // 7: hands the registration to the dispatcher of the class; nothing when
  // the class has none.
  void RegisterHandlerForCommandClass(std::uint8_t commandClass, const std::set<std::uint8_t>& commandTypes,
                                      const IpcCommandHandlerHandle& handle) override;
  // 8: parameter 7 of the service's Control_InitIPC_Response.
  virtual void OnServiceInitFlag(bool flag) {}
  // 9: StopCommunication, then the control centre's shutdown, then OnAfterShutdown.
  virtual void Shutdown(int reason);
  // 10: Algorithm 6.
  virtual void StopCommunication(int reason);
  // 11
  virtual void OnAfterShutdown() {}
  // 12: command class 1.
  virtual void ProcessControlCommand(const CommandPtr& command);
  // 13 to 19: command classes 6, 3, 26, 2, 4 and 12, and 13.
  virtual void ProcessClass6Command(const CommandPtr& command) {}
  virtual void ProcessClass3Command(const CommandPtr& command) {}
  virtual void ProcessClass26Command(const CommandPtr& command) {}
  virtual void ProcessSessionCommand(const CommandPtr& command) {}
  virtual void ProcessStreamCommand(const CommandPtr& command) {}
  virtual void SpareHook() {}
  virtual void ProcessWakeupCommand(const CommandPtr& command) {}
  // 20: closes and drops the connector; state 0.
  virtual void OnConnectionClosed();
  // 21 to 24
  virtual void EventConnectFailed() = 0;
  virtual void EventReadFailed() = 0;
  virtual void TerminateProcess() = 0;
  virtual int GetSubclassCode() const = 0;
  // 25: the base part of Control_InitIPC.
  virtual void FillInitIpcCommand(oxhelper::BCommand& command);
  // 26: after the service's Control_InitIPC_Response.
  virtual void OnServiceInitialized() {}
  // 27: a per-session process (type 4) sent its handshake message.
  virtual void OnSessionProcessConnected() {}
  // 28: another client process's Control_InitIPC.
  virtual void ReceivedInitIpc(const CommandPtr& command);
  // 29: a Control_InitIPC_Response, from the hub or another client process.
  virtual void ReceivedInitIpcResponse(const CommandPtr& command);
  // 30: may add fields to an outgoing client Control_InitIPC_Response.
  virtual void FillInitIpcResponse(oxhelper::BCommand& command) {}
  // 31, 32
  virtual void ReceivedDisconnectIpc(const CommandPtr& command);
  virtual void ReceivedTerminateProcess(const CommandPtr& command);
  // 33: the channel became initialised.
  virtual void OnIpcInitialized() {}

  // ---- further operations ----------------------------------------------------

  // Kind 1: the connected types without the service; any other kind: every
  // known type without the service and the own type.
  std::uint32_t GetBroadcastProcessMask(int kind) const;
  // The dispatcher of the command's class decides; false without one.
  bool DispatchToCommandClassHandler(const CommandPtr& command);
  // Algorithm 7: true releases the commands held back so far and processes
  // later ones at once; false holds received commands back again.
  void StartQueuedCommandProcessing(bool enable);
  // The service reported a process id and its first flag.
  bool IsIpcInitialized() const;
  // The process's configuration hub, created on first use (empty without a factory).
  std::shared_ptr<IInterProcessConfigurationHub> GetConfigurationHub();
  // The process's router clock, created when none is alive (empty without a factory).
  std::shared_ptr<IIpcRouterClock> SubscribeToRouterClock();
  // The event function of every connector the endpoint or a subclass creates.
  void EventFunctionInternal(const std::weak_ptr<oxhelper::CProcessConnector>& connector, EventFuncError event);
  // Closes and drops the connector, then EventConnectFailed.
  void AbortInitializingIPC();
  // Closes and drops a connector that is still set; false when there is none.
  bool KillNetworkConnector();
  // Algorithm 2b to 2d for one command: the authentication gate, the reply
  // callbacks, the routing by class. `source` is the connector the command
  // was read from (empty for a command the process sent to itself); a command
  // whose connector is no longer the current one is dropped.
  void ProcessCommand(const CommandPtr& command, const ConnectorPtr& source = nullptr);
  // The client half of the handshake.
  void StartIPCAuthentication();
  void Received_IPCAuth(const CommandPtr& command);

  // ---- state -------------------------------------------------------------------

  std::uint32_t GetOwnType() const { return m_ownType; }
  int GetState() const { return m_state.load(); }
  std::uint32_t GetConnectedMask() const { return m_connectedMask.load(); }
  std::uint32_t GetRunningMask() const { return m_runningMask.load(); }
  int GetDisconnectReason() const { return m_disconnectReason.load(); }
  bool IsTerminating() const;
  bool IsServiceRunning() const { return m_serviceRunning.load(); }
  bool IsRetrying() const { return m_retrying.load(); }
  int GetInitIpcTimeout() const { return m_initIpcTimeout.load(); }
  // A copy of the current connector.
  ConnectorPtr GetNetworkConnector() const;
  std::optional<ChannelProcessEntry> GetProcessEntry(std::uint32_t processType) const;
  std::size_t GetIncomingQueueSize() const;
  std::size_t GetOutgoingQueueSize() const;
  std::shared_ptr<oxhelper::ISettings> GetSettings() const;
  std::uint16_t GetIPCPort() const { return m_ipcPort.load(); }

  oxhelper::CEvent& GetInitialisedEvent() { return m_initialisedEvent; }
  oxhelper::CEvent& GetConnectionEvent() { return m_connectionEvent; }
  oxhelper::CEvent& GetControl53Event() { return m_control53Event; }
  oxhelper::CEvent& GetDrainedEvent() { return m_drainedEvent; }
  boost::signals2::connection ConnectConnected(const ConnectedSignal::slot_type& slot);
  boost::signals2::connection ConnectProcessInitialised(const ProcessInitialisedSignal::slot_type& slot);

  // Arms one of the three timers (the local-TCP start's); false when it has been released.
  bool ArmTimer(TimerKind kind, const boost::posix_time::time_duration& delay,
                std::function<void(const boost::system::error_code&)> handler);
  bool HasTimer(TimerKind kind) const;

  // ---- the process-wide endpoint ---------------------------------------------

  // The endpoint that senders anywhere in the process use; empty removes it.
  static void SetSharedInstance(std::shared_ptr<InterProcessBase> endpoint);
  static std::shared_ptr<InterProcessBase> GetSharedInstance();
  // Timer handlers take it shared and without waiting; ShutdownIPC holds it exclusively.
  static std::shared_mutex& GetShutdownGuard();

 protected:
  // ownType: this process's type (2 for the GUI side).
  explicit InterProcessBase(std::uint32_t ownType, ClientEndpointCollaborators collaborators = {});

  const ClientEndpointCollaborators& GetCollaborators() const { return m_collaborators; }
  boost::asio::io_context& GetService() { return m_service; }
  // Filled by the subclass while it is constructed.
  void RegisterCommandClassDispatcher(std::uint8_t commandClass, std::shared_ptr<IpcCommandDispatcher> dispatcher);
  // The start of every (re)connect: empties the incoming queue, state 1,
  // connected mask 0.
  void PrepareNewConnection();
  void SetState(int state) { m_state.store(state); }
  // Cancels and destroys one timer.
  void ReleaseTimer(TimerKind kind);
  // Replaces the connector (under the spin lock); the previous one is released outside it.
  void SetNetworkConnector(ConnectorPtr connector);
  // The event function bound to a weak pointer to this endpoint.
  oxhelper::CProcessConnector::EventFunction MakeConnectorEventFunction();

 private:
  // The start over local TCP works on the endpoint's connection, timers and state.
  friend class LocalTcpStart;

  // A spin lock held only to copy or swap m_NetworkConnector.
  class ConnectorSpinLock {
   public:
    void lock() {
      while (m_flag.test_and_set(std::memory_order_acquire)) std::this_thread::yield();
    }
    void unlock() { m_flag.clear(std::memory_order_release); }

   private:
    std::atomic_flag m_flag = ATOMIC_FLAG_INIT;
  };

  ConnectorPtr SwapNetworkConnector(ConnectorPtr connector);
  // Algorithm 2a.
  void DrainConnector(const ConnectorPtr& connector);
  void PostForProcessing(const CommandPtr& command, const ConnectorPtr& source);
  // Algorithm 7's drain task.
  void ProcessHeldBackCommands();
  void PostDrainTask(bool onConnectorStrand);
  void RouteByClass(const CommandPtr& command);
  // Algorithm 5, the part under the init mutex; true when the channel became initialised.
  bool CompleteInitialisationLocked(const ConnectorPtr& connector);
  void AfterInitialisation();
  void RegisterReplyCallback(std::uint32_t commandId, ReplyCallback callback, std::uint32_t mask,
                             std::uint32_t timeoutSeconds);
  void StopReplyRegistry();
  void CancelTimers();
  void ReleaseTimers();
  void Receive_RouterTime(const CommandPtr& command);
  std::unique_ptr<oxhelper::IDeadlineTimer>& TimerSlot(TimerKind kind);

  const ClientEndpointCollaborators m_collaborators;
  boost::asio::io_context& m_service;
  const std::shared_ptr<oxhelper::IUtcClock> m_clock;

  ConnectedSignal m_connectedSignal;
  ProcessInitialisedSignal m_processInitialisedSignal;
  boost::signals2::signal<void()> m_connectionEventSignal;
  oxhelper::CEvent m_connectionEvent;

  mutable std::mutex m_timerMutex;
  std::unique_ptr<oxhelper::IDeadlineTimer> m_initIpcTimer;
  std::unique_ptr<oxhelper::IDeadlineTimer> m_retryTimer;
  std::unique_ptr<oxhelper::IDeadlineTimer> m_startTimer;

  std::mutex m_initMutex;

  mutable ConnectorSpinLock m_connectorLock;
  ConnectorPtr m_NetworkConnector;

  const std::uint32_t m_ownType;
  std::atomic<std::uint32_t> m_connectedMask{0};
  std::atomic<std::uint32_t> m_runningMask{0};
  std::atomic<std::uint16_t> m_ipcPort{0};
  std::atomic<bool> m_serviceRunning{false};
  oxhelper::CEvent m_initialisedEvent;
  std::atomic<int> m_state{State_Idle};

  // The outgoing queue; state 3 is entered under this mutex once it is empty.
  mutable std::mutex m_outgoingMutex;
  std::deque<oxhelper::BCommand> m_outgoingQueue;
  std::uint64_t m_outgoingDropped = 0;

  mutable std::mutex m_processTableMutex;
  std::map<std::uint32_t, ChannelProcessEntry> m_processTable;

  // Guarded by the read-loop mutex: the incoming queue, the direct-processing
  // flag, the application's wish and whether a drain task is running.
  mutable std::mutex m_readLoopMutex;
  std::deque<std::pair<CommandPtr, std::weak_ptr<oxhelper::CProcessConnector>>> m_incomingQueue;
  std::uint64_t m_incomingDropped = 0;
  bool m_directProcessing = false;
  bool m_processingEnabled = false;
  bool m_drainActive = false;
  // Set when a stop could not take the read-loop mutex; consumed by the next enabling.
  std::atomic<bool> m_deferredStop{false};

  std::atomic<int> m_disconnectReason{0};
  oxhelper::CEvent m_control53Event;
  oxhelper::CEvent m_drainedEvent;
  std::atomic<int> m_retryCount{0};
  std::atomic<bool> m_retrying{false};
  std::atomic<int> m_initIpcTimeout{kInitialInitIpcTimeoutSeconds};

  mutable std::mutex m_terminateMutex;
  bool m_terminate = false;

  // Reply callbacks: after the registry stopped, new ones are aborted by the
  // endpoint itself, so that no callback runs under the registry's lock.
  std::mutex m_replyMutex;
  bool m_replyStopped = false;
  oxclientbase::CTimedCallback m_replyRegistry;

  mutable std::mutex m_settingsMutex;
  std::shared_ptr<oxhelper::ISettings> m_settings;

  std::weak_ptr<IControlCenterChannel> m_controlCenter;
  Strand m_strandA;
  Strand m_strandB;
  const oxhelper::IPCHandshake::Key* m_hubKey;
  const oxhelper::IPCHandshake::Key* m_clientKey;

  std::mutex m_routerClockMutex;
  std::weak_ptr<IIpcRouterClock> m_routerClock;
  boost::signals2::scoped_connection m_routerClockConnection;

  std::mutex m_configurationHubMutex;
  std::shared_ptr<IInterProcessConfigurationHub> m_configurationHub;
  boost::signals2::scoped_connection m_configurationHubConnection;

  mutable std::mutex m_classTableMutex;
  std::map<std::uint8_t, std::shared_ptr<IpcCommandDispatcher>> m_classTable;

  boost::signals2::scoped_connection m_connectionEventConnection;
};

// Stops the process-wide endpoint once: a second call, or one from another
// thread while the first runs, returns at once. The application's
// termination calls it with reason 1 ("UserEnd").
void ShutdownIPC(int reason);

}  // namespace oxinterprocessbase
