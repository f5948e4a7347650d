#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/date_time/gregorian/gregorian_types.hpp>

#include <memory>
#include <mutex>

#include "core/runtime/CEvent.h"
#include "ipc/ExpiringTextStore.h"
#include "support/ManualClock.h"
#include "tests/support/ScriptedChannelClient.h"

namespace oxtest::expiring_text_store_test {

using oxhelper::ExpiringTextStore;

namespace {

// A clock that moves only when told to: time passing moves both readings, a
// step moves the wall clock alone.
class SteppedUtcClock : public oxhelper::IUtcClock {
 public:
  boost::posix_time::ptime Now() const override {
    std::lock_guard lock(m_mutex);
    return m_now;
  }
  boost::posix_time::time_duration SteadyNow() const override {
    std::lock_guard lock(m_mutex);
    return m_steady;
  }
  void WaitFor(std::condition_variable&, std::unique_lock<std::mutex>&,
               const boost::posix_time::time_duration&) const override {}
  void Advance(const boost::posix_time::time_duration& by) {
    std::lock_guard lock(m_mutex);
    m_now += by;
    m_steady += by;
  }
  void StepWallClock(const boost::posix_time::time_duration& by) {
    std::lock_guard lock(m_mutex);
    m_now += by;
  }

 private:
  mutable std::mutex m_mutex;
  // Half a second past a full second: filing times are kept in whole seconds.
  boost::posix_time::ptime m_now{boost::gregorian::date(2024, 3, 1),
                                 boost::posix_time::hours(12) + boost::posix_time::milliseconds(500)};
  boost::posix_time::time_duration m_steady = boost::posix_time::seconds(5000) + boost::posix_time::milliseconds(500);
};

class ExpiringTextStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto factory = timers->Factory();
    store = ExpiringTextStore::Create(
        io,
        [this, factory](boost::asio::io_context& service) {
          ++timersMade;
          return factory(service);
        },
        utc);
  }
  // Both clocks move together; due sweeps run.
  void Advance(long seconds) {
    utc->Advance(boost::posix_time::seconds(seconds));
    timers->Advance(boost::posix_time::seconds(seconds));
    oxtest::ScriptedChannelClient::Pump(io);
  }

  boost::asio::io_context io;
  std::shared_ptr<oxtest::ManualClock> timers = oxtest::ManualClock::Create();
  std::shared_ptr<SteppedUtcClock> utc = std::make_shared<SteppedUtcClock>();
  int timersMade = 0;
  std::shared_ptr<ExpiringTextStore> store;
};

TEST_F(ExpiringTextStoreTest, AnEntryLivesAtLeastASweepIntervalAndLessThanTwo) {
  store->Add(L"early", 1, 2);
  Advance(1);
  store->Add(L"late", 2, 1);  // 59 seconds before the first sweep
  EXPECT_EQ(timers->PendingWaits(), 1u);
  Advance(59);
  EXPECT_EQ(store->Size(), 2u) << "a text exactly 60 seconds old is kept";
  Advance(60);
  EXPECT_EQ(store->Size(), 0u);
  EXPECT_EQ(timers->PendingWaits(), 0u) << "a sweep that leaves nothing does not wait again";
  EXPECT_EQ(store->Take(2, 1), L"");
}

TEST_F(ExpiringTextStoreTest, FilingAgainReplacesTheTextAndRestartsItsLife) {
  store->Add(L"first", 7, 8);
  Advance(30);
  store->Add(L"second", 7, 8);
  Advance(30);  // sweep: the entry is 30 seconds old
  Advance(59);
  EXPECT_EQ(store->Size(), 1u);
  EXPECT_EQ(store->Take(7, 8), L"second");
  EXPECT_EQ(store->Take(7, 8), L"");
}

TEST_F(ExpiringTextStoreTest, TheTimerWaitsOnlyWhileEntriesExist) {
  store->Add(L"a", 1, 1);
  store->Add(L"b", 1, 2);
  EXPECT_EQ(store->Take(9, 9), L"");
  EXPECT_EQ(timers->PendingWaits(), 1u) << "a missing key leaves the timer alone";
  EXPECT_EQ(store->Take(1, 1), L"a");
  EXPECT_EQ(timers->PendingWaits(), 1u);
  store->Remove(1, 2);
  EXPECT_EQ(timers->PendingWaits(), 0u) << "the last entry's removal cancels the wait";
  oxtest::ScriptedChannelClient::Pump(io);

  store->Add(L"c", 3, 3);
  EXPECT_EQ(timers->PendingWaits(), 1u);
  EXPECT_EQ(timersMade, 1) << "the same timer waits again";
  Advance(120);
  EXPECT_EQ(store->Size(), 0u);
}

TEST_F(ExpiringTextStoreTest, ClearDropsEverythingAndTheNextTextMakesANewTimer) {
  store->Add(L"a", 1, 1);
  store->Clear();
  EXPECT_EQ(store->Size(), 0u);
  EXPECT_EQ(timers->PendingWaits(), 0u);
  oxtest::ScriptedChannelClient::Pump(io);
  store->Add(L"b", 1, 1);
  EXPECT_EQ(timersMade, 2);
  EXPECT_EQ(timers->PendingWaits(), 1u);
  Advance(60);
  EXPECT_EQ(store->Take(1, 1), L"b");
}

// A text's life is measured on the monotonic clock: the wall clock set an
// hour on does not drop a fresh text, set an hour back does not keep an old
// one.
TEST_F(ExpiringTextStoreTest, AStepOfTheWallClockNeitherShortensNorStretchesALife) {
  store->Add(L"fresh", 1, 1);
  utc->StepWallClock(boost::posix_time::hours(1));
  Advance(60);
  EXPECT_EQ(store->Take(1, 1), L"fresh");

  store->Add(L"old", 2, 2);
  utc->StepWallClock(-boost::posix_time::hours(2));
  Advance(60);
  Advance(60);
  EXPECT_EQ(store->Size(), 0u);
}

}  // namespace

}  // namespace oxtest::expiring_text_store_test
