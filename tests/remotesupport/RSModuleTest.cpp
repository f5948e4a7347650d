/*
 * Checks the module base class: its run-state machine, the listener reports, the acceptance of
 * feature flags, the sending of commands and the verbose command log. Scripted modules answer each
 * hook as a test dictates and record the calls, while a listener on the manager records the state
 * changes. Most rules are written as tables whose cases first walk a new module along a path of
 * run states and then make the one request under test. The sending tests use a session world and
 * drain it before they look at what was sent.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/runtime/Logging.h"
#include "remotesupport/IModuleStateListener.h"
#include "remotesupport/RSModule.h"
#include "tests/remotesupport/RemoteSupportSessionWorld.h"
#include "tests/support/LogCapture.h"

namespace oxtest::rs_module_test {

using oxremotesupport::RSModule;

namespace {

class RecordingListener : public oxremotesupport::IModuleStateListener {
 public:
  void OnModuleStateChanged(std::int32_t moduleType, std::uint32_t runState, void* data) override {
    // The pointer is kept as it came and is only compared later, never dereferenced.
    changes.push_back({moduleType, runState, data});
  }
  struct Change {
    std::int32_t type;
    std::uint32_t state;
    void* data;
  };
  std::vector<Change> changes;
  // Reduces the record to the states in the order they were told, so a case can compare them with
  // a plain list.
  std::vector<std::uint32_t> States() const {
    std::vector<std::uint32_t> states;
    for (const Change& change : changes) states.push_back(change.state);
    return states;
  }
};

// Gives each test its own manager and listener and puts the previous log level back afterwards.
class RSModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_level = oxhelper::GetLogLevel();
    // Low enough for the level 70 lines checked below; at 100 they are dropped, as the last test
    // shows.
    oxhelper::SetLogLevel(50);
    // Manager and listener are member initialisers, so both exist by the time SetUp runs.
    manager->AddModuleStateListener(listener);
  }
  void TearDown() override { oxhelper::SetLogLevel(m_level); }

  // A chat module of a manager without session, whose listener records.
  std::shared_ptr<TestModuleManager> manager =
      std::make_shared<TestModuleManager>(7, TestModuleManager::ModuleDescriptions{});
  std::shared_ptr<RecordingListener> listener = std::make_shared<RecordingListener>();
  // Each call makes a new module in the undefined state with supported flags A = 1 and B = 0.
  std::shared_ptr<ScriptedModule> Chat(std::int32_t type = 3) {
    return std::make_shared<ScriptedModule>(type, 1, 0, manager, ScriptedModule::Script{});
  }

 private:
  int m_level = 100;
};

struct LifeCycleCase {
  const char* name;
  std::vector<std::uint32_t> path;  // requests that lead to the state the case starts from
  std::uint32_t request;
  bool hookResult;  // what init, start or stop answers to the request
  // The state expected afterwards; for an ignored request it equals the state before.
  std::uint32_t state;
  // States told to listeners for this request alone, in order; empty when the state did not
  // change.
  std::vector<std::uint32_t> notified;
  // Hooks expected to run, in order. A failed init, start or stop is not followed by its "on..."
  // hook.
  std::vector<std::string> calls;
  std::wstring line;  // empty: no life-cycle line
  int level;
};

TEST_F(RSModuleTest, RunStateFollowsTheLifeCycleTableAndTellsTheListenersOfEveryChange) {
  // States are written as numbers: 1 undefined, 2 initialised, 4 pending, 8 started, 16 stopped,
  // 32 error. Listeners hear of changes only, so a failed init from undefined reports 32, while
  // the same failure from error reports nothing. A repeated error request still runs onError. A
  // known state requested out of order is ignored without a life-cycle line, whereas the unknown
  // number 3 is logged.
  const LifeCycleCase cases[] = {
      {"initialise", {}, 2, true, 2, {2}, {"init", "onInitialized"}, L"Module initialized: RSModuleType_Chat", 100},
      {"init fails", {}, 2, false, 32, {32}, {"init"}, L"Init Module failed: RSModuleType_Chat", 300},
      {"init fails from error", {32}, 2, false, 32, {}, {"init"}, L"Init Module failed: RSModuleType_Chat", 300},
      {"initialise after error", {32}, 2, true, 2, {2}, {"init", "onInitialized"}, L"Module initialized", 100},
      {"initialise after stop", {2, 8, 16}, 2, true, 2, {2}, {"init", "onInitialized"}, L"Module initialized", 100},
      {"pending", {2}, 4, true, 4, {4}, {}, L"", 0},
      {"pending before initialised", {}, 4, true, 1, {}, {}, L"", 0},
      {"start", {2}, 8, true, 8, {8}, {"start", "onStarted"}, L"Module started: RSModuleType_Chat", 100},
      {"start from pending fails",
       {2, 4},
       8,
       false,
       32,
       {32},
       {"start"},
       L"Start Module failed: RSModuleType_Chat",
       300},
      {"start before initialised", {}, 8, true, 1, {}, {}, L"", 0},
      {"stop", {2, 8}, 16, true, 16, {16}, {"stop", "onStopped"}, L"Module stopped: RSModuleType_Chat", 100},
      {"stop fails", {2, 8}, 16, false, 32, {32}, {"stop"}, L"Stop Module failed: RSModuleType_Chat", 300},
      {"stop when only initialised", {2}, 16, true, 2, {}, {}, L"", 0},
      {"initialise when started", {2, 8}, 2, true, 8, {}, {}, L"", 0},
      {"error", {2}, 32, true, 32, {32}, {"onError"}, L"", 0},
      {"error again", {32}, 32, true, 32, {}, {"onError"}, L"", 0},
      {"unknown state",
       {},
       3,
       true,
       1,
       {},
       {},
       L"RSModule::setRunState: Unhandled state: 3 current state: RunState_Undefined",
       300},
  };
  for (const LifeCycleCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::shared_ptr<ScriptedModule> module = Chat();
    // The path runs before the hook results are set. In "stop fails" the steps 2 and 8 must
    // succeed, or the module would never be in the started state from which stop is tried.
    for (std::uint32_t step : c.path) module->setRunState(step, nullptr);
    const std::uint32_t before = module->GetRunState();
    // Calls and changes left by the path are discarded, so the expectations cover the request
    // alone.
    module->ClearCalls();
    listener->changes.clear();
    // One answer serves the three hooks, as a request runs at most one of them.
    module->GetScript().initResult = module->GetScript().startResult = module->GetScript().stopResult = c.hookResult;
    LogCapture log;
    int data = 0;
    // The return value is the previous state, not the new one: starting from 2 returns 2 and
    // leaves 8. This holds for failed and ignored requests too.
    EXPECT_EQ(module->setRunState(c.request, nullptr, &data), before);
    EXPECT_EQ(module->GetRunState(), c.state);
    EXPECT_EQ(listener->States(), c.notified);
    for (const auto& change : listener->changes) {
      EXPECT_EQ(change.type, 3);
      // A failed hook's error state is told without the caller's data.
      EXPECT_EQ(change.data, c.hookResult ? static_cast<void*>(&data) : nullptr);
    }
    EXPECT_EQ(module->Calls(), c.calls);
    if (!c.line.empty()) EXPECT_TRUE(log.Contains(c.line, c.level)) << std::string(c.line.begin(), c.line.end());
    if (c.line.empty()) EXPECT_FALSE(log.Contains(L"Module ")) << "no life-cycle line expected";
  }
}

// The type has no name, so the life-cycle line falls back to the number and the name lookup adds
// its own warning.
TEST_F(RSModuleTest, AnUnknownModuleTypeIsNamedByItsNumber) {
  const std::shared_ptr<ScriptedModule> module = Chat(99);
  LogCapture log;
  module->setRunState(oxremotesupport::RunState_Initialized, nullptr);
  EXPECT_TRUE(log.Contains(L"Module initialized: 99", 100));
  EXPECT_TRUE(log.Contains(L"RSModuleTypeHelper::GetString: RSModuleType 99 not known.", 200));
}

TEST_F(RSModuleTest, AModuleWhoseManagerIsGoneCannotReportNorSend) {
  // An empty weak pointer locks to null just as an expired one does, so it stands in for a
  // destroyed manager.
  auto module = std::make_shared<ScriptedModule>(3, 1, 0, std::weak_ptr<oxremotesupport::RSModuleManager_Base>(),
                                                 ScriptedModule::Script{});
  LogCapture log;
  module->setRunState(oxremotesupport::RunState_Initialized, nullptr);
  module->setRunState(oxremotesupport::RunState_Started, nullptr);
  // The state still advances; only the report to the manager is lost.
  EXPECT_EQ(module->GetRunState(), oxremotesupport::RunState_Started);
  EXPECT_TRUE(log.Contains(L"RSModule::NotifyRSModuleManager: pModuleManager is null", 300));
  EXPECT_EQ(module->GetSession(), nullptr);
  EXPECT_EQ(module->GetSessionID(), -1);
  // The module is started, so this failure comes from the missing session and not from the run
  // state.
  EXPECT_EQ(module->TrySendModuleCommand(RemoteSupportSessionWorld::Stream(6), 22), RSModule::Send_Failed);
  EXPECT_TRUE(log.Contains(L"RSModule::TrySendModuleCommand: pSession is null", 300));
}

TEST_F(RSModuleTest, FeatureFlagsAreTakenOnlyWhenStoppedOrUndefinedAndSupported) {
  struct Case {
    const char* name;
    std::vector<std::uint32_t> path;
    std::uint32_t a;
    std::uint32_t b;
    bool accepted;
    std::wstring line;
  };
  // The module below supports A = 1 and B = 2, and each word is checked on its own: asking for A =
  // 2 or B = 1 is refused. Asking for no flags is accepted. Supported flags are still refused in
  // the initialised, started and error states.
  const Case cases[] = {
      {"nothing asked, undefined", {}, 0, 0, true, L""},
      {"supported, undefined", {}, 1, 2, true, L""},
      {"supported, stopped", {2, 8, 16}, 1, 0, true, L""},
      {"flag A not supported", {}, 2, 0, false, L"RSModule::setFeatureFlags: skipped - flags not supported"},
      {"flag B not supported", {}, 1, 1, false, L"RSModule::setFeatureFlags: skipped - flags not supported"},
      {"initialised", {2}, 1, 0, false, L"RSModule::setFeatureFlags: skipped - wrong runstate RunState_Initialized"},
      {"started", {2, 8}, 1, 0, false, L"RSModule::setFeatureFlags: skipped - wrong runstate RunState_Started"},
      {"error", {32}, 1, 0, false, L"RSModule::setFeatureFlags: skipped - wrong runstate RunState_Error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto module = std::make_shared<ScriptedModule>(3, 1, 2, manager, ScriptedModule::Script{});
    for (std::uint32_t step : c.path) module->setRunState(step, nullptr);
    LogCapture log;
    EXPECT_EQ(module->setFeatureFlags(c.a, c.b), c.accepted);
    // A refused request must leave both words at the zero they had in the new module.
    EXPECT_EQ(module->GetFeatureFlagsA(), c.accepted ? c.a : 0u);
    EXPECT_EQ(module->GetFeatureFlagsB(), c.accepted ? c.b : 0u);
    if (!c.line.empty()) EXPECT_TRUE(log.Contains(c.line, 300));
  }
}

TEST_F(RSModuleTest, OnlyAStartedModuleHandsItsCommandsToTheSession) {
  RemoteSupportSessionWorld world;
  world.Running();
  world.OnStrand([&] { world.session->CreateModuleStream(22); });
  // Ties stream type 22 to the ID 2201, which the sent command must carry even though the caller
  // names only the type.
  world.OwnStreamSubscribed(22, 2201);
  struct Case {
    const char* name;
    std::vector<std::uint32_t> path;
    bool disable;
    std::int32_t result;
    std::wstring runState;
  };
  // The three states before a start share one result, while stopped, disabled and error each give
  // their own.
  const Case cases[] = {
      {"undefined", {}, false, RSModule::Send_NotStarted, L"RunState_Undefined"},
      {"initialised", {2}, false, RSModule::Send_NotStarted, L"RunState_Initialized"},
      {"pending", {2, 4}, false, RSModule::Send_NotStarted, L"RunState_Pending"},
      {"started", {2, 8}, false, RSModule::Send_Handed, L""},
      {"stopped", {2, 8, 16}, false, RSModule::Send_Stopped, L"RunState_Stopped"},
      {"disabled", {}, true, RSModule::Send_Disabled, L"RunState_Disabled"},
      {"error", {32}, false, RSModule::Send_Failed, L"RunState_Error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto module = std::make_shared<ScriptedModule>(3, 1, 0, world.manager, ScriptedModule::Script{});
    // State changes that are given the session run on its strand.
    world.OnStrand([&] {
      for (std::uint32_t step : c.path) module->setRunState(step, world.session);
      if (c.disable) module->Disable();
    });
    // Counted after the path, so anything sent on the way to the state is not taken for the
    // command.
    const std::size_t before = world.Sent().size();
    LogCapture log;
    oxhelper::BCommand command = RemoteSupportSessionWorld::Stream(6);
    command.AddParamInt(1, 42);
    EXPECT_EQ(module->TrySendModuleCommand(command, 22), c.result);
    // Queued work is finished before the sent commands are read, so both a sent command and an
    // absent one are judged on the final list.
    world.Drain();
    const auto sent = world.Sent();
    if (c.result == RSModule::Send_Handed) {
      ASSERT_EQ(sent.size(), before + 1);
      EXPECT_EQ(sent.back().command.GetCommandType(), 6);
      EXPECT_EQ(sent.back().command.GetStreamId(), 2201);
      EXPECT_FALSE(log.Contains(L"is not started yet"));
    } else {
      EXPECT_EQ(sent.size(), before);
      // The same wording is used for each refusal, even for a stopped or disabled module; the run
      // state at the end tells them apart.
      EXPECT_TRUE(log.Contains(
          L"RSModule::TrySendModuleCommand: Module RSModuleType_Chat is not started yet. Runstate: " + c.runState, 70));
    }
  }
}

TEST_F(RSModuleTest, ATrackedModuleCommandIsAPendingRequest) {
  RemoteSupportSessionWorld world;
  world.Running();
  auto module = std::make_shared<ScriptedModule>(12, 1, 0, world.manager, ScriptedModule::Script{});
  world.OnStrand([&] {
    module->setRunState(2, world.session);
    module->setRunState(8, world.session);
  });
  EXPECT_EQ(module->GetSessionID(), RemoteSupportSessionWorld::kSessionId);
  // The third argument asks for tracking. The session then lists command type 48 among its pending
  // requests, in addition to sending it.
  EXPECT_EQ(module->TrySendModuleCommand(RemoteSupportSessionWorld::RS(48), 14, true), RSModule::Send_Handed);
  world.Drain();
  EXPECT_EQ(world.session->GetPendingRequests(), std::vector<std::uint8_t>{48});
  EXPECT_EQ(world.Sent().back().command.GetCommandType(), 48);
}

TEST_F(RSModuleTest, VerboseModuleCommandLinesNameTheCommandAndAddWhatIsGiven) {
  struct Case {
    bool incoming;
    std::wstring operation;
    std::wstring data;
    std::wstring line;
  };
  // An empty operation or data string drops its label and separator too, so the first case ends
  // right after the command name.
  const Case cases[] = {
      {true, L"", L"", L"RSModule::LogVerboseModuleCommand: Incoming: RSCmdRequestScreenshot"},
      {false, L"op7", L"", L"RSModule::LogVerboseModuleCommand: Outgoing: RSCmdRequestScreenshot, OperationID: op7"},
      {false, L"", L"5 bytes", L"RSModule::LogVerboseModuleCommand: Outgoing: RSCmdRequestScreenshot, Data: 5 bytes"},
      {true, L"op7", L"x",
       L"RSModule::LogVerboseModuleCommand: Incoming: RSCmdRequestScreenshot, OperationID: op7, Data: x"},
  };
  for (const Case& c : cases) {
    LogCapture log;
    RSModule::LogVerboseModuleCommand(48, c.incoming, c.operation, c.data);
    // The capture is new for each case, so one call must give exactly one line. Asserting the
    // count also guards the index below.
    ASSERT_EQ(log.Lines().size(), 1u);
    EXPECT_EQ(log.Lines()[0].second, c.line);
    EXPECT_EQ(log.Lines()[0].first, 70);
  }
  // The line has level 70, so a threshold of 100 must suppress it. TearDown restores the level
  // from before the test.
  oxhelper::SetLogLevel(100);
  LogCapture quiet;
  RSModule::LogVerboseModuleCommand(48, true, L"", L"");
  EXPECT_TRUE(quiet.Lines().empty());
}

}  // namespace
}  // namespace oxtest::rs_module_test
