#pragma once
// The network side's end of the command channel. Every client process (on
// this platform the GUI side) connects to it, proves itself with the channel
// handshake and then exchanges commands with it. The hub:
//  - hands out intra-process connections and, when a listener is registered,
//    listens for local TCP connections on 127.0.0.1;
//  - keeps the table of connected processes in the connectors of its two
//    servers (process type, process id, operating-system session, device ID);
//  - accepts nothing but the authentication command from a connection that is
//    not authenticated yet, and drops a connection that fails it;
//  - routes every received command by its destination mask (parameter 253):
//    the client part (0x3E) to the other processes of the same
//    operating-system session, the network-side part to itself by command
//    class;
//  - sends to processes chosen by mask and session, and keeps commands for
//    processes that are not connected yet (at most kMaxPendingCommandsPerSession
//    per session; what does not fit is dropped and counted in the log);
//  - notices lost processes, tells the remaining ones and ends the sessions
//    that depended on them;
//  - decides whether the network side is online;
//  - executes the control commands addressed to the network side through its
//    services (HubServices), which also give the other network-side parts
//    the GUI's message boxes, status texts and proxy dialog.
//
// Connector events arrive on the I/O service through each connector's strand,
// so the commands of one connection are handled one at a time and in order.
// SendCommand, GetConnectedProcessTypes and the other public operations may be
// called from any thread; the hub calls nothing outside while it holds one of
// its mutexes.

#include <boost/asio/io_context.hpp>
#include <boost/signals2/connection.hpp>
#include <boost/signals2/signal.hpp>

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/commands/BCommand.h"
#include "core/runtime/DeadlineTimer.h"
#include "core/settings/IMachineSettingsServices.h"
#include "ipc/CIntraProcessConnectorServer.h"
#include "ipc/CProcessConnector.h"
#include "ipc/HubCollaborators.h"
#include "ipc/HubServices.h"
#include "ipc/IInterProcessNetwork.h"

