#pragma once
// What the client endpoint of the command channel calls in parts that are
// built above it or beside it: the start over local TCP with its handshake
// timers and reconnect, the process's control-centre channel, the router
// clock, the configuration hub, the secure network and the partner name
// cache. The start-up code registers the implementations; a member that is
// not registered (empty) is skipped. (The sessions' pseudo sockets are found
// in their own registry, CPseudoSocket::Find.)
//
// The endpoint also takes its runtime here: the I/O service of its strands
// and timers, the timer factory and the UTC clock of its events and of its
// reply time-outs; empty members mean the shared I/O service, asio's timers
// and the process's clock.

#include <boost/asio/io_context.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "core/runtime/DeadlineTimer.h"
#include "core/runtime/CEvent.h"
#include "core/runtime/SettingsValue.h"

namespace oxhelper {
class BCommand;
class ISettings;
}  // namespace oxhelper

namespace oxinterprocessbase {

class InterProcessBase;
using ChannelCommandPtr = std::shared_ptr<oxhelper::BCommand>;

// The start over local TCP, for a network side in another process: the
// blocking start, the Init-IPC timer of the handshake and the reconnect.
class ILocalTcpStart {
 public:
  virtual ~ILocalTcpStart() = default;
  // True when the channel became initialised.
  virtual bool StartCommunication(InterProcessBase& endpoint, std::optional<std::uint16_t> port, bool force,
                                  bool serviceRunning, const std::shared_ptr<oxhelper::ISettings>& settings,
                                  int settingsScope) = 0;
  // A connector that is not intra-process has begun the authentication.
  virtual void ArmInitIpcTimer(InterProcessBase& endpoint) = 0;
  // The connection broke before the channel was initialised.
  virtual void Reconnect(InterProcessBase& endpoint) = 0;
};

// The process's control-centre channel (device management).
class IControlCenterChannel {
 public:
  virtual ~IControlCenterChannel() = default;
  // Every Control_ControlCenter (type 71) the endpoint receives.
  virtual void HandleIpcCommand(const ChannelCommandPtr& command) = 0;
  // The endpoint stopped: pending requests fail, nothing new connects.
  virtual void Shutdown() = 0;
};
// The process-wide control-centre implementation, taken at construction.
using ControlCenterProvider = std::function<std::weak_ptr<IControlCenterChannel>()>;

// The router clock of a client process.
class IIpcRouterClock {
 public:
  virtual ~IIpcRouterClock() = default;
  // Sends the subscription to the network side.
  virtual void Subscribe() = 0;
  // Every Control_RouterTime (type 107).
  virtual void ReceviedRouterTime(const ChannelCommandPtr& command) = 0;
};
// Sends a control command to the network side while the endpoint exists.
using RouterClockSendFunction = std::function<void(oxhelper::BCommand& command)>;
// True while the endpoint exists and its channel is initialised.
using RouterClockReadyFunction = std::function<bool()>;
using RouterClockFactory =
    std::function<std::shared_ptr<IIpcRouterClock>(RouterClockSendFunction send, RouterClockReadyFunction ready)>;

// The configuration hub of a client process.
class IInterProcessConfigurationHub {
 public:
  virtual ~IInterProcessConfigurationHub() = default;
  // Every Control_Configuration (type 110).
  virtual void HandleIPCResponse(const ChannelCommandPtr& command) = 0;
  // The channel became initialised.
  virtual void HandleIPCConnect() = 0;
  // Decision-data values the GUI side publishes, by key number. Nothing is
  // published while the hub does not serve them.
  virtual void SetDecisionDataValue(const std::map<std::int32_t, SettingsValue>& values) {}
};
using ClientConfigurationHubFactory = std::function<std::shared_ptr<IInterProcessConfigurationHub>()>;

// The secure network of a client process, as far as the channel feeds it.
class ISecureNetworkChannel {
 public:
  virtual ~ISecureNetworkChannel() = default;
  // Data received for a registration (control type 80).
  virtual void HandleBCmdCallback(const ChannelCommandPtr& command) = 0;
  // The result of a send (control type 76).
  virtual void HandleAcknowledge(const ChannelCommandPtr& command) = 0;
  // The endpoint stopped: sends still waiting for their result end.
  virtual void EndpointStopped() {}
};
// The process-wide secure network; empty while there is none.
using SecureNetworkProvider = std::function<std::shared_ptr<ISecureNetworkChannel>()>;

// The process's partner name cache.
class INameCacheChannel {
 public:
  virtual ~INameCacheChannel() = default;
  // A name request (control type 62).
  virtual void HandleNameRequest(const ChannelCommandPtr& command) = 0;
  // Names pushed by another process (control type 63).
  virtual void HandleNamePush(const ChannelCommandPtr& command) = 0;
};
// The process-wide cache; empty while none has been created.
using NameCacheProvider = std::function<std::shared_ptr<INameCacheChannel>()>;

struct ClientEndpointCollaborators {
  boost::asio::io_context* service = nullptr;
  oxhelper::DeadlineTimerFactory timers;
  std::shared_ptr<oxhelper::IUtcClock> clock;

  std::shared_ptr<ILocalTcpStart> localTcpStart;
  ControlCenterProvider controlCenter;
  RouterClockFactory routerClockFactory;
  ClientConfigurationHubFactory configurationHubFactory;
  NameCacheProvider nameCache;
  // Asked once by an endpoint that holds the secure network for its life.
  SecureNetworkProvider secureNetwork;
};

}  // namespace oxinterprocessbase
