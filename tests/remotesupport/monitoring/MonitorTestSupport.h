#pragma once
// What the monitor tests share: the values an observer's callback received,
// a way to let the Monitoring Thread run what is queued on it, and a fixture
// whose timers (the seam's default) and platform clock move only when the
// test advances them.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/runtime/OXWorkerThread.h"
#include "core/runtime/ThreadManageriOS.h"
#include "platform/Clock.h"
#include "remotesupport/monitoring/CMonitorDataValues.h"
#include "remotesupport/monitoring/IMonitorData.h"
#include "tests/support/Eventually.h"
#include "tests/support/ManualClock.h"

namespace oxtest {

// Waits until the Monitoring Thread has run everything queued on it before.
inline void DrainMonitorThread() {
  std::promise<void> done;
  auto future = done.get_future();
  oxhelper::ThreadManageriOS::getInstanceOfMonitorThread()->performOnThread([&done] { done.set_value(); });
  ASSERT_EQ(future.wait_for(std::chrono::seconds(60)), std::future_status::ready);
}

// The values a callback received, in order, from any thread.
class RecordedValues : public std::enable_shared_from_this<RecordedValues> {
 public:
  using Value = std::pair<std::int32_t, std::shared_ptr<oxremotesupport::IMonitorData>>;

  static std::shared_ptr<RecordedValues> Create() { return std::make_shared<RecordedValues>(); }

  std::function<void(std::int32_t, const std::shared_ptr<oxremotesupport::IMonitorData>&)> Callback() {
    return [self = shared_from_this()](std::int32_t feature, const std::shared_ptr<oxremotesupport::IMonitorData>& data) {
      std::lock_guard lock(self->mutex_);
      self->values_.emplace_back(feature, data);
      self->changed_.notify_all();
    };
  }

  // True once at least `count` values came (false after a generous bound).
  bool WaitFor(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return values_.size() >= count; });
  }
  std::vector<Value> Values() const {
    std::lock_guard lock(mutex_);
    return values_;
  }
  std::size_t Count() const {
    std::lock_guard lock(mutex_);
    return values_.size();
  }
  // The features of the values, in order.
  std::vector<std::int32_t> Features() const {
    std::vector<std::int32_t> features;
    for (const Value& value : Values()) features.push_back(value.first);
    return features;
  }
  // The elements of value `index`, which must be of the class Data.
  template <typename Data>
  auto Elements(std::size_t index) const {
    using Vector = std::decay_t<decltype(std::declval<const Data&>().GetValues())>;
    const auto values = Values();
    if (index >= values.size()) {
      ADD_FAILURE() << "no value " << index;
      return Vector{};
    }
    const auto* data = dynamic_cast<const Data*>(values[index].second.get());
    if (!data) {
      ADD_FAILURE() << "value " << index << " is of another class";
      return Vector{};
    }
    return data->GetValues();
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Value> values_;
};

class MonitorTest : public ::testing::Test {
 protected:
  MonitorTest() {
    timers_->InstallAsDefault();
    previousClock_ = oxplatform::SetClock(wallClock_);
  }
  ~MonitorTest() override {
    DrainMonitorThread();
    ManualClock::UninstallDefault();
    oxplatform::SetClock(previousClock_);
  }

  // Moves the clocks on and waits until every due tick has run on the
  // Monitoring Thread: a periodic monitor's timer is armed again once its
  // tick is queued there. `timers` is the number of timers running.
  void Advance(const boost::posix_time::time_duration& by, std::size_t timers) {
    DrainMonitorThread();  // timers started meanwhile are armed there
    timers_->Advance(by);
    ASSERT_TRUE(Eventually([&] { return timers_->PendingWaits() == timers; }));
    DrainMonitorThread();
  }

  const std::shared_ptr<ManualClock> timers_ = ManualClock::Create();
  const std::shared_ptr<oxplatform::ManualClock> wallClock_ = std::make_shared<oxplatform::ManualClock>();
  std::shared_ptr<const oxplatform::IClock> previousClock_;
};

}  // namespace oxtest
