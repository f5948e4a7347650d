// The running-processes module in the device's session (system version 8.4,
// where the device offers it), played from the partner's side over a
// process table the test sets: the full list on request, then the
// processes that appear and disappear.
#include <gtest/gtest.h>

#include <json/writer.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/commands/BCommand.h"
#include "platform/ProcessTable.h"
#include "remotesupport/RSModule.h"
#include "remotesupport/monitoring/CMonitorDataInternal.h"
#include "remotesupport/monitoring/CMonitorDataValues.h"
#include "remotesupport/monitoring/MonitorFeatureKeys.h"
#include "remotesupport/monitoring/ProcessListObserverManager.h"
#include "tests/remotesupport/RemoteSupportSessionWorld.h"
#include "tests/remotesupport/monitoring/MonitorModuleWorld.h"
#include "tests/support/LogCapture.h"

namespace oxtest::process_module_server_test {

namespace {

using namespace oxremotesupport;
using boost::posix_time::seconds;
using oxhelper::BCommand;
using oxplatform::ProcessTableEntry;

constexpr std::int32_t kModule = CProcessModule_Server::kModuleType;
// Every process of the tables started this long before the first one was set.
constexpr std::int64_t kRunningBefore = 90;

class ProcessModuleServerTest : public MonitorModuleWorldTest {
 protected:
  ~ProcessModuleServerTest() override { oxplatform::ClearProcessTableOverrideForTesting(); }

  // The table of processes by ID (named by their IDs' names below).
  void Table(const std::vector<std::int32_t>& ids) {
    std::vector<ProcessTableEntry> table;
    for (const std::int32_t id : ids) table.push_back({id, Name(id), start_, std::nullopt});
    oxplatform::OverrideProcessTableForTesting(table);
  }
  static std::string Name(std::int32_t id) { return id == 10 ? "alpha" : id == 20 ? "beta" : "gamma"; }
  // A process's object with all four fields, `running` seconds after its start.
  std::string Process(std::int32_t id, std::int64_t running) const {
    return "\"" + std::to_string(id) + "\":{\"MP_NAME\":\"" + Name(id) + "\",\"MP_PID\":" + std::to_string(id) +
           ",\"MP_STARTTIME\":" + std::to_string(running) + ",\"MP_TYPE\":0}";
  }
  // The seconds the processes have run by now.
  std::int64_t Running() const { return (wallClock_->WallTimeMicroseconds() - start_) / 1'000'000; }

  // Made, the fields requested, started; the table of 10 and 20.
  void Started(const std::vector<std::int32_t>& fields) {
    Table({10, 20});
    MakeWorld("8.4");
    SubscribeModule(kModule);
    ASSERT_EQ(script_->RequestProvidedFeatures(kModule, fields), fields) << script_->Failure();
    ConfirmModule(kModule);
    Deliver();
  }

