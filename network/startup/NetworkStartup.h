#pragma once
// The start and stop of the network side, and its online state.
//
// The application core calls InitializeGlobalPointers once, then
// StartupWendrake on the main thread, and ShutdownWendrake at termination.
// Between start and stop the network side is online (keep-alive client
// running) or offline; the changes between the two, and the start and stop of
// the keep-alive client alone, run on one sequence (StartupSequence): Online,
// Offline, StartKeepAlive and StopKeepAlive queue a request that one worker
// thread runs in turn, coalesced with the requests still waiting. An
// exception thrown in a transition ends that transition only; it is logged.
//
// State 3 (stopped) is final: nothing starts or goes online again in this
// process. The objects made here are process-wide; the stop releases them in
// a fixed order, the shared I/O service last.
//
// The start and the stop: a stop waits for a start in progress, so that it
// never tears down what the start goes on to use; "stopping" is recorded under
// the start mutex before anything is torn down, and a second stop returns at
// once. A start after a stop has begun returns false. The start mutex guards
// only these flags: nothing is called under it.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <variant>

#include "ipc/CInterProcessNetwork.h"

namespace oxclientbase {
struct ProxyInfo;
}
namespace oxencrypt {
class SecureNetwork;
}

namespace oxnetwork {

enum EOnlineState : std::int32_t {
  OnlineState_NotStarted = 0,
  OnlineState_Online = 1,
  OnlineState_Offline = 2,
  OnlineState_Stopped = 3,
};

// The network interface object the application core hands to the start: it
// creates, starts, and stops and destroys the configuration controller; its
// other platform hooks do nothing on this platform.
class IOXNetwork {
 public:
  virtual ~IOXNetwork() = default;
  virtual void CreateConfigurationController(const std::shared_ptr<oxencrypt::SecureNetwork>& secureNetwork) = 0;
  virtual void StartConfigurationController() = 0;
  virtual void StopAndDestroyConfigurationController() = 0;
};

// One value of the network process's decision data.
using DecisionDataValue = std::variant<std::int32_t, std::wstring>;
using DecisionData = std::map<std::int32_t, DecisionDataValue>;
// One value given to the statistic manager.
using StatisticManagerValue = std::variant<std::int32_t, std::wstring>;

// The parts of the network side that the start creates, starts, stops and
// releases. Each member left empty is a part not built yet: skipped.
struct NetworkStartParts {
  // The usage statistics and their manager.
  std::function<void()> createStatistics;
  std::function<void(std::int32_t id, const StatisticManagerValue& value)> setStatisticValue;
  std::function<void()> releaseStatistics;
  // The instant-support handler.
  std::function<void()> createInstantSupportHandler;
  std::function<void()> releaseInstantSupportHandler;
  // The remote-support modules' reference to the machine settings (null releases it).
  std::function<void(const std::shared_ptr<MachineSettings>& settings)> setRemoteSupportMachineSettings;
  // Start statistics and the version-changed check (network modes 1 and 3).
  std::function<void()> createStartStatistics;
  std::function<void()> releaseStartStatistics;
  std::function<void()> initVersionChanged;
  // Connects the online notifications to "Is_Logged_In" (with the machine
  // settings' change handlers).
  std::function<void()> connectOnlineNotifications;
  // The network process's decision data for the configuration hub.
  std::function<void(const DecisionData& data)> publishDecisionData;
  // Makes the network side's machine identifier, publishes it, connects it to
  // changes of "ClientIC" and lets it compute its identifiers.
  std::function<void()> initializeClientMID;
  // A new network-side secure network (the process-wide factory's product).
  std::function<std::shared_ptr<oxencrypt::SecureNetwork>()> makeSecureNetwork;
  // Shuts the shared secure-network stack down.
  std::function<void()> shutdownSecureNetwork;
  // The table of operating-system sessions.
  std::function<void()> startTerminalServer;
  std::function<void()> stopTerminalServer;
  // The session records: close the accept servers, empty the session table,
  // end every session with a reason, release the accept-server list.
  std::function<void()> closeAcceptServers;
  std::function<void()> clearSessionTable;
  std::function<void(std::int32_t reason)> endAllSessions;
  std::function<void()> releaseAcceptServers;
  // The local-network road: the accept servers' registry (accepted
  // connections get the local-network routing handler) and the direct
  // outgoing connect, before the LAN servers may start.
  std::function<void()> installLanRoad;
  // The hub's collaborators of the session-record parts (session table,
  // operating-system session control, terminal server, connection guard ...),
  // added to those the start registers itself.
  std::function<void(HubCollaborators& collaborators)> addHubCollaborators;
  // Registrations of the keep-alive client's helpers after the client is made
  // (handler services ...) and their removal before it goes.
  std::function<void()> registerKeepAliveServices;
  std::function<void()> releaseKeepAliveServices;
};

// The application's parts: what the start uses when no test replaced them.
NetworkStartParts DefaultNetworkStartParts();
// Replaces the parts (tests, before InitializeGlobalPointers).
void SetNetworkStartParts(NetworkStartParts parts);

void InitializeGlobalPointers(std::shared_ptr<IOXNetwork> network);
// True when the network side runs (also when it already ran); false after a
// stop or when the hub could not start.
bool StartupWendrake(const std::wstring& language, NetworkMode mode,
                     const std::shared_ptr<oxclientbase::ProxyInfo>& proxy);
// Safe when the network side never started or was stopped already.
void ShutdownWendrake();

void Online();
void Offline(std::int32_t state);
void StartKeepAlive();
void StopKeepAlive();

EOnlineState GetOnlineState();
// The second (monotonic) at which the network side last went online; 0 before.
std::uint64_t GetOnlineTimeSeconds();
// The network interface object given to InitializeGlobalPointers.
std::shared_ptr<IOXNetwork> GetOXNetwork();
// The proxy given to the start; empty when none was given.
std::shared_ptr<oxclientbase::ProxyInfo> GetStartProxyInfo();
// Ends every session through the session records (nothing while they are not built).
void EndAllSessionsOfNetwork(std::int32_t reason);

// Waits until every transition queued so far has run.
void WaitForNetworkTransitions();
// The thread that runs the transitions (tests).
std::thread::id GetNetworkTransitionThreadId();

}  // namespace oxnetwork
