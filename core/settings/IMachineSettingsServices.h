#pragma once
// What the machine settings call in the parts of the network side that sit
// above the settings: the hub of the command channel, the process connectors
// it talks to, the encryption of master requests, the keep-alive client, the
// online-notification dispatcher, the LAN accept servers and the session
// statistics. Each part registers its implementation here when it starts and
// removes it (null) when it stops; while a service is not registered the
// machine settings skip the call (a change then stays local).

#include <cstdint>
#include <memory>

namespace oxhelper {
class BCommand;
class ISettings;
}  // namespace oxhelper

namespace oxnetwork {

// One peer of the command channel (a process connector).
class IMachineSettingsPeer {
 public:
  virtual ~IMachineSettingsPeer() = default;
  // True once the peer has completed the channel's authentication.
  virtual bool IsAuthenticated() const = 0;
  virtual void SendCommand(const std::shared_ptr<oxhelper::BCommand>& command) = 0;
};

// The network side's hub of the command channel.
class IInterProcessHub {
 public:
  virtual ~IInterProcessHub() = default;
  // Sends to every authenticated peer whose process type is in the mask and
  // whose session matches (-1: every session).
  virtual void SendCommand(const std::shared_ptr<oxhelper::BCommand>& command, std::uint32_t processMask,
                           std::int32_t sessionId) = 0;
  // Recomputes the device's online state from the settings and the peers.
  virtual void UpdateOnlineState() = 0;
  // The device's own ID changed: every process of the channel is told it.
  virtual void OwnIdChanged(std::uint32_t id) {}
};

// The encryption object of master requests.
class IMasterEncryption {
 public:
  virtual ~IMasterEncryption() = default;
  // Creates a new encryption object with the configured key size and
  // publishes it in place of the previous one.
  virtual void InitializeEncryption() = 0;
};

// The keep-alive client.
class IKeepAliveControl {
 public:
  virtual ~IKeepAliveControl() = default;
  // Both schedule the change on the I/O service and return at once.
  virtual void StartKeepAlive() = 0;
  virtual void StopKeepAlive() = 0;
  // Posts a reconnect of the keep-alive connection when the client exists.
  virtual void DoReconnect() = 0;
};

// The process-wide online-notification dispatcher.
class IOnlineNotificationDispatcher {
 public:
  virtual ~IOnlineNotificationDispatcher() = default;
  // Connects the dispatcher's handler to the bool changes of "Is_Logged_In".
  virtual void ConnectLoggedInChanges(oxhelper::ISettings& machineSettings) = 0;
};

// The IPv4 and IPv6 accept servers for direct connections on the local network.
class ILanAcceptServers {
 public:
  virtual ~ILanAcceptServers() = default;
  virtual void CreateLanAcceptServer() = 0;
  // Stops each of the two servers that still exists.
  virtual void RemoveLanAcceptServer() = 0;
};

// The per-process session statistics.
class ISessionStatistics {
 public:
  virtual ~ISessionStatistics() = default;
  virtual void SetSessionStatistic(int entry, std::int64_t value) = 0;
};

// Registration; null removes. The getters give the registered service or null.
void SetInterProcessHub(std::shared_ptr<IInterProcessHub> hub);
std::shared_ptr<IInterProcessHub> GetInterProcessHub();
void SetMasterEncryption(std::shared_ptr<IMasterEncryption> encryption);
std::shared_ptr<IMasterEncryption> GetMasterEncryption();
void SetKeepAliveControl(std::shared_ptr<IKeepAliveControl> keepAlive);
std::shared_ptr<IKeepAliveControl> GetKeepAliveControl();
void SetOnlineNotificationDispatcher(std::shared_ptr<IOnlineNotificationDispatcher> dispatcher);
std::shared_ptr<IOnlineNotificationDispatcher> GetOnlineNotificationDispatcher();
void SetLanAcceptServers(std::shared_ptr<ILanAcceptServers> servers);
std::shared_ptr<ILanAcceptServers> GetLanAcceptServers();
void SetSessionStatistics(std::shared_ptr<ISessionStatistics> statistics);
std::shared_ptr<ISessionStatistics> GetSessionStatistics();

}  // namespace oxnetwork
