#pragma once
// What the network-side hub of the command channel calls in the parts of the
// network side that sit above it: the listener for local TCP connections, the
// secure-network adapter, the configuration handler and hub, the hub services
// of the control commands, the per-session handlers found through the session
// table, operating-system session control, the terminal server, the keep-alive
// client with its router clock, the router-time subscriptions, the statistics
// default header, the outgoing-session factory, the send to the master and the
// online state. The network start registers the implementations; a member that
// is not registered (null or empty) is skipped: the hub then behaves as if the
// part had nothing to do.

#include <boost/asio/ip/address.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/runtime/PlatformHelpers.h"
#include "ipc/CProcessConnector.h"

namespace oxclientbase {
class IOXBaseClock;
}

namespace oxnetwork {

class CInterProcessNetwork;
class MachineSettings;

using ConnectorPtr = std::shared_ptr<oxhelper::CProcessConnector>;
using CommandPtr = std::shared_ptr<oxhelper::BCommand>;

// The listener for local TCP connections of client processes.
class IChannelAcceptServer {
 public:
  virtual ~IChannelAcceptServer() = default;
  // The accepted connectors, in order of acceptance (a copy).
  virtual std::vector<ConnectorPtr> GetConnectors() const = 0;
  // Removes the first entry that is this connector.
  virtual void RemoveConnector(const ConnectorPtr& connector) = 0;
  // Closes the listening socket; accepted connectors stay.
  virtual void Close() = 0;
};
// Opens a listener on the address and port whose connectors carry the event
// function; throws boost::system::system_error when it cannot open, bind or
// listen.
using ChannelAcceptServerFactory = std::function<std::shared_ptr<IChannelAcceptServer>(
    std::uint16_t port, const oxhelper::CProcessConnector::EventFunction& eventFunction,
    const boost::asio::ip::address& address)>;

// The secure network relayed over the channel (control types 75, 78, 79, 81).
class ISecureNetworkIPCAdapter {
 public:
  virtual ~ISecureNetworkIPCAdapter() = default;
  virtual void HandleCommand(const CommandPtr& command, const ConnectorPtr& connector) = 0;
  // A process has gone: its registrations end.
  virtual void ProcessLost(const ConnectorPtr& connector) = 0;
};
using SecureNetworkIPCAdapterFactory =
    std::function<std::shared_ptr<ISecureNetworkIPCAdapter>(const std::weak_ptr<CInterProcessNetwork>& hub)>;

// The network side's configuration hub; the channel hub only holds it.
class IConfigurationHubNetwork {
 public:
  virtual ~IConfigurationHubNetwork() = default;
};
// The configuration requests of client processes (control type 110).
class IConfigurationIPCCommandHandler {
 public:
  virtual ~IConfigurationIPCCommandHandler() = default;
  virtual void HandleDirectCommand(const CommandPtr& command, const ConnectorPtr& connector) = 0;
  virtual void HandleProcessDisconnect(std::int32_t sessionId, std::uint32_t processType) = 0;
};
// Sends to the processes of the mask in the session without queueing; false
// when the hub is gone.
using ConfigurationSendFunction =
    std::function<bool(const CommandPtr& command, std::uint32_t processMask, std::int32_t sessionId)>;
using ConfigurationHubFactory =
    std::function<std::shared_ptr<IConfigurationHubNetwork>(const std::shared_ptr<MachineSettings>& settings)>;
// Creates the handler and wires it to the configuration hub.
using ConfigurationHandlerFactory = std::function<std::shared_ptr<IConfigurationIPCCommandHandler>(
    const std::shared_ptr<IConfigurationHubNetwork>& hub, ConfigurationSendFunction send)>;

// The control commands that the hub's services execute: types 3, 11, 14, 15,
// 17, 23, 30, 35, 36, 44, 46, 47, 53, 58, 64, 72, 106 and 113, and the session
// command 27 (lock the workstation when the session ends).
class IHubServices {
 public:
  virtual ~IHubServices() = default;
  virtual void HandleControlCommand(const CommandPtr& command, const ConnectorPtr& connector) = 0;
  virtual void ReceivedSessionAutoLockWorkstation(const CommandPtr& command, const ConnectorPtr& connector) = 0;
};

// A session's single door to the channel: the hub's entries for commands that
// a client process sent for the session.
class IIPCHandler {
 public:
  virtual ~IIPCHandler() = default;
  virtual void ProcessSessionCommand(const CommandPtr& command, const ConnectorPtr& connector) = 0;  // class 2
  virtual void ProcessOXCommand(const CommandPtr& command) = 0;                                      // class 4
  virtual void ProcessRSCommand(const CommandPtr& command) = 0;                                      // class 12
  virtual void ProcessMeetingCommand(const CommandPtr& command) = 0;                                 // class 6
  virtual void ProcessMeetingAuthenticationCommand(const CommandPtr& command) = 0;                   // class 8
};

// What the hub needs of one network session.
struct ChannelSession {
  // The operating-system session the network session belongs to (-1: any).
  std::int32_t osSessionId = -1;
  std::shared_ptr<IIPCHandler> ipcHandler;
};

// The table of network sessions.
class IChannelSessionTable {
 public:
  virtual ~IChannelSessionTable() = default;
  virtual std::optional<ChannelSession> FindSessionByOXSessionID(std::uint32_t sessionId) = 0;
};

// Operating-system session control.
class IOSSessionControl {
 public:
  virtual ~IOSSessionControl() = default;
  // Ends every network session of the operating-system session.
  virtual void TerminateWindowsSession(std::int32_t sessionId, std::int32_t endCode, bool onlyOutgoing) = 0;
  // A process of this type has left the operating-system session.
  virtual void ProcessLeftSession(std::uint32_t processType, std::int32_t sessionId) = 0;
};

// The client's description from its Control_InitIPC (parameters 4, 5, 6, 7, 14, 15).
struct ChannelClientDescription {
  std::wstring version;
  std::wstring productCode;
  std::wstring language;
  bool hideOnlineState = false;
  std::uint32_t capabilities1 = 0;
  std::uint32_t capabilities2 = 0;
};

// The terminal server's records of operating-system sessions and their processes.
class ITerminalServer {
 public:
  virtual ~ITerminalServer() = default;
  virtual void AddGuiSession(std::int32_t sessionId) = 0;
  virtual void ProcessConnected(std::int32_t processId, std::int32_t sessionId, std::uint32_t processType,
                                const ChannelClientDescription& description) = 0;
  virtual void SendStatusInfo(std::int32_t sessionId, bool toGui, bool toDesktop) = 0;
  // The device ID of the session (0 when none).
  virtual oxhelper::WendrakeID GetWendrakeIDOfSession(std::int32_t sessionId) = 0;
  // The process id of a known process of the type in the session, 0 when none.
  virtual std::int32_t GetProcessIdOfType(std::int32_t sessionId, std::uint32_t processType) = 0;
  virtual bool IsLogoffPending(std::int32_t sessionId) = 0;
  virtual bool IsRebootPending(std::int32_t sessionId) = 0;
  virtual void ProcessTerminated(std::int32_t processId) = 0;
};

// Creates an outgoing session from a session command of type 2.
class IOutgoingSessionFactory {
 public:
  virtual ~IOutgoingSessionFactory() = default;
  virtual void Create(const CommandPtr& command, const ConnectorPtr& connector) = 0;
};

// Sends a command to the master over the keep-alive channel from a device ID.
class IMasterCommandSender {
 public:
  virtual ~IMasterCommandSender() = default;
  virtual void SendBCommandToMaster(const CommandPtr& command, oxhelper::WendrakeID senderId) = 0;
};

// Going online and offline; both schedule the change and return.
class IOnlineControl {
 public:
  virtual ~IOnlineControl() = default;
  virtual void Online() = 0;
  virtual void Offline(int onlineState) = 0;
};

// The keep-alive client, as far as the hub needs it.
class IKeepAliveClient {
 public:
  virtual ~IKeepAliveClient() = default;
  virtual std::shared_ptr<oxclientbase::IOXBaseClock> GetRouterClock() = 0;
};
// The process-wide keep-alive client; null while there is none.
using KeepAliveClientProvider = std::function<std::shared_ptr<IKeepAliveClient>()>;

// The processes subscribed to router time, owned by the hub.
class IRouterClockSubscriptions {
 public:
  virtual ~IRouterClockSubscriptions() = default;
  virtual void SetClock(const std::shared_ptr<oxclientbase::IOXBaseClock>& clock) = 0;
  virtual void Unsubscribe(const ConnectorPtr& connector) = 0;
};
using RouterClockSubscriptionsFactory = std::function<std::shared_ptr<IRouterClockSubscriptions>()>;

// Builds (code, settings, router clock) and installs the default header of
// usage-statistics events.
using StatisticsDefaultHeaderInstaller = std::function<void(
    int code, const std::shared_ptr<MachineSettings>& settings, const std::shared_ptr<oxclientbase::IOXBaseClock>& clock)>;

struct HubCollaborators {
  ChannelAcceptServerFactory acceptServerFactory;
  SecureNetworkIPCAdapterFactory secureNetworkAdapterFactory;
  ConfigurationHubFactory configurationHubFactory;
  ConfigurationHandlerFactory configurationHandlerFactory;
  std::shared_ptr<IHubServices> hubServices;
  std::shared_ptr<IChannelSessionTable> sessionTable;
  std::shared_ptr<IOSSessionControl> osSessionControl;
  std::shared_ptr<ITerminalServer> terminalServer;
  std::shared_ptr<IOutgoingSessionFactory> outgoingSessionFactory;
  std::shared_ptr<IMasterCommandSender> masterCommandSender;
  std::shared_ptr<IOnlineControl> onlineControl;
  KeepAliveClientProvider keepAliveClient;
  RouterClockSubscriptionsFactory routerClockSubscriptionsFactory;
  StatisticsDefaultHeaderInstaller statisticsDefaultHeader;
};

}  // namespace oxnetwork
