#pragma once
// What the network-side hub of the command channel calls in the parts of the
// network side that sit above it: the listener for local TCP connections, the
// secure-network adapter, the configuration handler and hub, the per-session
// handlers found through the session table, operating-system session control,
// the terminal server, the keep-alive client with its router clock, the
// router-time subscriptions, the statistics default header, the
// outgoing-session factory, the send to the master and the online state, and
// for the hub's services the proxy configuration, the master connector, the
// online notifications, the instant-support handler, the connection guard,
// the secure-network sender, the session statistics collector and the texts
// held for partners. The network start registers the implementations; a
// member that is not registered (null or empty) is skipped: the hub then
// behaves as if the part had nothing to do.

#include <boost/asio/ip/address.hpp>
#include <boost/system/error_code.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/runtime/PlatformHelpers.h"
#include "core/runtime/ProxyOptions.h"
#include "ipc/CProcessConnector.h"

namespace oxclientbase {
class IOXBaseClock;
}
namespace oxhelper {
class ExpiringTextStore;
class IUtcClock;
}  // namespace oxhelper

namespace oxnetwork {

class CInterProcessNetwork;
class IPCHandler;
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

// Records the start or the end of a black-screen period of one session.
class IBlackScreenRecorder {
 public:
  virtual ~IBlackScreenRecorder() = default;
  virtual void RecordStart(bool flag) = 0;
  virtual void RecordEnd() = 0;
};

// What the hub needs of one network session.
struct ChannelSession {
  // The operating-system session the network session belongs to (-1: any).
  std::int32_t osSessionId = -1;
  std::shared_ptr<IPCHandler> ipcHandler;
  // The session's kind and its exclusion flag in the session table.
  std::int32_t sessionKind = 0;
  bool excluded = false;
  // The session's statistics recorder of black-screen periods (may be null).
  std::shared_ptr<IBlackScreenRecorder> blackScreen;
};

// The table of network sessions.
class IChannelSessionTable {
 public:
  virtual ~IChannelSessionTable() = default;
  virtual std::optional<ChannelSession> FindSessionByOXSessionID(std::uint32_t sessionId) = 0;
  // The sessions of the operating-system session (-1: all), in ID order.
  virtual std::vector<ChannelSession> GetSessions(std::int32_t osSessionId) = 0;
  virtual std::int32_t GetSessionCount() = 0;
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
  // The connector of the process that connected (its process ID is set).
  virtual void ProcessConnected(const ConnectorPtr& connector, std::int32_t sessionId, std::uint32_t processType,
                                const ChannelClientDescription& description) = 0;
  virtual void SendStatusInfo(std::int32_t sessionId, bool toGui, bool toDesktop) = 0;
  // The device ID of the session (0 when none).
  virtual oxhelper::WendrakeID GetWendrakeIDOfSession(std::int32_t sessionId) = 0;
  // The process id of a known process of the type in the session, 0 when none.
  virtual std::int32_t GetProcessIdOfType(std::int32_t sessionId, std::uint32_t processType) = 0;
  virtual bool IsLogoffPending(std::int32_t sessionId) = 0;
  virtual bool IsRebootPending(std::int32_t sessionId) = 0;
  virtual void ProcessTerminated(std::int32_t processId) = 0;
  // Stores a value in the record of the operating-system session (control type 17).
  virtual void SetSessionValue(std::int32_t sessionId, std::int32_t value) = 0;
  // The operating-system session of the active user; -1 when there is none.
  virtual std::int32_t GetActiveUserSession() = 0;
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
class IHubKeepAliveClient {
 public:
  virtual ~IHubKeepAliveClient() = default;
  virtual std::shared_ptr<oxclientbase::IOXBaseClock> GetRouterClock() = 0;
  // Posts a reconnect of the keep-alive connection.
  virtual void DoReconnect() = 0;
};
// The process-wide keep-alive client; null while there is none.
using KeepAliveClientProvider = std::function<std::shared_ptr<IHubKeepAliveClient>()>;

// The processes subscribed to router time, owned by the hub.
class IRouterClockSubscriptions {
 public:
  virtual ~IRouterClockSubscriptions() = default;
  virtual void SetClock(const std::shared_ptr<oxclientbase::IOXBaseClock>& clock) = 0;
  // Records the connector and sends it the current router time when one is known.
  virtual void Subscribe(const ConnectorPtr& connector) = 0;
  virtual void Unsubscribe(const ConnectorPtr& connector) = 0;
  // Sends the connector the current router time once, when one is known.
  virtual void SendCurrentTime(const ConnectorPtr& connector) = 0;
};
using RouterClockSubscriptionsFactory = std::function<std::shared_ptr<IRouterClockSubscriptions>()>;

// Builds (code, settings, router clock) and installs the default header of
// usage-statistics events.
using StatisticsDefaultHeaderInstaller = std::function<void(
    int code, const std::shared_ptr<MachineSettings>& settings, const std::shared_ptr<oxclientbase::IOXBaseClock>& clock)>;

// A proxy as the proxy configuration holds it: where it is, the credentials
// and the proxy type (-1: none).
struct ProxyEntry {
  oxhelper::ProxyOptions options;
  std::int32_t proxyType = -1;
};

// The network side's proxy configuration.
class IProxyConfiguration {
 public:
  virtual ~IProxyConfiguration() = default;
  // The proxy in use; empty when there is none.
  virtual std::optional<ProxyEntry> GetCurrentProxy() = 0;
  // New credentials for the proxy in use.
  virtual void UpdateProxy(const ProxyEntry& entry) = 0;
  // The proxy settings of control type 15 (parameters 1 to 6).
  virtual void ApplyProxySettings(const CommandPtr& command) = 0;
};
// The process-wide proxy configuration; null while the network side is offline.
using ProxyConfigurationProvider = std::function<std::shared_ptr<IProxyConfiguration>()>;

// The master's answer to a public-key request.
struct PublicKeyAnswer {
  bool success = false;
  std::vector<std::uint8_t> key;
};

// Requests to the master servers.
class IMasterConnector {
 public:
  virtual ~IMasterConnector() = default;
  // Asks the master to test the device's reachability on the address lists.
  virtual void PingClient(const std::wstring& httpIn, const std::wstring& tcpIn) = 0;
  // Asks for a partner's public key; the answer comes later, on the master
  // connection's thread.
  virtual void GetPublicKey(std::function<void(const PublicKeyAnswer& answer)> answer,
                            oxhelper::WendrakeID partnerId) = 0;
};

// The stored online notification (after a remote reboot or an update).
class IOnlineNotificationSender {
 public:
  virtual ~IOnlineNotificationSender() = default;
  // 1 when a notification was sent.
  virtual std::int32_t Send(std::int32_t kind) = 0;
};

// The instant-support handler's record of provider registrations.
class IInstantSupportRegistrations {
 public:
  virtual ~IInstantSupportRegistrations() = default;
  // Forgets the registration of the device ID.
  virtual void ForgetRegistration(oxhelper::WendrakeID deviceId) = 0;
  // A registration succeeded: the connector and its request.
  virtual void RecordRegistration(const ConnectorPtr& connector, const CommandPtr& request) = 0;
};

// The connection guard's count of remote-control connections.
class IConnectionGuard {
 public:
  virtual ~IConnectionGuard() = default;
  virtual std::uint32_t GetRCConnectionCount(std::int32_t osSessionId) = 0;
};

// Sends a command over the secure network from a device ID of this device.
class ISecureNetworkSender {
 public:
  virtual ~ISecureNetworkSender() = default;
  using Completion = std::function<void(const boost::system::error_code& error, const oxhelper::BCommand& answer)>;
  // The completion runs later, on the secure network's threads.
  virtual void SendBCommand(oxhelper::WendrakeID senderId, const CommandPtr& command, std::int32_t code,
                            Completion completion) = 0;
};

// One value of a usage statistic (control type 23).
using StatisticValue = std::variant<std::int64_t, std::uint64_t, bool, std::wstring>;
// The collector of usage statistics that client processes report.
class ISessionStatisticsCollector {
 public:
  virtual ~ISessionStatisticsCollector() = default;
  virtual void Record(std::int32_t statisticId, const StatisticValue& value) = 0;
};

struct HubCollaborators {
  ChannelAcceptServerFactory acceptServerFactory;
  SecureNetworkIPCAdapterFactory secureNetworkAdapterFactory;
  ConfigurationHubFactory configurationHubFactory;
  ConfigurationHandlerFactory configurationHandlerFactory;
  std::shared_ptr<IChannelSessionTable> sessionTable;
  std::shared_ptr<IOSSessionControl> osSessionControl;
  std::shared_ptr<ITerminalServer> terminalServer;
  std::shared_ptr<IOutgoingSessionFactory> outgoingSessionFactory;
  std::shared_ptr<IMasterCommandSender> masterCommandSender;
  std::shared_ptr<IOnlineControl> onlineControl;
  KeepAliveClientProvider keepAliveClient;
  RouterClockSubscriptionsFactory routerClockSubscriptionsFactory;
  StatisticsDefaultHeaderInstaller statisticsDefaultHeader;
  // The hub's services.
  ProxyConfigurationProvider proxyConfiguration;
  std::shared_ptr<IMasterConnector> masterConnector;
  std::shared_ptr<IOnlineNotificationSender> onlineNotifications;
  std::shared_ptr<IInstantSupportRegistrations> instantSupport;
  std::shared_ptr<IConnectionGuard> connectionGuard;
  std::shared_ptr<ISecureNetworkSender> secureNetworkSender;
  std::shared_ptr<ISessionStatisticsCollector> statisticsCollector;
  // The texts held for partners; the process-wide store when null.
  std::shared_ptr<oxhelper::ExpiringTextStore> heldPartnerTexts;
  // The wall clock of the proxy dialog's time-out; the process's when null.
  std::shared_ptr<oxhelper::IUtcClock> clock;
};

}  // namespace oxnetwork
