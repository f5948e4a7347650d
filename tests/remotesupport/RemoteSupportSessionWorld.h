#pragma once
// A remote-support session with everything around it played by the test: the
// partner at the other end of a pipe socket, the session's participant
// manager (registrations and stream reports by hand), a module manager of
// scripted modules made by a recording factory, the command channel, a hub of
// its own and timers on a manual clock. The I/O service is the test's own and
// runs only inside Drain, on the calling thread: every step is done when the
// call returns, and nothing waits for real time. Header-only and free of the
// test framework, for the tests, the fuzz target and the benchmark.

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/commands/BCommand.h"
#include "core/runtime/ParticipantIdentifier.h"
#include "core/settings/CEventHub.h"
#include "core/settings/EventTypes.h"
#include "core/settings/EventValues.h"
#include "network/session/CConnectParam.h"
#include "network/session/IConnectParamOwner.h"
#include "remotesupport/CRemoteSupportSession.h"
#include "remotesupport/IRSModuleFactory.h"
#include "remotesupport/RSModule.h"
#include "remotesupport/RSModuleManager_Base.h"
#include "tests/support/ManualClock.h"
#include "tests/support/PipeSocket.h"
#include "tests/support/RecordingNetworkSideChannel.h"
#include "tests/support/RecordingParticipantManager.h"

namespace oxtest {

// Runs the service on this thread until nothing is ready.
inline void DrainService(boost::asio::io_context& io) {
  for (int round = 0; round < 100000; ++round) {
    io.restart();
    if (io.poll() == 0) return;
  }
}

// The owner of a test's connection parameters: their participant manager
// talks through the test's channel.
class ChannelOwner : public oxshared::IConnectParamOwner {
 public:
  explicit ChannelOwner(std::shared_ptr<oxshared::INetworkSideChannel> channel) : m_channel(std::move(channel)) {}
  void RegisterConnectParam(const std::shared_ptr<oxshared::CConnectParam>&) override {}
  std::shared_ptr<oxshared::INetworkSideChannel> GetNetworkSideChannel() override { return m_channel; }

 private:
  std::shared_ptr<oxshared::INetworkSideChannel> m_channel;
};

// A module whose hooks answer as scripted and are recorded in order.
class ScriptedModule : public oxremotesupport::RSModule {
 public:
  struct Script {
    bool initResult = true;
    bool startResult = true;
    bool stopResult = true;
    // The stream the module asks for in init (0: none).
    std::uint32_t streamType = 0;
    // The command types the module handles: remote-support (class 12) and stream (class 4).
    std::set<std::uint8_t> rsTypes;
    std::set<std::uint8_t> streamCommandTypes;
    // Each stream command handled is answered on the module's stream with this
    // type (class 4), carrying the received command's parameter 1.
    std::uint8_t answerType = 0;
  };

  ScriptedModule(std::int32_t type, std::uint32_t flagsA, std::uint32_t flagsB,
                 std::weak_ptr<oxremotesupport::RSModuleManager_Base> manager, Script script)
      : RSModule(type, flagsA, flagsB, std::move(manager)), m_script(std::move(script)) {}

  bool ProcessStreamCommand(const CommandPtr& command, const SessionPtr& session) override {
    Record("stream " + std::to_string(command->GetCommandType()));
    if (m_script.streamCommandTypes.count(command->GetCommandType()) == 0) return false;
    if (m_script.answerType != 0) {
      oxhelper::BCommand answer(m_script.answerType);
      answer.SetCommandClass(4);
      const oxhelper::ByteArrayTuple value = command->GetParam(1);
      if (value.first != 0) answer.AddParamByteArray(1, value);
      TrySendModuleCommand(answer, m_script.streamType);
    }
    return true;
  }
  bool ProcessCommand(const CommandPtr& command, const SessionPtr& session) override {
    Record("rs " + std::to_string(command->GetCommandType()));
    return m_script.rsTypes.count(command->GetCommandType()) != 0;
  }
  std::uint32_t GetStreamType() const override { return m_script.streamType; }
  bool init(const SessionPtr& session) override {
    Record("init");
    if (m_script.initResult && m_script.streamType != 0 && session) session->CreateModuleStream(m_script.streamType);
    return m_script.initResult;
  }
  void onInitialized(const SessionPtr&) override { Record("onInitialized"); }
  bool start(const SessionPtr&) override {
    Record("start");
    return m_script.startResult;
  }
  void onStarted(const SessionPtr&) override { Record("onStarted"); }
  void onStopped() override { Record("onStopped"); }
  void onError() override { Record("onError"); }
  bool stop(const SessionPtr&) override {
    Record("stop");
    return m_script.stopResult;
  }

