/*
 * Connects the processes of the product through one hub: it reads commands from their connectors,
 * authenticates each connection, handles commands meant for the network side and forwards the
 * others within the sender's session. Events enter at NewInterProcessDataAvailable, ReadCommands
 * drains the connector, and RouteCommand splits forwarding from the dispatch by class. Commands
 * for process types not yet connected wait in a queue per session until the process reports itself
 * connected. Collaborators should be registered before Start, which asks their factories once.
 * Several mutexes guard separate parts of the state; handlers and connectors are called on copies
 * taken under them, with the locks released.
 */
#include "ipc/CInterProcessNetwork.h"

#include <boost/asio/error.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/format.hpp>
#include <boost/system/system_error.hpp>

#include <algorithm>
#include <cassert>
#include <utility>

#include "core/bandwidth/SendManagerStatistics.h"
#include "core/runtime/BasicIOService.h"
#include "core/runtime/CException.h"
#include "core/runtime/Logging.h"
#include "core/settings/ClientSettingsKeys.h"
#include "core/settings/MachineSettings.h"
#include "core/settings/StorageInterface.h"
#include "ipc/ControlCommandType.h"
#include "ipc/ExpiringTextStore.h"
#include "ipc/IPCHandler.h"
#include "ipc/IPCHandshake.h"
#include "platform/ThreadInfo.h"

namespace oxnetwork {
namespace {

namespace CK = oxclientbase::ClientSettingsKeys;
namespace MK = MachineSettingsKeys;
namespace PT = oxhelper::ProcessType;
using oxhelper::BCommand;
using oxhelper::CProcessConnector;

// Command classes the hub dispatches.
constexpr std::uint8_t kClassControl = 1;
constexpr std::uint8_t kClassSession = 2;
constexpr std::uint8_t kClassMaster = 3;
constexpr std::uint8_t kClassStream = 4;
constexpr std::uint8_t kClassMeeting = 6;
constexpr std::uint8_t kClassMeetingAuthentication = 8;
constexpr std::uint8_t kClassRemoteSupport = 12;
// Treated exactly like class 3: both are handed to the master command sender.
constexpr std::uint8_t kClassMasterWakeup = 13;

// Session commands the hub handles itself.
constexpr std::uint8_t kSessionCreateOutgoing = 2;
constexpr std::uint8_t kSessionAutoLockWorkstation = 27;
// A stream command of this type is accepted from any operating-system session.
constexpr std::uint8_t kStreamTypeAnySession = 255;

// Control types of the secure network relayed over the channel.
constexpr std::uint8_t kSecureNetworkSend = 75;
constexpr std::uint8_t kSecureNetworkRegister = 78;
constexpr std::uint8_t kSecureNetworkUnregister = 79;
constexpr std::uint8_t kSecureNetworkAcknowledge = 81;
// Control types of the handler slots and of the callback.
constexpr std::uint8_t kSlotType69 = 69;
// Several control types can share one slot: 85, 87, 89 and 91 all reach the handler of Slot85,
// just as 102, 115 and 117 reach that of Slot102.
constexpr std::uint8_t kSlotType85[] = {85, 87, 89, 91};
constexpr std::uint8_t kSlotType99 = 99;
constexpr std::uint8_t kSlotType102[] = {102, 115, 117};
constexpr std::uint8_t kCallbackType97 = 97;

// Parameters of Control_InitIPC.
constexpr std::uint8_t kInitProcessId = 1;
constexpr std::uint8_t kInitProcessType = 2;
constexpr std::uint8_t kInitVersion = 4;
constexpr std::uint8_t kInitProductCode = 5;
constexpr std::uint8_t kInitLanguage = 6;
constexpr std::uint8_t kInitHideOnlineState = 7;
constexpr std::uint8_t kInitApiLevel = 8;
constexpr std::uint8_t kInitMajor = 9;
constexpr std::uint8_t kInitMinor = 10;
constexpr std::uint8_t kInitBuild = 11;
constexpr std::uint8_t kInitCapabilities1 = 14;
constexpr std::uint8_t kInitCapabilities2 = 15;
constexpr std::uint8_t kInitSession = 121;

// Parameters of a setting value (control type 3).
constexpr std::uint8_t kSettingName = 1;
constexpr std::uint8_t kSettingValue = 2;
constexpr std::uint8_t kSettingValueDescriptor = 5;

constexpr int kOfflineState = 2;
// The kinds of status texts.
constexpr std::int32_t kStatusKindInformation = 0;
constexpr std::int32_t kStatusKindError = 2;

bool IsOneOf(std::uint8_t type, std::initializer_list<std::uint8_t> types) {
  return std::find(types.begin(), types.end(), type) != types.end();
}

// The array length is deduced, so a type added to one of the slot arrays needs no change here.
template <std::size_t N>
bool IsOneOf(std::uint8_t type, const std::uint8_t (&types)[N]) {
  return std::find(std::begin(types), std::end(types), type) != std::end(types);
}

// The command has no parameters and no command id yet. CInterProcessNetwork::SendCommand adds an
// id; sending directly through a connector skips that step.
std::shared_ptr<BCommand> MakeControlCommand(std::uint8_t type) {
  return std::make_shared<BCommand>(type, oxhelper::kControlCommandClass, std::shared_ptr<const BCommand>());
}

// A received 32-bit parameter, or the fallback when it is missing or has another size.
std::uint32_t UIntParam(const BCommand& command, std::uint8_t id, std::uint32_t fallback) {
  const auto [size, value] = command.GetParamUInt(id);
  return size == 4 ? value : fallback;
}

// A log level of 100 lets level 300 through, one of 300 holds back level 70. Callers test this
// first, so that no text is formatted in vain.
bool Logs(int level) { return oxhelper::GetLogLevel() <= level; }

// A connector as the machine settings send to it.
class ConnectorSettingsPeer final : public IMachineSettingsPeer {
 public:
  // The strong reference keeps the connector alive for as long as the settings hold the peer, even
  // after its server has dropped it.
  explicit ConnectorSettingsPeer(ConnectorPtr connector) : m_connector(std::move(connector)) {}
  // Asked anew on each call, because HandleLostConnection sets the status back when the connection
  // ends.
  bool IsAuthenticated() const override {
    return m_connector->GetIPCAuthStatus() == CProcessConnector::IPCAuth_Authenticated;
  }
  void SendCommand(const std::shared_ptr<BCommand>& command) override {
    if (command) m_connector->Send(*command);
  }