namespace oxnetwork {

class MachineSettings;

// How the network side runs; 2: in the application's own process.
using NetworkMode = std::int32_t;
inline constexpr NetworkMode kNetworkModeInProcess = 2;

class CInterProcessNetwork : public oxclientbase::IInterProcessNetwork,
                             public IInterProcessHub,
                             public std::enable_shared_from_this<CInterProcessNetwork> {
 public:
  using EventFuncError = oxhelper::CProcessConnector::EventFuncError;
  using Type97Callback = std::function<void(const CommandPtr& command, const ConnectorPtr& connector)>;

  // The size of one session's queue at which the first warning is logged;
  // each warning doubles it.
  static constexpr std::size_t kInitialQueueWarningThreshold = 128;
  // The most commands kept for one session; further ones are dropped.
  static constexpr std::size_t kMaxPendingCommandsPerSession = 4096;
  // Added to the setting IPC_Port_Service to give the first port tried.
  static constexpr std::uint32_t kIpcPortOffset = 100;
  // The end code of network sessions whose process was lost.
  static constexpr std::int32_t kLostProcessEndCode = 12;
  // The wait after losing a process other than the GUI.
  static constexpr long kLostProcessDelaySeconds = 5;
  // The value the statistics default header is built from.
  static constexpr int kStatisticsDefaultHeaderCode = 83;

  // A hub on the shared I/O service with asio timers.
  static std::shared_ptr<CInterProcessNetwork> Create(std::shared_ptr<MachineSettings> settings);
  // A hub on the given service; timers from the factory (the default factory when empty).
  static std::shared_ptr<CInterProcessNetwork> Create(std::shared_ptr<MachineSettings> settings,
                                                      boost::asio::io_context& service,
                                                      oxhelper::DeadlineTimerFactory timers = {});
  ~CInterProcessNetwork() override;
  CInterProcessNetwork(const CInterProcessNetwork&) = delete;
  CInterProcessNetwork& operator=(const CInterProcessNetwork&) = delete;

  // Replaces the registered collaborators; creates the router-time
  // subscriptions when none exist yet.
  void RegisterCollaborators(HubCollaborators collaborators);

  // Creates the secure-network adapter, opens the TCP listener (when a
  // listener factory is registered), subscribes to Is_Logged_In and wires the
  // configuration handler. Throws boost::system::system_error when a bind
  // fails other than with address-in-use or permission-denied, or when the
  // port search passes 65535 (with the last bind error; address-in-use when
  // the first port already lies past it).
  void Start(NetworkMode mode);
  // Cancels the lost-process timer, closes the listener, stops every
  // intra-process connection and drops the secure-network adapter.
  void Stop();

  // The intra-process server, created on the first call.
  std::shared_ptr<oxhelper::CIntraProcessConnectorServer> GetIntraProcessServer();
  // The event function of every connector of both servers.
  void NewInterProcessDataAvailable(const std::weak_ptr<oxhelper::CProcessConnector>& connector, EventFuncError event);

  void ProcessControlCommand(const CommandPtr& command, const ConnectorPtr& connector);
  void ProcessOXCommand(const CommandPtr& command, const ConnectorPtr& connector);
  // The hub's half of the authentication; false when the connection was
  // refused (reading stops).
  bool Received_IPCAuth(const CommandPtr& command, const ConnectorPtr& connector);
  void Received_Control_InitIPC(const CommandPtr& command, const ConnectorPtr& connector);
  void SendInitIPCResponse(const ConnectorPtr& connector);
  void Received_DisconnectIPC(const CommandPtr& command, const ConnectorPtr& connector);

  // oxclientbase::IInterProcessNetwork
  bool SendCommand(const CommandPtr& command, std::uint32_t processMask, std::int32_t sessionId,
                   bool noQueue) override;
  std::uint32_t GetConnectedProcessTypes(std::int32_t sessionId) override;
  boost::signals2::connection ConnectProcessDisconnected(const ProcessLostSignal::slot_type& slot) override;
  void SetHandler85(std::shared_ptr<oxclientbase::IControlCommandHandler> handler) override;
  void SetHandler69(std::shared_ptr<oxclientbase::IControlCommandHandler> handler) override;
  void SetHandler102(std::shared_ptr<oxclientbase::IControlCommandHandler> handler) override;
  void SetHandler71(std::shared_ptr<oxclientbase::IControlCommandHandler> handler) override;
  void SetHandler99(std::shared_ptr<oxclientbase::IControlCommandHandler> handler) override;

  // IInterProcessHub (the machine settings): sends to the connected processes
  // of the mask and session, keeping nothing for absent ones.
  void SendCommand(const CommandPtr& command, std::uint32_t processMask, std::int32_t sessionId) override;
  void UpdateOnlineState() override;
  // SetWendrakeIDforSession for every session; nothing for ID 0.
  void OwnIdChanged(std::uint32_t id) override;

  // Gives the device ID to the authenticated processes of the session (every
  // session for -1): each gets the setting ClientIdOfSession. Nothing when
  // skip is set.
  void SetWendrakeIDforSession(oxhelper::WendrakeID id, std::int32_t sessionId, bool skip);
  // The terminal server's form; the process type is always 0.
  void SetWendrakeIDforSession(oxhelper::WendrakeID id, std::int32_t sessionId, std::int32_t processType);
  // Sets the disconnect-expected flag of the session's connectors of the type;
  // nothing for session -1.
  void SetDisconnectExpected(std::int32_t sessionId, std::uint32_t processType, bool expected);
  // Keeps, in the session's queued commands of that network session
  // (parameter 252), only the destinations that are connected now.
  void RemovePendingCommands(std::int32_t sessionId, std::uint32_t networkSessionId);
  // The network configuration hub, created on the first call (null without a factory).
  std::shared_ptr<IConfigurationHubNetwork> GetConfigurationHub();
  void SetType97Callback(Type97Callback callback);

  std::uint16_t GetIPCPort() const { return m_ipcPort.load(); }
  std::shared_ptr<ISecureNetworkIPCAdapter> GetSecureNetworkAdapter() const;
  std::shared_ptr<IRouterClockSubscriptions> GetRouterClockSubscriptions() const;
  std::shared_ptr<MachineSettings> GetSettings() const { return m_settings; }
  // The number of commands kept for a session.
  std::size_t GetPendingCommandCount(std::int32_t sessionId) const;
  // The partner texts held for sessions to come: the collaborators' store,
  // else the process's.
  oxhelper::ExpiringTextStore& HeldPartnerTexts() const;

  // ---- services for the network side (HubServices) ------------------------------

  // A message box in the GUI of the operating-system session; dropped (and
  // logged) when no GUI is connected there. Message-box ID 0 is not sent.
  void ShowMessageBox(const std::wstring& message, const std::wstring& title, std::int32_t sessionId,
                      std::int32_t messageBoxId);
  // A status text in the GUI of the session (kept until a GUI connects).
  void SendStatusMessageToGUI(std::int32_t sessionId, std::int32_t kind, const std::wstring& textId,
                              const std::wstring& first, const std::wstring& second);
  void SendStatusInfoToGUI(std::int32_t sessionId, const std::wstring& textId, const std::wstring& first,
                           const std::wstring& second);
  void SendStatusErrorToGUI(std::int32_t sessionId, const std::wstring& textId, const std::wstring& first,
                            const std::wstring& second);
  // Asks the GUI of the active user's session for proxy credentials, through
  // the process-wide hub; the answer comes with the GUI's reply (every dialog
  // waiting then gets the same one), or false at once when no GUI or proxy is
  // there. Fits the transport's proxy-credentials hook.
  static void ShowProxyDialog(const std::wstring& description, HubServices::ProxyAnswer answer);
  void Received_ProviderRegistration(const CommandPtr& request, const ConnectorPtr& connector);
  void Received_ProviderRegistration_SendResponse(const CommandPtr& request, const ConnectorPtr& connector,
                                                  bool handled, const boost::system::error_code& error);
  // Slots run in ascending group order; the first that returns true answers
  // through the reply function it is given.
  boost::signals2::connection ConnectProviderRegistration(
      int group, const HubServices::ProviderRegistrationSignal::slot_type& slot);
  void SetProviderRegistrationFallback(HubServices::ProviderRegistrationFallback fallback);
  // The next request to lock the workstation at a session's end is dropped.
  void SetIgnoreNextAutoLock(bool flag);
  HubServices& GetServices() { return *m_services; }

 private:
  struct PendingCommand {
    oxhelper::BCommand command;
    std::uint32_t missingDestinations = 0;
    std::int32_t processId = 0;
  };
  enum HandlerSlot { Slot85, Slot69, Slot102, Slot71, Slot99, SlotCount };
  friend class HubServices;

  CInterProcessNetwork(std::shared_ptr<MachineSettings> settings, boost::asio::io_context& service,
                       oxhelper::DeadlineTimerFactory timers);

  std::shared_ptr<const HubCollaborators> Collaborators() const;
  oxhelper::CProcessConnector::EventFunction MakeEventFunction();
  // The connectors of the TCP listener followed by those of the intra-process server.
  std::vector<ConnectorPtr> GetProcessTable() const;
  void ReadCommands(const ConnectorPtr& connector);
  void RouteCommand(const CommandPtr& command, const ConnectorPtr& connector, std::uint32_t mask);
  void DispatchByClass(const CommandPtr& command, const ConnectorPtr& connector);
  std::optional<ChannelSession> FindSession(const oxhelper::BCommand& command) const;
  void HandleLostConnection(const ConnectorPtr& connector, EventFuncError event);
  void FailAuthentication(const ConnectorPtr& connector);
  void RemoveFromServer(const ConnectorPtr& connector);
  void SendLostProcessNotice(const ConnectorPtr& connector, std::int32_t reason);
  void StartLostProcessTimer(const ConnectorPtr& connector);
  void OnLostProcessTimer(const ConnectorPtr& connector, const boost::system::error_code& ec);
  void QueueCommand(const oxhelper::BCommand& command, std::int32_t sessionId, std::uint32_t missing,
                    std::int32_t processId);
  void ReleasePendingCommands(const ConnectorPtr& connector);
  void SendAllMachineSettings(const ConnectorPtr& connector);
  void OnLoggedInChanged(bool previous);
  void OpenListener(const HubCollaborators& collaborators);
  void CreateConfigurationIPCHandler(const HubCollaborators& collaborators);
  void SetHandler(HandlerSlot slot, std::shared_ptr<oxclientbase::IControlCommandHandler> handler);
  std::shared_ptr<oxclientbase::IControlCommandHandler> GetHandler(HandlerSlot slot) const;

  const std::shared_ptr<MachineSettings> m_settings;
  boost::asio::io_context& m_service;
  const oxhelper::DeadlineTimerFactory m_timers;

  mutable std::mutex m_collaboratorsMutex;
  std::shared_ptr<const HubCollaborators> m_collaborators;

  // The listener, the intra-process server, the adapter, the configuration
  // handler and the router-time subscriptions.
  mutable std::mutex m_stateMutex;
  std::shared_ptr<IChannelAcceptServer> m_acceptServer;
  std::shared_ptr<oxhelper::CIntraProcessConnectorServer> m_intraServer;
  std::shared_ptr<ISecureNetworkIPCAdapter> m_secureNetworkAdapter;
  std::shared_ptr<IConfigurationIPCCommandHandler> m_configurationHandler;
  std::shared_ptr<IRouterClockSubscriptions> m_routerClockSubscriptions;
  Type97Callback m_type97Callback;
  std::array<std::shared_ptr<oxclientbase::IControlCommandHandler>, SlotCount> m_handlerSlots;

  mutable std::mutex m_pendingMutex;
  std::map<std::int32_t, std::deque<PendingCommand>> m_pendingCommands;
  std::map<std::int32_t, std::uint64_t> m_droppedCommands;
  std::size_t m_queueWarningThreshold = kInitialQueueWarningThreshold;

  std::atomic<bool> m_manualStop{false};
  std::atomic<std::uint16_t> m_ipcPort{0};
  std::atomic<NetworkMode> m_networkMode{0};

  std::mutex m_timerMutex;
  std::unique_ptr<oxhelper::IDeadlineTimer> m_lostProcessTimer;

  std::mutex m_configurationHubMutex;
  std::shared_ptr<IConfigurationHubNetwork> m_configurationHub;

  ProcessLostSignal m_processLost;
  const std::unique_ptr<HubServices> m_services;
  boost::signals2::scoped_connection m_adapterConnection;
  boost::signals2::scoped_connection m_configurationConnection;
  boost::signals2::scoped_connection m_loggedInConnection;
};

// The process-wide hub; null until the network start creates it.
void SetInterProcessNetwork(std::shared_ptr<CInterProcessNetwork> hub);
std::shared_ptr<CInterProcessNetwork> GetInterProcessNetwork();

}  // namespace oxnetwork