  using RSModule::Disable;
  Script& GetScript() { return m_script; }
  std::vector<std::string> Calls() const {
    std::lock_guard lock(m_mutex);
    return m_calls;
  }
  void ClearCalls() {
    std::lock_guard lock(m_mutex);
    m_calls.clear();
  }

 private:
  void Record(std::string call) {
    std::lock_guard lock(m_mutex);
    m_calls.push_back(std::move(call));
  }

  Script m_script;
  mutable std::mutex m_mutex;
  std::vector<std::string> m_calls;
};

// Makes scripted modules (the script of their type, else the default one)
// and records what it was asked for; types in `refused` get nothing.
class RecordingModuleFactory : public oxremotesupport::IRSModuleFactory {
 public:
  struct Request {
    std::int32_t type = 0;
    std::uint32_t flagsA = 0;
    std::uint32_t flagsB = 0;
  };

  std::map<std::int32_t, ScriptedModule::Script> scripts;
  std::set<std::int32_t> refused;

  std::shared_ptr<oxremotesupport::RSModule> CreateModule(
      std::int32_t type, std::uint32_t flagsA, std::uint32_t flagsB,
      const std::shared_ptr<oxremotesupport::RSModuleManager_Base>& manager) override {
    {
      std::lock_guard lock(m_mutex);
      m_requests.push_back({type, flagsA, flagsB});
    }
    if (refused.count(type) != 0) return nullptr;
    const auto script = scripts.find(type);
    return std::make_shared<ScriptedModule>(type, flagsA, flagsB, manager,
                                            script == scripts.end() ? ScriptedModule::Script{} : script->second);
  }
  std::vector<Request> Requests() const {
    std::lock_guard lock(m_mutex);
    return m_requests;
  }

 private:
  mutable std::mutex m_mutex;
  std::vector<Request> m_requests;
};

// A module manager over the base: the supported modules of a table, commands
// offered to the started modules, modules made through the factory.
class TestModuleManager : public oxremotesupport::RSModuleManager_Base {
 public:
  using ModuleDescription = RSModuleManager_Base::ModuleDescription;

  TestModuleManager(std::int32_t sessionId, ModuleDescriptions supported)
      : RSModuleManager_Base(sessionId), m_table(std::move(supported)) {}

  using RSModuleManager_Base::AddCommonModule;
  using RSModuleManager_Base::InsertModule;

  // Access decided by the test for some types, and further types mapped to items.
  std::map<std::int32_t, std::int32_t> specialAccess;
  std::map<std::int32_t, std::int32_t> specialItems;

  bool LoadSupportedModules(std::int32_t) override {
    for (const auto& [type, description] : m_table) SetSupportedModule(type, description);
    return !m_table.empty();
  }
  bool ProcessRSCommand(const CommandPtr& command, const SessionPtr& session) override {
    return DispatchCommandToModules(command, session, oxremotesupport::RunState_Started);
  }
  bool ProcessTVCommand(const CommandPtr& command, const SessionPtr& session) override {
    return DispatchStreamCommandToModules(command, session, oxremotesupport::RunState_Started);
  }
  bool GetSpecialModuleAccess(std::int32_t type, const oxclientbase::RCAccessControl&, std::int32_t& value) override {
    const auto it = specialAccess.find(type);
    if (it == specialAccess.end()) return false;
    value = it->second;
    return true;
  }
  bool GetSpecialAccessItem(std::int32_t type, std::int32_t& item) override {
    const auto it = specialItems.find(type);
    if (it == specialItems.end()) return false;
    item = it->second;
    return true;
  }
  void TryCreateModule(std::int32_t type, const std::shared_ptr<oxremotesupport::IRSModuleFactory>& factory) override {
    const ModuleDescriptions common = GetCommonModules();
    const auto description = common.find(type);
    if (description == common.end() || IsModuleBlocked(type) || GetModule(type) || !factory) return;
    InsertModule(
        type, factory->CreateModule(type, description->second.flagsA, description->second.flagsB, shared_from_this()));
  }

  std::shared_ptr<ScriptedModule> Module(std::int32_t type) const {
    return std::dynamic_pointer_cast<ScriptedModule>(GetModule(type));
  }

