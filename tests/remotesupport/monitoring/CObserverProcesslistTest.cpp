#include "remotesupport/monitoring/CObserverProcesslist.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ProcessTable.h"
#include "remotesupport/monitoring/CMonitorDataValues.h"
#include "remotesupport/monitoring/MonitorFeatureKeys.h"
#include "tests/remotesupport/monitoring/MonitorTestSupport.h"
#include "tests/support/LogCapture.h"

namespace oxtest::process_list_observer_test {

namespace {

using namespace oxremotesupport;
using oxplatform::ProcessTableEntry;
using boost::posix_time::seconds;
using CProcessList = CObserverProcesslist::CProcessList;

const wchar_t kNotReadable[] = L"CProcessList: process table not readable";

std::size_t CountLines(const LogCapture& log, const std::wstring& text) {
  std::size_t count = 0;
  for (const auto& [level, line] : log.Lines()) count += level == 300 && line == text;
  return count;
}

// The field of an entry of a list, of the class Data.
template <typename Data>
auto Field(const std::shared_ptr<IMonitorData>& list, std::int32_t pid, std::int32_t field) {
  const auto& entries = dynamic_cast<const CMonitorDataInternal&>(*list).GetChildren();
  const auto& entry = dynamic_cast<const CMonitorDataInternal&>(*entries.at(pid)).GetChildren();
  return dynamic_cast<const Data&>(*entry.at(field)).GetValues().at(0);
}

class ProcessListObserverTest : public MonitorTest {
 protected:
  ProcessListObserverTest() { Table(std::vector<ProcessTableEntry>{{1, "launchd", Now(), std::nullopt}}); }
  ~ProcessListObserverTest() override {
    observer_->Reset();
    oxplatform::ClearProcessTableOverrideForTesting();
  }

  std::int64_t Now() const { return wallClock_->WallTimeMicroseconds(); }
  void Table(std::optional<std::vector<ProcessTableEntry>> table) {
    oxplatform::OverrideProcessTableForTesting(std::move(table));
  }

  const std::shared_ptr<RecordedValues> values_ = RecordedValues::Create();
  const std::shared_ptr<CObserverProcesslist> observer_ = CObserverProcesslist::GetInstance(values_->Callback());
};

// The start samples on the subscribing thread and the timer at once on the
// Monitoring Thread: two tables almost at once, then one every 3 s.
TEST_F(ProcessListObserverTest, SubscribingPublishesTwoTablesAtOnce) {
  observer_->AddFeature(kProcessListFeature);
  // The direct one is there; the timer's may be already.
  EXPECT_GE(values_->Count(), 1u);
  DrainMonitorThread();
  EXPECT_EQ(values_->Count(), 2u);
  EXPECT_EQ(timers_->RequestedDelays().front(), seconds(3));
  Advance(seconds(3), 1);
  ASSERT_EQ(values_->Count(), 3u);
  EXPECT_EQ(values_->Features(), std::vector<std::int32_t>(3, kProcessListFeature));
  EXPECT_EQ(values_->Values()[2].second->GetType(), -1);
}

// Per process its ID, name, type and whole seconds of running time; of two
// entries with one ID the later in the table is kept.
TEST_F(ProcessListObserverTest, EachEntryHoldsItsFourFields) {
  Table(std::vector<ProcessTableEntry>{
      {42, "Notes", Now() - 90'700'000, "/var/containers/Bundle/Application/A1/Notes.app/Notes"},
      {43, "kworker/0:1", Now() - 999'999, std::nullopt},
      {43, "twice", Now(), std::nullopt},
      {44, "\xc3\xa9t\xc3\xa9", Now() + 500'000, "/usr/bin/ete"},
  });
  const std::shared_ptr<IMonitorData> list = CProcessList::CollectProcessList();
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(dynamic_cast<const CMonitorDataInternal&>(*list).GetChildren().size(), 3u);
  EXPECT_EQ(Field<CMonitorDataInt>(list, 42, MP_PID), 42);
  EXPECT_EQ(Field<CMonitorDataString>(list, 42, MP_NAME), L"Notes");
  EXPECT_EQ(Field<CMonitorDataInt>(list, 42, MP_TYPE), 1);
  EXPECT_EQ(Field<CMonitorDataLong>(list, 42, MP_STARTTIME), 90);
  EXPECT_EQ(Field<CMonitorDataString>(list, 43, MP_NAME), L"twice");
  EXPECT_EQ(Field<CMonitorDataInt>(list, 43, MP_TYPE), 0);
  EXPECT_EQ(Field<CMonitorDataString>(list, 44, MP_NAME), L"\u00e9t\u00e9");
  EXPECT_EQ(Field<CMonitorDataLong>(list, 44, MP_STARTTIME), 0);
}

TEST(ProcessType, AnApplicationLiesInABundleOutsideTheSystemsOwnFolders) {
  struct Case {
    std::optional<std::string> path;
    std::int32_t type;
  };
  const std::vector<Case> cases = {
      {"/var/containers/Bundle/Application/A1/Notes.app/Notes", 1},
      {"/System/Library/CoreServices/SpringBoard.app/SpringBoard", 0},
      {"/System/Library/PrivateFrameworks/Kit.framework/Support/Helper.app/Helper", 0},
      {"/Applications/Notes.app", 0},
      {"/usr/bin/bash", 0},
      {std::nullopt, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(CProcessList::GetProcessType(c.path), c.type) << c.path.value_or("none");
}

// A table that cannot be read is not published as an empty list; it is
// logged once until a sample succeeds.
TEST_F(ProcessListObserverTest, AnUnreadableTableIsNotPublished) {
  LogCapture log;
  Table(std::nullopt);
  observer_->AddFeature(kProcessListFeature);
  Advance(seconds(3), 1);
  EXPECT_EQ(values_->Count(), 0u);
  EXPECT_EQ(CountLines(log, kNotReadable), 1u);

  Table(std::vector<ProcessTableEntry>{});
  Advance(seconds(3), 1);
  ASSERT_EQ(values_->Count(), 1u);
  EXPECT_TRUE(dynamic_cast<const CMonitorDataInternal&>(*values_->Values()[0].second).GetChildren().empty());
  Table(std::nullopt);
  Advance(seconds(3), 1);
  Advance(seconds(3), 1);
  EXPECT_EQ(values_->Count(), 1u);
  EXPECT_EQ(CountLines(log, kNotReadable), 2u);
}

// On the machine: this test's own process is in the list.
TEST(ProcessList, TheMachinesListHoldsThisProcess) {
  oxplatform::ClearProcessTableOverrideForTesting();
  const auto list = CProcessList::CollectProcessList();
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(Field<CMonitorDataInt>(list, ::getpid(), MP_PID), ::getpid());
}

}  // namespace

}  // namespace oxtest::process_list_observer_test