 private:
  ConnectorPtr m_connector;
};

// Only these two errors suggest that another port may work; OpenListener passes any other error on
// to its caller.
bool MovesToNextPort(const boost::system::error_code& ec) {
  return ec == boost::system::errc::address_in_use || ec == boost::system::errc::permission_denied;
}

std::mutex g_hubMutex;
std::shared_ptr<CInterProcessNetwork> g_hub;

}  // namespace

// ---- construction ------------------------------------------------------------

std::shared_ptr<CInterProcessNetwork> CInterProcessNetwork::Create(std::shared_ptr<MachineSettings> settings) {
  return Create(std::move(settings), oxhelper::GetIOService());
}

std::shared_ptr<CInterProcessNetwork> CInterProcessNetwork::Create(std::shared_ptr<MachineSettings> settings,
                                                                   boost::asio::io_context& service,
                                                                   oxhelper::DeadlineTimerFactory timers) {
  // StartLostProcessTimer calls m_timers without a test, so an empty factory is replaced here.
  if (!timers) timers = oxhelper::GetDefaultDeadlineTimerFactory();
  return std::shared_ptr<CInterProcessNetwork>(
      new CInterProcessNetwork(std::move(settings), service, std::move(timers)));
}

// The collaborators start as an empty set rather than null, so methods may dereference the
// snapshot before any registration. Nothing is started here: the callbacks need weak_from_this,
// which works only once a shared_ptr owns the hub.
CInterProcessNetwork::CInterProcessNetwork(std::shared_ptr<MachineSettings> settings, boost::asio::io_context& service,
                                           oxhelper::DeadlineTimerFactory timers)
    : m_settings(std::move(settings)),
      m_service(service),
      m_timers(std::move(timers)),
      m_collaborators(std::make_shared<const HubCollaborators>()),
      m_services(std::make_unique<HubServices>(*this)) {}

CInterProcessNetwork::~CInterProcessNetwork() = default;

// Replaces the whole set at once; a method that has already taken the earlier snapshot finishes
// with it. The router clock subscriptions are the exception: once stored, they survive later
// registrations.
void CInterProcessNetwork::RegisterCollaborators(HubCollaborators collaborators) {
  auto shared = std::make_shared<const HubCollaborators>(std::move(collaborators));
  std::shared_ptr<IRouterClockSubscriptions> subscriptions;
  bool haveSubscriptions = false;
  {
    std::lock_guard lock(m_stateMutex);
    haveSubscriptions = m_routerClockSubscriptions != nullptr;
  }
  if (!haveSubscriptions && shared->routerClockSubscriptionsFactory) {
    // The factory runs with no lock held, so the test is repeated below. Two concurrent
    // registrations may both build an object, and the first one stored stays.
    subscriptions = shared->routerClockSubscriptionsFactory();
  }
  {
    std::lock_guard lock(m_stateMutex);
    if (!m_routerClockSubscriptions) m_routerClockSubscriptions = std::move(subscriptions);
  }
  std::lock_guard lock(m_collaboratorsMutex);
  // After the swap the local pointer holds the previous set. The lock is declared later and so is
  // released first, which lets the old collaborators be destroyed outside the mutex.
  m_collaborators.swap(shared);
}

// The returned pointer is a snapshot: it stays valid and keeps its content even if another set is
// registered meanwhile.
std::shared_ptr<const HubCollaborators> CInterProcessNetwork::Collaborators() const {
  std::lock_guard lock(m_collaboratorsMutex);
  return m_collaborators;
}

// The snapshot ends with this call and the returned reference owns nothing, so a store supplied by
// the collaborators must outlive its use by the caller.
oxhelper::ExpiringTextStore& CInterProcessNetwork::HeldPartnerTexts() const {
  const std::shared_ptr<const HubCollaborators> collaborators = Collaborators();
  if (collaborators && collaborators->heldPartnerTexts) return *collaborators->heldPartnerTexts;
  return oxhelper::ExpiringTextStore::GetInstance();
}

// Holds the hub weakly, so servers and connectors that keep this function do not keep the hub
// alive, and events arriving after its end are dropped.
oxhelper::CProcessConnector::EventFunction CInterProcessNetwork::MakeEventFunction() {
  std::weak_ptr<CInterProcessNetwork> weak = weak_from_this();
  return [weak](const std::weak_ptr<CProcessConnector>& connector, EventFuncError event) {
    if (const std::shared_ptr<CInterProcessNetwork> hub = weak.lock()) hub->NewInterProcessDataAvailable(connector, event);
  };
}

// ---- start and stop ------------------------------------------------------------

void CInterProcessNetwork::Start(NetworkMode mode) {
  // Stored before the listener opens, because a connection lost soon afterwards already reads the
  // mode in HandleLostConnection.
  m_networkMode.store(mode);
  const std::shared_ptr<const HubCollaborators> collaborators = Collaborators();

  if (collaborators->secureNetworkAdapterFactory) {
    std::shared_ptr<ISecureNetworkIPCAdapter> adapter = collaborators->secureNetworkAdapterFactory(weak_from_this());
    if (adapter) {
      std::weak_ptr<ISecureNetworkIPCAdapter> weakAdapter = adapter;
      // The signal holds the adapter weakly, so that it does not keep the adapter alive once Stop
      // has released it.
      m_adapterConnection = m_processLost.connect([weakAdapter](const ConnectorPtr& connector) {
        if (const auto live = weakAdapter.lock()) live->ProcessLost(connector);
      });
    }
    std::lock_guard lock(m_stateMutex);
    m_secureNetworkAdapter = std::move(adapter);
  }

  // The adapter is in place by now, so the first secure network commands that come in through the
  // listener find it.
  OpenListener(*collaborators);

  if (m_settings) {
    std::weak_ptr<CInterProcessNetwork> weak = weak_from_this();
    // The slot is given the previous value only; OnLoggedInChanged reads the new one from the
    // settings itself.
    m_loggedInConnection = m_settings->ConnectBoolChanged(
        CK::Is_Logged_In,
        [weak](const std::wstring&, bool previous) {
          if (const auto hub = weak.lock()) hub->OnLoggedInChanged(previous);
        },
        0);
  }

  CreateConfigurationIPCHandler(*collaborators);
}

// Tries ports upwards from the configured one plus kIpcPortOffset, on the loopback address only,
// and publishes the one that opened in m_ipcPort. If the first port is in use and the next is
// free, the result is the first plus one. Without a server factory there is no listener, and
// m_ipcPort is left untouched.
void CInterProcessNetwork::OpenListener(const HubCollaborators& collaborators) {
  if (!collaborators.acceptServerFactory) return;
  const std::uint16_t setting =
      m_settings ? m_settings->GetIPCPortService(std::shared_ptr<oxhelper::StorageInterface>())
                 : oxclientbase::ClientSettings::kDefaultIPCPortService;
  // Computed in 32 bits: the search never wraps to a low or ephemeral port.
  std::uint32_t port = static_cast<std::uint32_t>(setting) + kIpcPortOffset;
  // Serves as the error to throw when the start port is already above 0xFFFF, so that no attempt
  // has supplied one.
  boost::system::error_code lastError = make_error_code(boost::asio::error::address_in_use);
  const oxhelper::CProcessConnector::EventFunction eventFunction = MakeEventFunction();
  std::shared_ptr<IChannelAcceptServer> server;
  for (;; ++port) {
    // When 65535 has failed too, the port stands at 65536 and the last error is thrown, which
    // makes Start fail as a whole.
    if (port > 0xFFFF) throw boost::system::system_error(lastError, "CInterProcessNetwork::Start");
    try {
      server = collaborators.acceptServerFactory(static_cast<std::uint16_t>(port), eventFunction,
                                                 boost::asio::ip::address_v4::loopback());
      break;
    } catch (const boost::system::system_error& e) {
      if (!MovesToNextPort(e.code())) throw;
      lastError = e.code();
      if (Logs(300)) {
        oxhelper::LogFormatted(boost::wformat(L"CInterProcessNetwork::Start(): Port %1% is in use. Trying next port") % port,
                               300);
      }
    }
  }
  {
    std::lock_guard lock(m_stateMutex);
    m_acceptServer = server;
  }
  if (Logs(100)) oxhelper::LogFormatted(boost::wformat(L"Using IPC-Port %1%") % port, 100);
  m_ipcPort.store(static_cast<std::uint16_t>(port));
}

// Links the handler and the hub through weak references in both directions, so neither the send
// function nor the process-lost slot prolongs a life.
void CInterProcessNetwork::CreateConfigurationIPCHandler(const HubCollaborators& collaborators) {
  if (!collaborators.configurationHandlerFactory) return;
  const std::shared_ptr<IConfigurationHubNetwork> hub = GetConfigurationHub();
  std::weak_ptr<CInterProcessNetwork> weak = weak_from_this();
  ConfigurationSendFunction send = [weak](const CommandPtr& command, std::uint32_t mask, std::int32_t session) {
    const std::shared_ptr<CInterProcessNetwork> live = weak.lock();
    if (!live) return false;
    // The last argument forbids queueing, so a command for a process that is not connected is not
    // kept. A result of true therefore says that sending was tried, not that the command arrived.
    return live->SendCommand(command, mask, session, true);
  };
  std::shared_ptr<IConfigurationIPCCommandHandler> handler =
      collaborators.configurationHandlerFactory(hub, std::move(send));
  if (handler) {
    std::weak_ptr<IConfigurationIPCCommandHandler> weakHandler = handler;
    m_configurationConnection = m_processLost.connect([weakHandler](const ConnectorPtr& connector) {
      if (const auto live = weakHandler.lock()) {
        live->HandleProcessDisconnect(connector->GetSessionID(), connector->GetProcessType());
      }
    });
  }
  std::lock_guard lock(m_stateMutex);
  m_configurationHandler = std::move(handler);
}

// Timer, servers and adapter are taken under their locks but closed outside them, since closing
// may raise events that need the same mutexes. The servers stay stored after being closed, whereas
// the timer and the adapter are moved out of the hub.
void CInterProcessNetwork::Stop() {
  std::unique_ptr<oxhelper::IDeadlineTimer> timer;
  {
    std::lock_guard lock(m_timerMutex);
    timer = std::move(m_lostProcessTimer);
  }
  if (timer) timer->Cancel();
  timer.reset();

  std::shared_ptr<IChannelAcceptServer> acceptServer;
  std::shared_ptr<oxhelper::CIntraProcessConnectorServer> intraServer;
  std::shared_ptr<ISecureNetworkIPCAdapter> adapter;
  {
    std::lock_guard lock(m_stateMutex);
    acceptServer = m_acceptServer;
    intraServer = m_intraServer;
    adapter = std::move(m_secureNetworkAdapter);
  }
  if (acceptServer) acceptServer->Close();
  if (intraServer) intraServer->StopAll();
  m_adapterConnection.disconnect();
  // The adapter is released here, outside every lock.
}

// Built on first demand and under the lock, so that concurrent callers share one server.
std::shared_ptr<oxhelper::CIntraProcessConnectorServer> CInterProcessNetwork::GetIntraProcessServer() {
  std::lock_guard lock(m_stateMutex);
  if (!m_intraServer) {
    m_intraServer = std::make_shared<oxhelper::CIntraProcessConnectorServer>(MakeEventFunction(), m_service);
  }
  return m_intraServer;
}

std::shared_ptr<ISecureNetworkIPCAdapter> CInterProcessNetwork::GetSecureNetworkAdapter() const {
  std::lock_guard lock(m_stateMutex);
  return m_secureNetworkAdapter;
}

std::shared_ptr<IRouterClockSubscriptions> CInterProcessNetwork::GetRouterClockSubscriptions() const {
  std::lock_guard lock(m_stateMutex);
  return m_routerClockSubscriptions;
}

// Returns null when no hub exists yet and no factory is registered; a later call tries again, so a
// factory registered afterwards still takes effect.
std::shared_ptr<IConfigurationHubNetwork> CInterProcessNetwork::GetConfigurationHub() {
  {
    std::lock_guard lock(m_configurationHubMutex);
    if (m_configurationHub) return m_configurationHub;
  }
  const std::shared_ptr<const HubCollaborators> collaborators = Collaborators();
  if (!collaborators->configurationHubFactory) return nullptr;
  // Built outside the mutex; a hub built meanwhile by another caller wins.
  std::shared_ptr<IConfigurationHubNetwork> created = collaborators->configurationHubFactory(m_settings);
  std::lock_guard lock(m_configurationHubMutex);
  if (!m_configurationHub) m_configurationHub = std::move(created);
  return m_configurationHub;
}

// The replaced callback is destroyed after the lock is released, because destroying its captures
// may run code that calls back into the hub.
void CInterProcessNetwork::SetType97Callback(Type97Callback callback) {
  Type97Callback previous;
  {
    std::lock_guard lock(m_stateMutex);
    previous = std::exchange(m_type97Callback, std::move(callback));
  }
}

// A null handler empties the slot; ProcessControlCommand then drops the commands of that slot.
void CInterProcessNetwork::SetHandler(HandlerSlot slot, std::shared_ptr<oxclientbase::IControlCommandHandler> handler) {
  {
    std::lock_guard lock(m_stateMutex);
    m_handlerSlots[slot].swap(handler);
  }
  // The previous handler is released here.
}

// The returned copy keeps the handler alive through a call, even if SetHandler replaces it at the
// same time.
std::shared_ptr<oxclientbase::IControlCommandHandler> CInterProcessNetwork::GetHandler(HandlerSlot slot) const {
  std::lock_guard lock(m_stateMutex);
  return m_handlerSlots[slot];
}

void CInterProcessNetwork::SetHandler85(std::shared_ptr<oxclientbase::IControlCommandHandler> handler) {
  SetHandler(Slot85, std::move(handler));
}
void CInterProcessNetwork::SetHandler69(std::shared_ptr<oxclientbase::IControlCommandHandler> handler) {
  SetHandler(Slot69, std::move(handler));
}
void CInterProcessNetwork::SetHandler102(std::shared_ptr<oxclientbase::IControlCommandHandler> handler) {
  SetHandler(Slot102, std::move(handler));
}
void CInterProcessNetwork::SetHandler71(std::shared_ptr<oxclientbase::IControlCommandHandler> handler) {
  SetHandler(Slot71, std::move(handler));
}
void CInterProcessNetwork::SetHandler99(std::shared_ptr<oxclientbase::IControlCommandHandler> handler) {
  SetHandler(Slot99, std::move(handler));
}

// The slot is called from HandleLostConnection, before the connector is removed from its server,
// and also for connections that never authenticated.
boost::signals2::connection CInterProcessNetwork::ConnectProcessDisconnected(const ProcessLostSignal::slot_type& slot) {
  return m_processLost.connect(slot);
}

// ---- the process table ---------------------------------------------------------

std::vector<ConnectorPtr> CInterProcessNetwork::GetProcessTable() const {
  // Gives a snapshot, the accepted connectors first and then those of this process. The strong
  // references let callers send without a lock, but an entry may have closed meanwhile or may not
  // be authenticated yet, so callers test for that where it matters.
  std::shared_ptr<IChannelAcceptServer> acceptServer;
  std::shared_ptr<oxhelper::CIntraProcessConnectorServer> intraServer;
  {
    std::lock_guard lock(m_stateMutex);
    acceptServer = m_acceptServer;
    intraServer = m_intraServer;
  }
  std::vector<ConnectorPtr> table;
  if (acceptServer) table = acceptServer->GetConnectors();
  if (intraServer) {
    std::vector<ConnectorPtr> intra = intraServer->GetConnectors();
    table.insert(table.end(), intra.begin(), intra.end());
  }
  return table;
}

// The result is a bit mask in which the hub itself stands for Network, so it is never 0; a session
// with only a GUI gives Network and Gui. A session of -1 counts the processes of all sessions.
std::uint32_t CInterProcessNetwork::GetConnectedProcessTypes(std::int32_t sessionId) {
  std::uint32_t types = PT::Network;
  for (const ConnectorPtr& connector : GetProcessTable()) {
    if (sessionId == -1 || connector->GetSessionID() == sessionId) types |= connector->GetProcessType();
  }
  return types;
}

// The connection type tells which server lists the connector. Only that server's reference goes
// away; the caller's own keeps the connector usable until it is done.
void CInterProcessNetwork::RemoveFromServer(const ConnectorPtr& connector) {
  std::shared_ptr<IChannelAcceptServer> acceptServer;
  std::shared_ptr<oxhelper::CIntraProcessConnectorServer> intraServer;
  {
    std::lock_guard lock(m_stateMutex);
    acceptServer = m_acceptServer;
    intraServer = m_intraServer;
  }
  switch (connector->GetConnectionType()) {
    case CProcessConnector::kConnectionTypeTcp:
      if (acceptServer) acceptServer->RemoveConnector(connector);
      break;
    case CProcessConnector::kConnectionTypeIntraProcess:
      if (intraServer) intraServer->Remove(connector);
      break;
    default:
      break;
  }
}

// ---- connector events -----------------------------------------------------------

void CInterProcessNetwork::NewInterProcessDataAvailable(const std::weak_ptr<CProcessConnector>& weakConnector,
                                                        EventFuncError event) {
  // The strong reference holds the connector for the whole handling, since it may be removed from
  // its server's list on the way.
  const ConnectorPtr connector = weakConnector.lock();
  if (!connector) return;
  switch (event) {
    case CProcessConnector::EventFuncError_ReadFailed:
    case CProcessConnector::EventFuncError_Closed:
    case CProcessConnector::EventFuncError_ConnectionBroken:
      // The three kinds of loss share one path, and the event goes along because a plain close has
      // milder consequences than a failed read.
      HandleLostConnection(connector, event);
      break;
    case CProcessConnector::EventFuncError_DataAvailable:
      ReadCommands(connector);
      break;
    default:
      break;
  }
}

// Reads until nothing is left, so one event may cover several commands. The status is asked again
// for each command: once the handshake completes inside the loop, the commands behind it are
// routed in the same run.
void CInterProcessNetwork::ReadCommands(const ConnectorPtr& connector) {
  // A refused connection's remaining input is ignored.
  if (connector->GetIPCAuthStatus() == CProcessConnector::IPCAuth_Failed) return;
  while (const CommandPtr command = connector->ReceiveCommand()) {
    // A command without a destination mask gets 0 and is then neither forwarded nor handled here.
    const std::uint32_t mask = UIntParam(*command, oxhelper::BCommandParam::ProcessTypeMask, 0);
    // Until the connection is authenticated the handshake command is the only one accepted; any
    // other ends the connection.
    if (connector->GetIPCAuthStatus() != CProcessConnector::IPCAuth_Authenticated) {
      if (command->GetCommandClass() != oxhelper::kControlCommandClass ||
          command->GetCommandType() != oxhelper::Control_IPCAuth) {
        if (Logs(300)) {
          oxhelper::LogFormatted(
              boost::wformat(L"CInterProcessNetwork::NewInterProcessDataAvailable expected Control_IPCAuth, received CC=%1% CT=%2%") %
                  static_cast<int>(command->GetCommandClass()) % static_cast<int>(command->GetCommandType()),
              300);
        }
        FailAuthentication(connector);
        return;
      }
      if (!Received_IPCAuth(command, connector)) return;
      // Handshake commands stop here and never reach the routing.
      continue;
    }
    // An unreadable header costs this one command only; the loop goes on with the next.
    try {
      command->ReadHeaderParam();
    } catch (const oxhelper::CException& e) {
      if (Logs(300)) oxhelper::LogException(L"CInterProcessNetwork::NewInterProcessDataAvailable " + command->ToString(), e);
      continue;
    }
    RouteCommand(command, connector, mask);
  }
}

// The client bits of the mask lead to forwarding and the Network bit to handling here; one command
// may have both. Forwarding goes first when the sender's session is known. Otherwise it waits for
// the dispatch: a Control_InitIPC that arrives with session -1 and registers session 3 is
// afterwards forwarded to session 3.
void CInterProcessNetwork::RouteCommand(const CommandPtr& command, const ConnectorPtr& connector, std::uint32_t mask) {
  const std::int32_t sessionId = connector->GetSessionID();
  const std::uint32_t forwardMask = mask & PT::ClientMask;
  // SendCommand takes -1 as all sessions, so a sender without a session must not be forwarded yet.
  // The final false allows queueing for destinations that are not connected.
  if (sessionId != -1 && forwardMask != 0) SendCommand(command, forwardMask, sessionId, false);
  if (mask & PT::Network) DispatchByClass(command, connector);
  if (forwardMask != 0 && sessionId == -1) {
    // The command may have registered the process.
    const std::int32_t registered = connector->GetSessionID();
    if (registered != -1) SendCommand(command, forwardMask, registered, false);
  }
}

// Gives nothing for a missing id, a missing table, an unknown session and a session without a
// handler, so callers may use ipcHandler without a test of their own.
std::optional<ChannelSession> CInterProcessNetwork::FindSession(const BCommand& command) const {
  const auto [size, id] = command.GetParamUInt(oxhelper::BCommandParam::ChannelSessionId);
  if (size != 4) return std::nullopt;
  const std::shared_ptr<const HubCollaborators> collaborators = Collaborators();
  if (!collaborators->sessionTable) return std::nullopt;
  std::optional<ChannelSession> session = collaborators->sessionTable->FindSessionByOXSessionID(id);
  if (session && !session->ipcHandler) return std::nullopt;
  return session;
}

// Commands of an unlisted class, and those whose collaborator or session is missing, are dropped
// without an answer.
void CInterProcessNetwork::DispatchByClass(const CommandPtr& command, const ConnectorPtr& connector) {
  const std::shared_ptr<const HubCollaborators> collaborators = Collaborators();
  switch (command->GetCommandClass()) {
    case kClassControl:
      ProcessControlCommand(command, connector);
      break;
    case kClassSession:
      // Two session commands come before the lookup, because the hub can handle them without an
      // existing session; a command that creates one has none to find.
      if (command->GetCommandType() == kSessionAutoLockWorkstation) {
        m_services->Received_Session_AutoLockWorkstation(command, connector);
      } else if (command->GetCommandType() == kSessionCreateOutgoing) {
        if (collaborators->outgoingSessionFactory) collaborators->outgoingSessionFactory->Create(command, connector);
      } else if (const std::optional<ChannelSession> session = FindSession(*command)) {
        session->ipcHandler->ProcessSessionCommand(command, connector);
      }
      break;
    case kClassMaster:
    case kClassMasterWakeup:
      if (collaborators->masterCommandSender) {
        // The id passed along is the one stored on the sender's connector, not a value taken from
        // the command.
        collaborators->masterCommandSender->SendBCommandToMaster(command, connector->GetWendrakeID());
      }
      break;
    case kClassStream:
    case kClassRemoteSupport:
      ProcessOXCommand(command, connector);
      break;
    case kClassMeeting:
      if (const std::optional<ChannelSession> session = FindSession(*command)) {
        session->ipcHandler->ProcessMeetingCommand(command);
      }
      break;
    case kClassMeetingAuthentication:
      if (const std::optional<ChannelSession> session = FindSession(*command)) {
        session->ipcHandler->ProcessMeetingAuthenticationCommand(command);
      }
      break;
    default:
      break;
  }
}

// A process may address only channel sessions that belong to its own operating-system session: a
// command from session 2 for a channel session of session 1 is logged and dropped. The test stands
// before the choice by class, so it holds for remote-support commands as well, and type 255 is
// exempt in both.
void CInterProcessNetwork::ProcessOXCommand(const CommandPtr& command, const ConnectorPtr& connector) {
  const std::optional<ChannelSession> session = FindSession(*command);
  if (!session) return;
  if (connector->GetSessionID() != session->osSessionId && command->GetCommandType() != kStreamTypeAnySession) {
    if (Logs(100)) {
      oxhelper::LogFormatted(
          boost::wformat(L"CInterProcessNetwork::ProcessOXCommand(): command from session %1%, should be %2%; cmdtype=%3%") %
              connector->GetSessionID() % session->osSessionId % static_cast<int>(command->GetCommandType()),
          100);
    }
    return;
  }
  if (command->GetCommandClass() == kClassRemoteSupport) {
    session->ipcHandler->ProcessRSCommand(command);
  } else {
    session->ipcHandler->ProcessOXCommand(command);
  }
}

// Types are tried in groups: the life of the connection, the hub's services, the secure network,
// and last the replaceable slots and the callback. A type that no group claims, or whose slot is
// empty, is dropped.
void CInterProcessNetwork::ProcessControlCommand(const CommandPtr& command, const ConnectorPtr& connector) {
  const std::uint8_t type = command->GetCommandType();
  const std::shared_ptr<const HubCollaborators> collaborators = Collaborators();
  switch (type) {
    case oxhelper::Control_InitIPC:
      Received_Control_InitIPC(command, connector);
      return;
    case oxhelper::Control_DisconnectIPC:
      Received_DisconnectIPC(command, connector);
      return;
    case oxhelper::Control_IPC_Connected:
      // The process declares itself ready, so what was queued for its type is sent now.
      ReleasePendingCommands(connector);
      return;
    case oxhelper::Control_InitIPCContinue:
      // The flag is set by Received_Control_InitIPC and cleared only here, so a repeated continue
      // request gets no further response.
      if (connector->IsInitResponsePending()) {
        SendInitIPCResponse(connector);
        connector->SetInitResponsePending(false);
      }
      return;
    case oxhelper::Control_Configuration: {
      std::shared_ptr<IConfigurationIPCCommandHandler> handler;
      {
        std::lock_guard lock(m_stateMutex);
        handler = m_configurationHandler;
      }
      if (handler) handler->HandleDirectCommand(command, connector);
      return;
    }
    default:
      break;
  }
  if (IsOneOf(type, {oxhelper::Control_SettingValue, oxhelper::Control_RemoveHeldText, oxhelper::Control_ProxyDialog,
                     oxhelper::Control_ProxySettings, oxhelper::Control_SessionValue, oxhelper::Control_Statistic,
                     oxhelper::Control_KeepAliveReconnect, oxhelper::Control_ReloadSettings,
                     oxhelper::Control_PingClient, oxhelper::Control_MainWindow, oxhelper::Control_BlockInformation,
                     oxhelper::Control_ProxyInfo, oxhelper::Control_HubQuery,
                     oxhelper::Control_PartnerEncryptedMessage, oxhelper::Control_SessionCount,
                     oxhelper::Control_ProviderRegistration, oxhelper::Control_SubscribeRouterTime,
                     oxhelper::Control_BlackScreen})) {
    m_services->HandleControlCommand(command, connector);
    return;
  }
  if (IsOneOf(type, {kSecureNetworkSend, kSecureNetworkRegister, kSecureNetworkUnregister, kSecureNetworkAcknowledge})) {
    // Stop releases the adapter; commands arriving after that are dropped.
    if (const auto adapter = GetSecureNetworkAdapter()) adapter->HandleCommand(command, connector);
    return;
  }
  std::shared_ptr<oxclientbase::IControlCommandHandler> handler;
  if (IsOneOf(type, kSlotType85)) {
    handler = GetHandler(Slot85);
  } else if (type == kSlotType69) {
    handler = GetHandler(Slot69);
  } else if (IsOneOf(type, kSlotType102)) {
    handler = GetHandler(Slot102);
  } else if (type == oxhelper::Control_ControlCenter) {
    handler = GetHandler(Slot71);
  } else if (type == kSlotType99) {
    handler = GetHandler(Slot99);
  } else if (type == kCallbackType97) {
    Type97Callback callback;
    {
      std::lock_guard lock(m_stateMutex);
      // Copied so that the callback runs without the lock, and so that SetType97Callback may
      // replace it meanwhile.
      callback = m_type97Callback;
    }
    if (callback) callback(command, connector);
    return;
  }
  if (handler) handler->HandleCommand(command, connector);
}

// ---- handshake -----------------------------------------------------------------

void CInterProcessNetwork::FailAuthentication(const ConnectorPtr& connector) {
  // The status is set before closing, so whatever the closing sets off finds a refused connection:
  // ReadCommands ignores its input, and HandleLostConnection sends no notice about it.
  connector->SetIPCAuthStatus(CProcessConnector::IPCAuth_Failed);
  connector->CloseConnection(0);
  // A closed connector hears nothing more; without this it would stay in its
  // server's list for ever, queueing what its peer sends.
  RemoveFromServer(connector);
}

// The connector's status drives a handshake in two steps. In the first the peer's challenge is
// answered with the hub's proof and a challenge of its own; in the second the peer's proof is
// compared with the expected one. A result of false means that the connection has been refused,
// and it ends the read loop.
bool CInterProcessNetwork::Received_IPCAuth(const CommandPtr& command, const ConnectorPtr& connector) {
  using oxhelper::IPCHandshake;
  const std::int32_t status = connector->GetIPCAuthStatus();
  if (status == CProcessConnector::IPCAuth_None) {
    const oxhelper::ByteArrayTuple challenge = command->GetParam(IPCHandshake::kParamChallenge);
    const std::shared_ptr<BCommand> answer = MakeControlCommand(oxhelper::Control_IPCAuth);
    answer->AddParam(IPCHandshake::kParamProof,
                     IPCHandshake::Proof(challenge.second.get(), challenge.first, IPCHandshake::HubKey()));
    const oxhelper::CByteArrayWrapper own = IPCHandshake::NewChallenge();
    // The hub's own challenge goes into the connector's hash now. The second step adds the client
    // key to that hash to get the expected proof, so the challenge need not be stored.
    connector->GetAuthHash().Update(own.GetBuffer().get(), static_cast<std::size_t>(own.GetSize()));
    answer->AddParam(IPCHandshake::kParamChallenge, own);
    // Changed before the send, so that a quick reply already finds the new state.
    connector->SetIPCAuthStatus(CProcessConnector::IPCAuth_ChallengeSent);
    connector->Send(*answer);
    return true;
  }
  if (status == CProcessConnector::IPCAuth_ChallengeSent) {
    const oxhelper::CByteArrayWrapper expected =
        connector->GetAuthHash().DigestWith(IPCHandshake::ClientKey().data(), IPCHandshake::ClientKey().size());
    const oxhelper::ByteArrayTuple proof = command->GetParam(IPCHandshake::kParamProof);
    // The length is tested first, so a missing or short proof fails before the contents are
    // compared.
    if (proof.first == IPCHandshake::kProofLength && expected == proof) {
      connector->SetIPCAuthStatus(CProcessConnector::IPCAuth_Authenticated);
      return true;
    }
    if (Logs(300)) oxhelper::LogText(L"CInterProcessNetwork::Received_IPCAuth() invalid response", 300);
    FailAuthentication(connector);
    return false;
  }
  // A connection in any other state has no handshake step left to take, so the command is treated
  // as a failure.
  if (Logs(300)) {
    oxhelper::LogFormatted(boost::wformat(L"CInterProcessNetwork::Received_IPCAuth() invalid IPCAuthStatus %1%") % status,
                           300);
  }
  FailAuthentication(connector);
  return false;
}

// Registers the process on its connector, informs the terminal server, and only then checks
// compatibility. A refused process gets the reason as a command, but neither the machine settings
// nor the response.
void CInterProcessNetwork::Received_Control_InitIPC(const CommandPtr& command, const ConnectorPtr& connector) {
  using oxhelper::IPCHandshake;
  const std::uint32_t processType = UIntParam(*command, kInitProcessType, 0);
  const std::int32_t processId = command->GetParamInt(kInitProcessId).second;
  connector->SetProcessType(processType);
  connector->SetProcessID(processId);
  if (Logs(70)) {
    oxhelper::LogFormatted(boost::wformat(L"CInterProcessNetwork::Received_Control_InitIPC: Connecting process: %1%") %
                               processId,
                           70);
  }
  // The owner's session; the invalid user id (all ones) reads as "not set".
  const std::int32_t sessionId = static_cast<std::int32_t>(UIntParam(*command, kInitSession, 0xFFFFFFFFu));
  // A missing session parameter gives all ones, which the cast turns into -1, the value that
  // RouteCommand and SendCommand test for. Both type and session must be on the connector before
  // anything is sent by mask.
  connector->SetSessionID(sessionId);

  const std::shared_ptr<const HubCollaborators> collaborators = Collaborators();
  if (collaborators->terminalServer) {
    if (processType == PT::Gui) collaborators->terminalServer->AddGuiSession(sessionId);
    ChannelClientDescription description;
    description.version = command->GetParamString(kInitVersion).second;
    description.productCode = command->GetParamString(kInitProductCode).second;
    description.language = command->GetParamString(kInitLanguage).second;
    description.hideOnlineState = command->GetParamBool(kInitHideOnlineState).second;
    description.capabilities1 = UIntParam(*command, kInitCapabilities1, 0);
    description.capabilities2 = UIntParam(*command, kInitCapabilities2, 0);
    collaborators->terminalServer->ProcessConnected(connector, sessionId, processType, description);
  }

  // An external API process is judged by its protocol level alone. For all others the major, minor
  // and build numbers must each be equal, so a difference in the build alone is enough for a
  // refusal.
  if (processType == PT::ExternalApi) {
    const auto [size, level] = command->GetParamInt(kInitApiLevel);
    if (size != 4 || level != IPCHandshake::kProtocolLevel) {
      connector->Send(*IPCHandshake::MakeRefusal(oxhelper::DisconnectReason_ExternalAPITooNew));
      return;
    }
    oxhelper::SendManagerStatistics();
  } else if (command->GetParamString(kInitMajor).second != IPCHandshake::kMajorVersion ||
             command->GetParamString(kInitMinor).second != IPCHandshake::kMinorVersion ||
             command->GetParamString(kInitBuild).second != IPCHandshake::kBuild) {
    if (Logs(70)) {
      oxhelper::LogFormatted(
          boost::wformat(L"CInterProcessNetwork::Received_Control_InitIPC: version incompatible, process: %1%") % processId,
          70);
    }
    connector->Send(*IPCHandshake::MakeRefusal(oxhelper::DisconnectReason_IncompatibleVersion));
    return;
  }

  // Marked before anything goes out, so that a continue request from the process finds the flag
  // set.
  connector->SetInitResponsePending(true);
  // The settings go out ahead of the response, so a process that starts work on the response has
  // already been sent them.
  SendAllMachineSettings(connector);
  if (collaborators->terminalServer) {
    collaborators->terminalServer->SendStatusInfo(sessionId, processType == PT::Gui, processType == PT::Session);
  }
  SendInitIPCResponse(connector);
}

// Runs for the first request and again for a pending continue request. It relies on the session
// and type already stored on the connector, and afterwards gives the session its id and brings the
// online state up to date for a GUI.
void CInterProcessNetwork::SendInitIPCResponse(const ConnectorPtr& connector) {
  using oxhelper::IPCHandshake;
  if (Logs(70)) {
    oxhelper::LogFormatted(
        boost::wformat(L"CInterProcessNetwork::Received_Control_InitIPC: Send InitIPC_Response to process: %1%") %
            connector->GetProcessID(),
        70);
  }
  const std::int32_t sessionId = connector->GetSessionID();
  const std::uint32_t processType = connector->GetProcessType();
  const std::shared_ptr<BCommand> response = MakeControlCommand(oxhelper::Control_InitIPC_Response);
  response->AddParamInt(6, IPCHandshake::kProtocolLevel);
  response->AddParamUInt(1, PT::Network);
  // The process being answered is itself in the process table, so its own type is part of this
  // mask.
  response->AddParamInt(3, static_cast<std::int32_t>(GetConnectedProcessTypes(sessionId)));
  response->AddParamInt(4, oxplatform::CurrentProcessId());
  response->AddParamBool(5, false);
  response->AddParamString(8, IPCHandshake::kMajorVersion);
  response->AddParamString(9, IPCHandshake::kMinorVersion);
  response->AddParamString(10, IPCHandshake::kBuild);
  if (processType == PT::Gui) response->AddParamBool(7, false);
  connector->Send(*response);

  const std::shared_ptr<const HubCollaborators> collaborators = Collaborators();
  const oxhelper::WendrakeID id =
      collaborators->terminalServer ? collaborators->terminalServer->GetWendrakeIDOfSession(sessionId) : 0;
  // An id of 0 means that none is known, and the call is then skipped, so ids already stored on
  // the session's connectors are not overwritten with 0.
  SetWendrakeIDforSession(id, sessionId, id == 0);
  if (processType == PT::Gui) {
    // A GUI that connects ends a manual stop. The flag has to be cleared first, because
    // UpdateOnlineState chooses offline as long as it is set.
    m_manualStop.store(false);
    UpdateOnlineState();
  }
  connector->SetRetryOnConnectionErrors(false);
}

// Handles a process that announces its own end: the reason is corrected to fit a pending logoff or
// reboot, the other processes of the session are told, and the connector is stopped last.
void CInterProcessNetwork::Received_DisconnectIPC(const CommandPtr& command, const ConnectorPtr& connector) {
  std::int32_t reason = command->GetParamInt(oxhelper::IPCHandshake::kParamReason).second;
  const std::int32_t sessionId = connector->GetSessionID();
  if (Logs(100)) {
    oxhelper::LogFormatted(
        boost::wformat(L"CInterProcessNetwork: Received DisconnectIPC from processID %1% (ProcessType: %2% in Session %3%) with reason %4%") %
            connector->GetProcessID() % connector->GetProcessType() % sessionId % reason,
        100);
  }
  const std::shared_ptr<const HubCollaborators> collaborators = Collaborators();
  if (collaborators->osSessionControl) {
    collaborators->osSessionControl->ProcessLeftSession(connector->GetProcessType(), sessionId);
  }
  if (collaborators->terminalServer) {
    // A pending logoff overrides whatever the process gave as its reason. A pending reboot turns
    // any other reason into a system shutdown: a connection-closed reason is logged as unexpected
    // on the way, while a logoff reason is changed without a log entry.
    if (collaborators->terminalServer->IsLogoffPending(sessionId)) {
      reason = oxhelper::DisconnectReason_Logoff;
    } else if (collaborators->terminalServer->IsRebootPending(sessionId) &&
               reason != oxhelper::DisconnectReason_SystemShutdown) {
      if (reason != oxhelper::DisconnectReason_Logoff && Logs(200)) {
        oxhelper::LogFormatted(
            boost::wformat(L"CInterProcessNetwork::Received_DisconnectIPC() reason %1% is unexpected on shutdown/reboot") %
                reason,
            200);
      }
      reason = oxhelper::DisconnectReason_SystemShutdown;
    }
  }
  SendLostProcessNotice(connector, reason);
  if (collaborators->terminalServer) collaborators->terminalServer->ProcessTerminated(connector->GetProcessID());
  // SendCommand passes over stopped connectors, so nothing more is sent to this process by mask.
  connector->Stop();
}

// ---- lost processes ------------------------------------------------------------

void CInterProcessNetwork::SendLostProcessNotice(const ConnectorPtr& connector, std::int32_t reason) {
  // The lost process's own type is taken out of the mask, so processes of the same type are not
  // told. Queueing is off, because the news is of no use to a process that connects later.
  const std::uint32_t processType = connector->GetProcessType();
  SendCommand(oxhelper::IPCHandshake::MakeLostProcessNotice(reason, processType), PT::HubBroadcast & ~processType,
              connector->GetSessionID(), true);
}

void CInterProcessNetwork::HandleLostConnection(const ConnectorPtr& connector, EventFuncError event) {
  // Only an authenticated connection has consequences for other processes. A plain close just
  // sends a notice; a failed read or a broken connection also ends the operating-system session,
  // at once for a lost GUI and after a delay for other process types, unless the disconnect was
  // expected.
  const std::shared_ptr<const HubCollaborators> collaborators = Collaborators();
  if (connector->GetIPCAuthStatus() == CProcessConnector::IPCAuth_Authenticated) {
    // Reset first, so that a second loss event for the same connector skips this block and
    // SendCommand no longer picks it as a receiver.
    connector->SetIPCAuthStatus(CProcessConnector::IPCAuth_None);
    const std::int32_t sessionId = connector->GetSessionID();
    const std::uint32_t processType = connector->GetProcessType();
    if (event == CProcessConnector::EventFuncError_Closed) {
      if (Logs(100)) {
        oxhelper::LogFormatted(
            boost::wformat(L"CInterProcessNetwork::NewInterProcessDataAvailable(): ConnectionClosed session=%1% ptype=%2%") %
                sessionId % processType,
            100);
      }
      SendLostProcessNotice(connector, oxhelper::DisconnectReason_ConnectionClosed);
    } else {
      if (Logs(300)) {
        oxhelper::LogFormatted(
            boost::wformat(L"CInterProcessNetwork::NewInterProcessDataAvailable(): ReadFailed session=%1% ptype=%2%") %
                sessionId % processType,
            300);
      }
      SendLostProcessNotice(connector, oxhelper::DisconnectReason_ReadFailed);
      if (!connector->IsDisconnectExpected()) {
        if (processType == PT::Gui) {
          // Without queueing, so that a process which connects later is not ended by this command.
          SendCommand(MakeControlCommand(oxhelper::Control_TerminateProcess), PT::HubBroadcast & ~PT::Gui, sessionId,
                      true);
          if (collaborators->osSessionControl) {
            collaborators->osSessionControl->TerminateWindowsSession(sessionId, kLostProcessEndCode, false);
          }
        } else {
          StartLostProcessTimer(connector);
        }
      }
    }
  }
  // From here on the steps apply to connections that never authenticated as well, since they too
  // may be listed in a server.
  m_processLost(connector);
  if (const auto subscriptions = GetRouterClockSubscriptions()) subscriptions->Unsubscribe(connector);
  RemoveFromServer(connector);
  // Must follow the removal: UpdateOnlineState looks for a GUI in the process table and would
  // still count the lost one.
  if (m_networkMode.load() != kNetworkModeInProcess) UpdateOnlineState();
}

// The hub has a single timer, so the process lost last is the one being waited for. The handler
// holds the hub weakly but the connector strongly, because the connector leaves its server's list
// before the delay is over and its session id is still needed.
void CInterProcessNetwork::StartLostProcessTimer(const ConnectorPtr& connector) {
  std::unique_ptr<oxhelper::IDeadlineTimer> timer = m_timers(m_service);
  std::weak_ptr<CInterProcessNetwork> weak = weak_from_this();
  timer->AsyncWait(boost::posix_time::seconds(kLostProcessDelaySeconds),
                   [weak, connector](const boost::system::error_code& ec) {
                     if (const auto hub = weak.lock()) hub->OnLostProcessTimer(connector, ec);
                   });
  {
    std::lock_guard lock(m_timerMutex);
    m_lostProcessTimer.swap(timer);
  }
  // The replaced timer is destroyed here, which cancels its wait.
}

// A wait that ended with an error does nothing, and the expected flag is asked once more after the
// delay.
void CInterProcessNetwork::OnLostProcessTimer(const ConnectorPtr& connector, const boost::system::error_code& ec) {
  if (ec || connector->IsDisconnectExpected()) return;
  const std::shared_ptr<const HubCollaborators> collaborators = Collaborators();
  if (collaborators->osSessionControl) {
    collaborators->osSessionControl->TerminateWindowsSession(connector->GetSessionID(), kLostProcessEndCode, false);
  }
}

// ---- sending and queueing -------------------------------------------------------

bool CInterProcessNetwork::SendCommand(const CommandPtr& command, std::uint32_t processMask, std::int32_t sessionId,
                                       bool noQueue) {
  // Sends to each authenticated and running connector whose type is in the mask and whose session
  // matches, then queues for the types not reached. False means that the command was null or was
  // handed to the queue; true covers both full delivery and the cases in which a missing receiver
  // is deliberately not queued for.
  if (!command) return false;
  const auto [idSize, id] = command->GetParamInt(oxhelper::BCommandParam::CommandId);
  // An id that is already set is kept, so a forwarded command goes on with the id its sender gave
  // it.
  if (idSize != 4 || id == 0) command->AddParamUInt(oxhelper::BCommandParam::CommandId, oxhelper::NextCommandId());
  command->WriteHeaderParam();

  std::uint32_t delivered = 0;
  for (const ConnectorPtr& connector : GetProcessTable()) {
    if (connector->GetIPCAuthStatus() != CProcessConnector::IPCAuth_Authenticated) continue;
    if ((connector->GetProcessType() & processMask) == 0 || connector->IsStopped()) continue;
    if (sessionId == -1) {
      // A send to all sessions does not record who was reached: without a session there is no
      // queue to put the command in.
      connector->Send(*command);
    } else if (connector->GetSessionID() == sessionId) {
      connector->Send(*command);
      delivered |= connector->GetProcessType();
    }
  }

  const bool isControl = command->GetCommandClass() == oxhelper::kControlCommandClass;
  const std::uint8_t type = command->GetCommandType();
  // The two initialization commands are never queued, as they concern only a connection that
  // exists now.
  if (delivered == processMask || noQueue || sessionId == -1 ||
      (isControl && (type == oxhelper::Control_InitIPC || type == oxhelper::Control_InitIPC_Response))) {
    return true;
  }
  // If the mask names Gui and Session and only the GUI was reached, Session alone remains and
  // waits in the queue.
  const std::uint32_t missing = processMask & ~delivered;
  if (!isControl || type != oxhelper::Control_TerminateProcess) {
    QueueCommand(*command, sessionId, missing, 0);
    return false;
  }
  // A terminate command waits only for a session process that the terminal server already knows.
  // It is tied to that process's id: queued for process 500, it is released to 500 and not to a
  // successor with another id. In all other cases there is nothing to end later, so the call
  // counts as done.
  if (processMask != PT::Session) return true;
  const std::shared_ptr<const HubCollaborators> collaborators = Collaborators();
  const std::int32_t desktopProcess =
      collaborators->terminalServer ? collaborators->terminalServer->GetProcessIdOfType(sessionId, PT::Session) : 0;
  if (desktopProcess == 0) return true;
  QueueCommand(*command, sessionId, missing, desktopProcess);
  return false;
}

void CInterProcessNetwork::SendCommand(const CommandPtr& command, std::uint32_t processMask, std::int32_t sessionId) {
  SendCommand(command, processMask, sessionId, true);
}

// Stores a copy of the command. A full list refuses the newcomer and counts it, so the older
// commands and their order are kept. Both log entries are written after the lock is released.
void CInterProcessNetwork::QueueCommand(const BCommand& command, std::int32_t sessionId, std::uint32_t missing,
                                        std::int32_t processId) {
  std::size_t warnedSize = 0;
  std::uint64_t dropped = 0;
  {
    std::lock_guard lock(m_pendingMutex);
    std::deque<PendingCommand>& list = m_pendingCommands[sessionId];
    if (list.size() >= kMaxPendingCommandsPerSession) {
      dropped = ++m_droppedCommands[sessionId];
    } else {
      list.push_back(PendingCommand{command, missing, processId});
      // One threshold serves all sessions and doubles with each warning, which keeps the log
      // short: a threshold of 100 would warn at 101 commands and then not before 201.
      if (list.size() > m_queueWarningThreshold) {
        m_queueWarningThreshold *= 2;
        warnedSize = list.size();
      }
    }
  }
  if (warnedSize != 0 && Logs(100)) {
    oxhelper::LogFormatted(boost::wformat(L"Warning send queue size:%1%, sessionID = %2%, destination = %3%") %
                               warnedSize % sessionId % missing,
                           100);
  }
  if (dropped != 0) {
    // Only the address of this variable is used, as a fixed mark for this place in the code.
    static const int place = 0;
    oxhelper::LogRateLimited(
        300, &place,
        boost::wformat(L"CInterProcessNetwork::SendCommand(): send queue of session %1% is full, %2% commands dropped") %
            sessionId % dropped);
  }
}

// Each bit in missingDestinations is a process type still to be served, and an entry leaves the
// list with its last bit. A command waiting for Gui and Session is sent to the GUI when that
// connects and stays queued for Session. A processId of 0 accepts any process of the type.
void CInterProcessNetwork::ReleasePendingCommands(const ConnectorPtr& connector) {
  const std::uint32_t processType = connector->GetProcessType();
  const std::int32_t processId = connector->GetProcessID();
  std::vector<BCommand> release;
  {
    std::lock_guard lock(m_pendingMutex);
    auto list = m_pendingCommands.find(connector->GetSessionID());
    if (list == m_pendingCommands.end()) return;
    for (auto it = list->second.begin(); it != list->second.end();) {
      if ((it->missingDestinations & processType) != 0 && (it->processId == 0 || it->processId == processId)) {
        // Copied rather than moved, because the entry may stay in the list for other types.
        release.push_back(it->command);
        it->missingDestinations &= ~processType;
        if (it->missingDestinations == 0) {
          it = list->second.erase(it);
          continue;
        }
      }
      ++it;
    }
    // Dropping the empty list keeps the map from growing with every session that ever had to wait.
    if (list->second.empty()) m_pendingCommands.erase(list);
  }
  // Sent in the order they were queued, outside the mutex.
  for (const BCommand& command : release) connector->Send(command);
}

// Clears what is still queued for one network session, but leaves entries for connected types,
// which can still fetch them. An entry waiting for Gui and Session while only the GUI is connected
// keeps Gui; with neither connected it is removed.
void CInterProcessNetwork::RemovePendingCommands(std::int32_t sessionId, std::uint32_t networkSessionId) {
  // Asked before m_pendingMutex is taken, because it locks m_stateMutex and the two are not to be
  // nested.
  const std::uint32_t connected = GetConnectedProcessTypes(sessionId);
  std::deque<PendingCommand> removed;
  {
    std::lock_guard lock(m_pendingMutex);
    auto list = m_pendingCommands.find(sessionId);
    if (list == m_pendingCommands.end()) return;
    for (auto it = list->second.begin(); it != list->second.end();) {
      const auto [size, id] = it->command.GetParamUInt(oxhelper::BCommandParam::ChannelSessionId);
      if (size == 4 && id == networkSessionId) {
        it->missingDestinations &= connected;
        if (it->missingDestinations == 0) {
          // Moved to a list that outlives the lock, so the commands are destroyed outside the
          // mutex.
          removed.push_back(std::move(*it));
          it = list->second.erase(it);
          continue;
        }
      }
      ++it;
    }
    if (list->second.empty()) m_pendingCommands.erase(list);
  }
}

std::size_t CInterProcessNetwork::GetPendingCommandCount(std::int32_t sessionId) const {
  std::lock_guard lock(m_pendingMutex);
  auto list = m_pendingCommands.find(sessionId);
  return list == m_pendingCommands.end() ? 0 : list->second.size();
}

// Does nothing when the hub was created without settings.
void CInterProcessNetwork::SendAllMachineSettings(const ConnectorPtr& connector) {
  if (m_settings) m_settings->SendAllMachineSettings(std::make_shared<ConnectorSettingsPeer>(connector));
}

// ---- device IDs, disconnect flags, online state ---------------------------------

void CInterProcessNetwork::SetWendrakeIDforSession(oxhelper::WendrakeID id, std::int32_t sessionId, bool skip) {
  // Stores the id on each authenticated connector of the session, or of all sessions for -1, and
  // sends it to each process as a setting. The commands go straight to the connectors, so nothing
  // is queued for processes that connect later; those get the id with their initialization
  // response.
  if (skip) return;
  for (const ConnectorPtr& connector : GetProcessTable()) {
    if (connector->GetIPCAuthStatus() != CProcessConnector::IPCAuth_Authenticated) continue;
    if (sessionId != -1 && connector->GetSessionID() != sessionId) continue;
    if (Logs(100)) {
      oxhelper::LogFormatted(boost::wformat(L"CInterProcessNetwork::SetWendrakeIDforSession() id=%1% session=%2% ptype=%3%") %
                                 id % connector->GetSessionID() % connector->GetProcessType(),
                             100);
    }
    connector->SetWendrakeID(id);
    const std::shared_ptr<BCommand> setting = MakeControlCommand(oxhelper::Control_SettingValue);
    setting->AddParamString(kSettingName, CK::ClientIdOfSession);
    // The setting is a signed 32-bit number, so an id above 2147483647 travels as a negative value
    // with the same bits.
    setting->AddParamAny(kSettingValue, SettingsValue(static_cast<std::int32_t>(connector->GetWendrakeID())),
                         kSettingValueDescriptor);
    connector->Send(*setting);
  }
}

void CInterProcessNetwork::SetWendrakeIDforSession(oxhelper::WendrakeID id, std::int32_t sessionId,
                                                   std::int32_t processType) {
  // The type of the third argument alone selects the overload: an integer lands here, a bool in
  // the method above. Only process type 0 is accepted; with assertions enabled another value stops
  // the program, otherwise it is logged and ignored.
  assert(processType == 0);
  if (processType != 0) {
    if (Logs(400)) {
      oxhelper::LogFormatted(
          boost::wformat(L"CInterProcessNetwork::SetWendrakeIDforSession() unexpected process type %1%") % processType,
          400);
    }
    return;
  }
  SetWendrakeIDforSession(id, sessionId, false);
}

// The type must be equal, not merely contained in a mask, and -1 is refused, so one call cannot
// mark processes of every session. The mark is what HandleLostConnection and OnLostProcessTimer
// test before they end a session.
void CInterProcessNetwork::SetDisconnectExpected(std::int32_t sessionId, std::uint32_t processType, bool expected) {
  if (sessionId == -1) return;
  for (const ConnectorPtr& connector : GetProcessTable()) {
    if (connector->GetSessionID() == sessionId && connector->GetProcessType() == processType) {
      connector->SetDisconnectExpected(expected);
    }
  }
}

// Reaches the processes of all sessions; an id of 0 is not passed on, so they keep the last one.
void CInterProcessNetwork::OwnIdChanged(std::uint32_t id) { SetWendrakeIDforSession(id, -1, id == 0); }

// Decides between online and offline, unless the ManualOnlineState setting takes the decision out
// of the hub's hands. Without a manual stop one reason is enough: Always_Online, a connected GUI,
// or a non-zero Reboot_Autostart_Set. With no GUI and Always_Online off, a Reboot_Autostart_Set of
// 1 still gives online.
void CInterProcessNetwork::UpdateOnlineState() {
  if (!m_settings) return;
  if (m_settings->GetBool(MK::ManualOnlineState)) return;
  const std::shared_ptr<const HubCollaborators> collaborators = Collaborators();
  bool online = false;
  // A manual stop outranks all three reasons, Always_Online included, until a GUI connects again.
  if (m_manualStop.load()) {
    if (Logs(100)) oxhelper::LogText(L"UpdateOnlineState m_ManualStop", 100);
  } else {
    online = m_settings->GetBool(CK::Always_Online);
    if (!online) {
      for (const ConnectorPtr& connector : GetProcessTable()) {
        if (connector->GetProcessType() == PT::Gui) {
          online = true;
          break;
        }
      }
    }
    if (m_settings->GetInt(CK::Reboot_Autostart_Set) != 0) online = true;
    if (Logs(100)) oxhelper::LogFormatted(boost::wformat(L"UpdateOnlineState newOnlineValue %1%") % online, 100);
  }
  if (!collaborators->onlineControl) return;
  if (online) {
    collaborators->onlineControl->Online();
  } else {
    collaborators->onlineControl->Offline(kOfflineState);
  }
}

// Acts only on the change from logged out to logged in; a logout, or a report while already logged
// in, returns here.
void CInterProcessNetwork::OnLoggedInChanged(bool previous) {
  if (previous || !m_settings || !m_settings->GetBool(CK::Is_Logged_In)) return;
  const std::shared_ptr<const HubCollaborators> collaborators = Collaborators();
  const std::shared_ptr<IHubKeepAliveClient> keepAlive =
      collaborators->keepAliveClient ? collaborators->keepAliveClient() : nullptr;
  // The router clock of this client is what both receivers below work with, so without a client
  // there is nothing to pass on.
  if (!keepAlive) return;
  const std::shared_ptr<oxclientbase::IOXBaseClock> clock = keepAlive->GetRouterClock();
  if (const auto subscriptions = GetRouterClockSubscriptions()) subscriptions->SetClock(clock);
  if (collaborators->statisticsDefaultHeader) {
    collaborators->statisticsDefaultHeader(kStatisticsDefaultHeaderCode, m_settings, clock);
  }
}

// ---- services for the network side ----------------------------------------------

void CInterProcessNetwork::ShowMessageBox(const std::wstring& message, const std::wstring& title,
                                          std::int32_t sessionId, std::int32_t messageBoxId) {
  m_services->ShowMessageBox(message, title, sessionId, messageBoxId);
}

void CInterProcessNetwork::SendStatusMessageToGUI(std::int32_t sessionId, std::int32_t kind, const std::wstring& textId,
                                                  const std::wstring& first, const std::wstring& second) {
  m_services->SendStatusMessageToGUI(sessionId, kind, textId, first, second);
}

// This helper and the next differ from SendStatusMessageToGUI only in the kind they fix, 0 here
// and 2 for errors.
void CInterProcessNetwork::SendStatusInfoToGUI(std::int32_t sessionId, const std::wstring& textId,
                                               const std::wstring& first, const std::wstring& second) {
  m_services->SendStatusMessageToGUI(sessionId, kStatusKindInformation, textId, first, second);
}

void CInterProcessNetwork::SendStatusErrorToGUI(std::int32_t sessionId, const std::wstring& textId,
                                                const std::wstring& first, const std::wstring& second) {
  m_services->SendStatusMessageToGUI(sessionId, kStatusKindError, textId, first, second);
}

void CInterProcessNetwork::ShowProxyDialog(const std::wstring& description, HubServices::ProxyAnswer answer) {
  // Works on the hub stored by SetInterProcessNetwork, not on this object's own services.
  HubServices::ShowProxyDialog(GetInterProcessNetwork(), description, std::move(answer));
}

void CInterProcessNetwork::Received_ProviderRegistration(const CommandPtr& request, const ConnectorPtr& connector) {
  m_services->Received_ProviderRegistration(request, connector);
}

void CInterProcessNetwork::Received_ProviderRegistration_SendResponse(const CommandPtr& request,
                                                                      const ConnectorPtr& connector, bool handled,
                                                                      const boost::system::error_code& error) {
  m_services->Received_ProviderRegistration_SendResponse(request, connector, handled, error);
}

boost::signals2::connection CInterProcessNetwork::ConnectProviderRegistration(
    int group, const HubServices::ProviderRegistrationSignal::slot_type& slot) {
  return m_services->ConnectProviderRegistration(group, slot);
}

void CInterProcessNetwork::SetProviderRegistrationFallback(HubServices::ProviderRegistrationFallback fallback) {
  m_services->SetProviderRegistrationFallback(std::move(fallback));
}

void CInterProcessNetwork::SetIgnoreNextAutoLock(bool flag) { m_services->SetIgnoreNextAutoLock(flag); }

// ---- the process-wide hub ---------------------------------------------------------

void SetInterProcessNetwork(std::shared_ptr<CInterProcessNetwork> hub) {
  // The previous hub ends up in the parameter and is released after the lock, so its destruction
  // may call GetInterProcessNetwork without a deadlock. Passing null clears the process-wide hub.
  std::lock_guard lock(g_hubMutex);
  g_hub.swap(hub);
}

// The result is null until a hub has been set, so callers must test it; the returned copy keeps
// the hub alive while they use it.
std::shared_ptr<CInterProcessNetwork> GetInterProcessNetwork() {
  std::lock_guard lock(g_hubMutex);
  return g_hub;
}

}  // namespace oxnetwork