 private:
  const ModuleDescriptions m_table;
};

// The session over the base, with the test's managers and its protected
// operations open to the test.
class TestRemoteSupportSession : public oxremotesupport::CRemoteSupportSession {
 public:
  static std::shared_ptr<TestRemoteSupportSession> Create(
      std::shared_ptr<oxshared::CGeneralSocket> socket, std::shared_ptr<oxshared::CConnectParam> param,
      std::shared_ptr<oxremotesupport::IRSModuleFactory> factory,
      const oxremotesupport::RemoteSupportSessionCollaborators& collaborators,
      std::shared_ptr<oxremotesupport::RSModuleManager_Base> manager,
      std::shared_ptr<oxshared::ICommonParticipantManager> participants) {
    return std::shared_ptr<TestRemoteSupportSession>(
        new TestRemoteSupportSession(std::move(socket), std::move(param), std::move(factory), collaborators,
                                     std::move(manager), std::move(participants)));
  }

  std::shared_ptr<oxremotesupport::RSModuleManager_Base> GetModuleManager() const override { return m_manager; }
  std::shared_ptr<oxshared::ICommonParticipantManager> GetParticipantManager() const override { return m_participants; }
  void SetModuleManager(std::shared_ptr<oxremotesupport::RSModuleManager_Base> manager) {
    m_manager = std::move(manager);
  }

  using CRemoteSupportSession::SetLocalAccessControls;
  using CRemoteSupportSession::SetNegotiatedFlags;
  using CRemoteSupportSession::SetSessionPartner;
  using CRemoteSupportSession::SetNegotiatedProtocolVersion;
  using CRemoteSupportSession::setState;
  using CRemoteSupportSession::StreamRegisteredCallback;
  using CRemoteSupportSession::TimerCallbackSessionEnd;
  using CRemoteSupportSession::TimerCallbackSessionSetup;

 private:
  TestRemoteSupportSession(std::shared_ptr<oxshared::CGeneralSocket> socket,
                           std::shared_ptr<oxshared::CConnectParam> param,
                           std::shared_ptr<oxremotesupport::IRSModuleFactory> factory,
                           const oxremotesupport::RemoteSupportSessionCollaborators& collaborators,
                           std::shared_ptr<oxremotesupport::RSModuleManager_Base> manager,
                           std::shared_ptr<oxshared::ICommonParticipantManager> participants)
      : CRemoteSupportSession(std::move(socket), std::move(param), std::move(factory), collaborators),
        m_manager(std::move(manager)),
        m_participants(std::move(participants)) {}

  std::shared_ptr<oxremotesupport::RSModuleManager_Base> m_manager;
  const std::shared_ptr<oxshared::ICommonParticipantManager> m_participants;
};

class RemoteSupportSessionWorld {
 public:
  static constexpr std::int32_t kSessionId = 7;
  static constexpr std::int32_t kOwnClient = 123456789;
  static constexpr std::int32_t kPartnerClient = 987654321;
  static constexpr std::uint32_t kStream14Id = 1401;

  struct Options {
    // The module manager's supported modules.
    TestModuleManager::ModuleDescriptions supported = {{3, {1, 0}}, {4, {3, 0}}, {5, {3, 0}}};
    // Connect the hub's and the participant manager's handlers.
    bool registerHandlers = true;
    // Start the setup watchdog.
    bool startSetupWatchdog = true;
    // The command channel, shared with another world; empty: the world's own.
    std::shared_ptr<RecordingNetworkSideChannel> channel;
  };

  RemoteSupportSessionWorld() : RemoteSupportSessionWorld(Options()) {}
  explicit RemoteSupportSessionWorld(const Options& options)
      : clock(ManualClock::Create()),
        channel(options.channel ? options.channel : std::make_shared<RecordingNetworkSideChannel>()),
        hub(std::make_shared<oxshared::CEventHub>()),
        socket(std::make_shared<PipeSocket>(kSessionId)),
        owner(std::make_shared<ChannelOwner>(channel)),
        param(oxshared::CConnectParam::Create(owner, 10, false)),
        participants(std::make_shared<RecordingParticipantManager>(
            channel, oxhelper::ParticipantIdentifier(kSessionId, kOwnClient))),
        factory(std::make_shared<RecordingModuleFactory>()),
        manager(std::make_shared<TestModuleManager>(kSessionId, options.supported)) {
    param->SetSessionID(kSessionId);
    oxremotesupport::RemoteSupportSessionCollaborators collaborators;
    collaborators.service = &io;
    collaborators.timers = clock->Factory();
    collaborators.channel = channel;
    collaborators.hub = hub;
    session = TestRemoteSupportSession::Create(socket, param, factory, collaborators, manager, participants);
    manager->LoadSupportedModules(1);
    if (options.startSetupWatchdog) session->StartSetupTimeoutTimer();
    manager->SetSession(session);
    if (options.registerHandlers) session->RegisterStreamHandlers();
    Drain();
  }
  ~RemoteSupportSessionWorld() { Close(); }
  RemoteSupportSessionWorld(const RemoteSupportSessionWorld&) = delete;
  RemoteSupportSessionWorld& operator=(const RemoteSupportSessionWorld&) = delete;

