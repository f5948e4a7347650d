#pragma once
// A client endpoint of the command channel for tests, benchmarks and fuzz
// targets: the shared client layer with the operations a GUI-type process
// must supply, dispatchers for the classes the GUI side registers (1, 2, 3,
// 4, 6 and 26), and the GUI side's start over an intra-process connection to
// a hub. It records what reaches its hooks. Header-only and free of the test
// framework, so that benchmarks and fuzz targets can use it. Session commands
// are kept whole, so that tests can read what the hub told the GUI.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "core/commands/BCommand.h"
#include "core/runtime/Logging.h"
#include "ipc/CInterProcessNetwork.h"
#include "ipc/CIntraProcessConnector.h"
#include "ipc/CIntraProcessConnectorServer.h"
#include "ipc/InterProcessShared.h"
#include "ipc/IpcCommandDispatcher.h"

namespace oxtest {

class TestClientEndpoint : public oxshared::InterProcessShared {
 public:
  // (command class, command type) of a command that reached a per-class operation.
  using Routed = std::pair<int, int>;

  TestClientEndpoint(std::uint32_t ownType, oxinterprocessbase::ClientEndpointCollaborators collaborators)
      : InterProcessShared(ownType, std::move(collaborators)) {
    for (std::uint8_t commandClass : {1, 2, 3, 26, 6, 4}) {
      RegisterCommandClassDispatcher(commandClass, std::make_shared<oxinterprocessbase::IpcCommandDispatcher>());
    }
  }

  // The GUI side's intra-process start: a new connector linked to the server,
  // the handshake begun on the calling thread. With `wait` it then waits for
  // the initialised event (the I/O service must run on other threads).
  void StartIntraProcessConnection(oxhelper::CIntraProcessConnectorServer& server, boost::asio::io_context& io,
                                   bool wait = false) {
    if (oxhelper::GetLogLevel() <= 100) oxhelper::LogText(L"Starting intra process connection", 100);
    PrepareNewConnection();
    ReleaseTimer(Timer_InitIpc);
    auto connector = oxhelper::CIntraProcessConnector::Create(MakeConnectorEventFunction(), io);
    SetNetworkConnector(connector);
    GetInitialisedEvent().Reset();
    server.Connect(connector);
    EventFunctionInternal(connector, oxhelper::CProcessConnector::EventFuncError_DataAvailable);
    if (wait) GetInitialisedEvent().Wait(boost::posix_time::time_duration(boost::posix_time::not_a_date_time));
  }
  void StartIntraProcessConnection(oxnetwork::CInterProcessNetwork& hub, boost::asio::io_context& io,
                                   bool wait = false) {
    StartIntraProcessConnection(*hub.GetIntraProcessServer(), io, wait);
  }

  // Slots a subclass supplies.
  std::shared_ptr<oxinterprocessbase::ISecureNetworkChannel> GetSecureNetwork() override { return secureNetwork; }
  void EventConnectFailed() override {
    ++connectFailed;
    SetState(State_Idle);
    GetInitialisedEvent().Set(4, 1);
  }
  void EventReadFailed() override { ++readFailed; }
  void TerminateProcess() override { ++terminated; }
  int GetSubclassCode() const override { return 71; }

  // Hooks, recorded.
  void OnServiceInitialized() override { ++serviceInitialized; }
  void OnServiceInitFlag(bool flag) override { serviceInitFlags.push_back(flag); }
  void OnSessionProcessConnected() override { ++sessionProcessConnected; }
  void OnAfterShutdown() override { ++afterShutdown; }

  // Per-class operations: recorded, then the base's behaviour.
  void ProcessControlCommand(const CommandPtr& command) override {
    Record(command);
    InterProcessShared::ProcessControlCommand(command);
  }
  void ProcessSessionCommand(const CommandPtr& command) override {
    Record(command);
    {
      std::lock_guard lock(m_mutex);
      m_sessionCommands.push_back(command);
    }
    InterProcessShared::ProcessSessionCommand(command);
  }
  void ProcessStreamCommand(const CommandPtr& command) override {
    Record(command);
    InterProcessShared::ProcessStreamCommand(command);
  }
  void ProcessWakeupCommand(const CommandPtr& command) override {
    Record(command);
    InterProcessShared::ProcessWakeupCommand(command);
  }
  void ProcessClass3Command(const CommandPtr& command) override {
    Record(command);
    DispatchToCommandClassHandler(command);
  }
  void ProcessClass6Command(const CommandPtr& command) override {
    Record(command);
    DispatchToCommandClassHandler(command);
  }
  void ProcessClass26Command(const CommandPtr& command) override {
    Record(command);
    DispatchToCommandClassHandler(command);
  }

  std::vector<Routed> RoutedCommands() const {
    std::lock_guard lock(m_mutex);
    return m_routed;
  }
  // Whether a command of the class and type came (without copying the record).
  bool HasRouted(int commandClass, int type) const {
    std::lock_guard lock(m_mutex);
    for (const Routed& routed : m_routed) {
      if (routed.first == commandClass && routed.second == type) return true;
    }
    return false;
  }
  // The session commands (class 2) that came, whole and in order of arrival.
  std::vector<CommandPtr> SessionCommands() const {
    std::lock_guard lock(m_mutex);
    return m_sessionCommands;
  }
  std::size_t RoutedCount() const {
    std::lock_guard lock(m_mutex);
    return m_routed.size();
  }
  void ClearRouted() {
    std::lock_guard lock(m_mutex);
    m_routed.clear();
    m_sessionCommands.clear();
  }

  // What tests reach of the protected interface.
  using InterProcessBase::PrepareNewConnection;
  using InterProcessBase::SetNetworkConnector;
  using InterProcessBase::SetState;

  std::shared_ptr<oxinterprocessbase::ISecureNetworkChannel> secureNetwork;
  std::atomic<int> connectFailed{0};
  std::atomic<int> readFailed{0};
  std::atomic<int> terminated{0};
  std::atomic<int> serviceInitialized{0};
  std::atomic<int> sessionProcessConnected{0};
  std::atomic<int> afterShutdown{0};
  std::vector<bool> serviceInitFlags;

 private:
  void Record(const CommandPtr& command) {
    std::lock_guard lock(m_mutex);
    m_routed.emplace_back(command->GetCommandClass(), command->GetCommandType());
  }

  mutable std::mutex m_mutex;
  std::vector<Routed> m_routed;
  std::vector<CommandPtr> m_sessionCommands;
};

}  // namespace oxtest