  const std::int64_t start_ = wallClock_->WallTimeMicroseconds() - kRunningBefore * 1'000'000;
};

// Nothing before the partner's RS 34; then the whole list at once (RS 35,
// the stored list), later the processes that appeared and disappeared (RS
// 33), and nothing while the list stays the same.
TEST_F(ProcessModuleServerTest, TheFullListOnRequestThenItsChanges) {
  Started({1, 2, 6, 7});
  Advance(seconds(3), 1);
  Deliver();
  EXPECT_TRUE(SentOf(35).empty());
  EXPECT_TRUE(SentOf(33).empty());

  ASSERT_TRUE(script_->RequestRunningProcesses());
  std::optional<BCommand> all = script_->AwaitRunningProcesses();
  ASSERT_TRUE(all) << script_->Failure();
  EXPECT_EQ(all->GetParamInt(1).first, 4u);
  EXPECT_EQ(all->GetParamInt(1).second, 1);
  EXPECT_EQ(all->GetParamStringA(4).second, "{" + Process(10, Running()) + "," + Process(20, Running()) + "}\n");

  Table({20, 30});
  Advance(seconds(3), 1);
  Deliver();
  std::optional<BCommand> update = script_->AwaitProcessStateUpdate();
  ASSERT_TRUE(update) << script_->Failure();
  EXPECT_EQ(update->GetParamStringA(1).second, "{" + Process(30, Running()) + "}\n");
  EXPECT_EQ(update->GetParamStringA(3).second, "{\"10\":null}\n");

  Advance(seconds(3), 1);
  Deliver();
  EXPECT_EQ(SentOf(33).size(), 1u);
  EXPECT_EQ(SentOf(35).size(), 1u);
}

// Each process object holds the granted fields only.
TEST_F(ProcessModuleServerTest, OnlyTheGrantedFieldsAreWritten) {
  Started({2});
  ASSERT_TRUE(script_->RequestRunningProcesses());
  const std::optional<BCommand> all = script_->AwaitRunningProcesses();
  ASSERT_TRUE(all) << script_->Failure();
  EXPECT_EQ(all->GetParamStringA(4).second, "{\"10\":{\"MP_NAME\":\"alpha\"},\"20\":{\"MP_NAME\":\"beta\"}}\n");
}

// A list for another session is refused with a line.
TEST_F(ProcessModuleServerTest, AnotherSessionsListIsRefused) {
  Started({1, 2});
  ASSERT_TRUE(script_->RequestRunningProcesses());
  ASSERT_TRUE(script_->AwaitRunningProcesses()) << script_->Failure();
  CMonitorDataInternal::Children process;
  process[MP_PID] = std::make_shared<CMonitorDataInt>(40);
  const auto list = std::make_shared<CMonitorDataInternal>(
      CMonitorDataInternal::Children{{40, std::make_shared<CMonitorDataInternal>(process)}});
  LogCapture log;
  Processes()->ProcessMonitorData(kProcessListFeature, 99, list);
  world_->Drain();
  EXPECT_EQ(CountLines(log, L"MonitorModule: no valid remote support session!"), 1u);
  EXPECT_TRUE(SentOf(33).empty());
}

// An update the session refused is not booked as sent: a full list goes
// whole again with the next list, a change is sent again; the failure is
// logged once until a send succeeds.
TEST_F(ProcessModuleServerTest, AnUpdateThatWasNotSentIsSentWithTheNextList) {
  Started({1, 2, 6, 7});
  LogCapture log;
  const std::wstring failed35 = L"ProcessMonitorData: error occurred while sending command: 35 error:5";
  const std::wstring failed33 = L"ProcessMonitorData: error occurred while sending command: 33 error:5";
  Processes()->RefuseNextSends({5, 5});
  ASSERT_TRUE(script_->RequestRunningProcesses());
  Advance(seconds(3), 1);
  Deliver();
  EXPECT_TRUE(SentOf(35).empty());
  Advance(seconds(3), 1);
  Deliver();
  const std::optional<BCommand> all = script_->AwaitRunningProcesses();
  ASSERT_TRUE(all) << script_->Failure();
  EXPECT_EQ(all->GetParamStringA(4).second, "{" + Process(10, Running()) + "," + Process(20, Running()) + "}\n");
  EXPECT_TRUE(SentOf(33).empty());
  EXPECT_EQ(CountLines(log, failed35), 1u);

  Table({20, 30});
  Processes()->RefuseNextSends({5});
  Advance(seconds(3), 1);
  Deliver();
  EXPECT_TRUE(SentOf(33).empty());
  EXPECT_EQ(CountLines(log, failed33), 1u);
  Advance(seconds(3), 1);
  Deliver();
  const std::optional<BCommand> update = script_->AwaitProcessStateUpdate();
  ASSERT_TRUE(update) << script_->Failure();
  EXPECT_EQ(update->GetParamStringA(1).second, "{" + Process(30, Running()) + "}\n");
  EXPECT_EQ(update->GetParamStringA(3).second, "{\"10\":null}\n");
  EXPECT_EQ(Processes()->SentTypes(), (std::vector<int>{35, 35, 35, 33, 33}));
}

// Two sessions with process lists: one's end leaves the other's updates
// flowing.
TEST_F(ProcessModuleServerTest, OneSessionsEndLeavesTheOthersListFlowing) {
  Started({1, 2});
  ASSERT_TRUE(script_->RequestRunningProcesses());
  ASSERT_TRUE(script_->AwaitRunningProcesses()) << script_->Failure();

  // The second session (ID 8) with its own module.
  RemoteSupportSessionWorld second;
  second.param->SetSessionID(8);
  second.Running();
  const auto module = std::make_shared<ScriptedProcessModule>(3, 0, second.manager);
  second.OnStrand([&] {
    module->setRunState(RunState_Initialized, second.session);
    module->setRunState(RunState_Started, second.session);
    BCommand request = RemoteSupportSessionWorld::RS(22);
    request.AddParamInt(1, kModule);
    request.AddParamVectorOfInt(2, {1, 2});
    module->ProcessCommand(std::make_shared<BCommand>(request), second.session);
    module->ProcessCommand(std::make_shared<BCommand>(RemoteSupportSessionWorld::RS(34)), second.session);
  });
  EXPECT_EQ(module->SentTypes(), std::vector<int>{35});
  const auto manager = ProcessListObserverManager::GetInstance();
  EXPECT_EQ(manager->GetSubscribers(kProcessListFeature), (std::vector<std::int32_t>{World::kSessionId, 8}));

  PartnerEndsTheSession();
  EXPECT_EQ(manager->GetSubscribers(kProcessListFeature), std::vector<std::int32_t>{8});

  Table({20, 30});
  Advance(seconds(3), 1);
  Deliver();
  second.Drain();
  EXPECT_EQ(module->SentTypes(), (std::vector<int>{35, 33}));
  second.OnStrand([&] { module->setRunState(RunState_Stopped, second.session); });
  EXPECT_TRUE(manager->GetSubscribers(kProcessListFeature).empty());
  EXPECT_FALSE(manager->GetFactory()->IsAttached(kProcessListFeature));
}

// The process JSON over a nested list: per entry its key in decimal, a
// nested entry as an object of its own, a leaf under its granted field's
// name; other leaves are left out. Texts beyond ASCII are written escaped.
TEST(ProcessJsonTest, NestedEntriesAsObjectsLeavesByTheirGrantedNames) {
  CMonitorDataInternal::Children inner;
  inner[MP_PID] = std::make_shared<CMonitorDataInt>(5);
  inner[MP_NAME] = std::make_shared<CMonitorDataString>(L"n\u00e4me");
  inner[MP_STARTTIME] = std::make_shared<CMonitorDataLong>(std::int64_t{1} << 40);
  inner[4] = std::make_shared<CMonitorDataInt>(3);
  CMonitorDataInternal::Children list;
  list[5] = std::make_shared<CMonitorDataInternal>(inner);
  list[100] = std::make_shared<CMonitorDataInternal>(CMonitorDataInternal::Children{});
  list[MP_NAME] = std::make_shared<CMonitorDataString>(L"top");
  list[MP_STARTTIME] = nullptr;
  const Json::Value json = CProcessModule_Server::BuildProcessJson(list, {MP_NAME, MP_STARTTIME, 4});
  EXPECT_EQ(Json::FastWriter().write(json),
            "{\"100\":{},\"5\":{\"MP_NAME\":\"n\\u00e4me\",\"MP_SERVICE_COUNT\":3,\"MP_STARTTIME\":1099511627776},"
            "\"MP_NAME\":\"top\"}\n");
  EXPECT_EQ(Json::FastWriter().write(CProcessModule_Server::BuildProcessJson({}, {1})), "{}\n");
}

}  // namespace
}  // namespace oxtest::process_module_server_test