  // Breaks the manager's hold on the session and lets everything the session
  // left (stopped timers' completions) run out. The channel's records go too:
  // a message box waits there in its reply callback, holding the channel.
  void Close() {
    if (manager) manager->Reset();
    session.reset();
    Drain();
    channel->Clear();
  }

  // Runs the service on this thread until nothing is ready.
  void Drain() { DrainService(io); }
  // Runs `work` on the session's strand and drains.
  template <typename Work>
  void OnStrand(Work work) {
    boost::asio::post(session->GetStrand(), std::move(work));
    Drain();
  }
  void Advance(const boost::posix_time::time_duration& by) {
    clock->Advance(by);
    Drain();
  }

  // The partner's command, read through the socket's data callback.
  void PartnerSends(const oxhelper::BCommand& command) {
    socket->Push(command);
    session->NewSocketData();
    Drain();
  }
  static oxhelper::BCommand RS(std::uint8_t type) {
    oxhelper::BCommand command(type);
    command.SetCommandClass(12);
    return command;
  }
  static oxhelper::BCommand Stream(std::uint8_t type) {
    oxhelper::BCommand command(type);
    command.SetCommandClass(4);
    return command;
  }

  // The hub's word that this session's participant manager synchronised.
  void Synchronised(std::int32_t sessionId = kSessionId) {
    auto properties = std::make_shared<oxshared::CEventProperties>();
    properties->SetInt(oxshared::EventParam::SessionId, sessionId);
    hub->FireEvent(oxshared::EventParticipantManagerSynchronized, properties);
    Drain();
  }
  // The own stream of the type was made and subscribed by the own participant.
  void OwnStreamSubscribed(std::uint32_t streamType, std::uint32_t streamId) {
    participants->ReportOwnStreamSubscribed(streamType, streamId);
    Drain();
  }
  // Stream 14 is asked for at the synchronisation and reported subscribed.
  void ConnectStream14() {
    Synchronised();
    OwnStreamSubscribed(14, kStream14Id);
  }
  // The session runs (state 4) with stream 14.
  void Running() {
    ConnectStream14();
    OnStrand([this] { session->setState(oxremotesupport::CStatefulSession::SessionState_Running); });
  }
  // A module of the type, made common, created through the access controls
  // and brought to `state` (2 initialised, 8 started).
  std::shared_ptr<ScriptedModule> Module(std::int32_t type, std::uint32_t state) {
    const auto supported = manager->GetSupportedModules();
    manager->AddCommonModule(type, supported.count(type) ? supported.at(type) : TestModuleManager::ModuleDescription{});
    OnStrand([this] { manager->ApplyAccessControls(factory); });
    std::shared_ptr<ScriptedModule> module = manager->Module(type);
    if (!module) return nullptr;
    OnStrand([this, module, state] {
      module->setRunState(oxremotesupport::RunState_Initialized, session);
      if (state == oxremotesupport::RunState_Started) module->setRunState(oxremotesupport::RunState_Started, session);
    });
    return module;
  }

  std::vector<PipeSocket::SentRecord> Sent() const { return socket->Sent(); }

  boost::asio::io_context io;
  std::shared_ptr<ManualClock> clock;
  std::shared_ptr<RecordingNetworkSideChannel> channel;
  std::shared_ptr<oxshared::CEventHub> hub;
  std::shared_ptr<PipeSocket> socket;

 private:
  std::shared_ptr<ChannelOwner> owner;

 public:
  std::shared_ptr<oxshared::CConnectParam> param;
  std::shared_ptr<RecordingParticipantManager> participants;
  std::shared_ptr<RecordingModuleFactory> factory;
  std::shared_ptr<TestModuleManager> manager;
  std::shared_ptr<TestRemoteSupportSession> session;
};

}  // namespace oxtest
