#include "core/runtime/RecurringTimer.h"

#include "core/runtime/BasicIOService.h"
#include "core/runtime/Logging.h"


#include <set>
#include <vector>

namespace oxhelper {
namespace {

struct Registry {
  std::mutex mutex;
  std::set<std::shared_ptr<IRecurringTimer>> timers;
};

Registry& GetRegistry() {
  // Never destroyed: timers may complete on workers while the process exits.
  static Registry* registry = new Registry;
  return *registry;
}

}  // namespace

RecurringTimer::RecurringTimer(boost::asio::io_context& service, Handler handler,
                               const boost::posix_time::time_duration& interval, bool recurring,
                               const DeadlineTimerFactory& timers)
    : strand_(boost::asio::make_strand(service)),
      timer_(MakeDeadlineTimer(service, timers)),
      handler_(std::move(handler)),
      interval_(interval),
      recurring_(recurring) {}

std::shared_ptr<RecurringTimer> RecurringTimer::Create(Handler handler, const boost::posix_time::time_duration& interval,
                                                       bool startNow, bool recurring) {
  return Create(GetIOService(), std::move(handler), interval, startNow, recurring);
}

std::shared_ptr<RecurringTimer> RecurringTimer::Create(boost::asio::io_context& service, Handler handler,
                                                       const boost::posix_time::time_duration& interval, bool startNow,
                                                       bool recurring, const DeadlineTimerFactory& timers) {
  std::shared_ptr<RecurringTimer> timer(new RecurringTimer(service, std::move(handler), interval, recurring, timers));
  if (startNow) timer->Start();
  return timer;
}

void RecurringTimer::StopAll() {
  // Stopping releases handlers, whose destructors may start, stop or count
  // timers: the registry's lock is not held meanwhile.
  std::vector<std::shared_ptr<IRecurringTimer>> timers;
  {
    Registry& registry = GetRegistry();
    std::lock_guard lock(registry.mutex);
    timers.assign(registry.timers.begin(), registry.timers.end());
  }
  for (const auto& timer : timers) timer->Stop();
}

size_t RecurringTimer::RegisteredCount() {
  Registry& registry = GetRegistry();
  std::lock_guard lock(registry.mutex);
  return registry.timers.size();
}

void RecurringTimer::Start() {
  {
    std::lock_guard lock(mutex_);
    stopped_ = false;
  }
  {
    Registry& registry = GetRegistry();
    std::lock_guard lock(registry.mutex);
    registry.timers.insert(shared_from_this());
  }
  Schedule();
}

void RecurringTimer::Schedule() {
  std::lock_guard lock(mutex_);
  ScheduleLocked();
}

void RecurringTimer::ScheduleLocked() {
  if (stopped_) return;
  const std::uint64_t wait = ++wait_;
  auto self = shared_from_this();
  // The timer posts the wait's completion (never runs it under this lock); it
  // is handed on to the strand.
  AsyncWaitOn(*timer_, interval_, strand_, [self, wait](const boost::system::error_code& ec) { self->OnWait(ec, wait); });
}

void RecurringTimer::OnWait(const boost::system::error_code& ec, std::uint64_t wait) {
  bool fired = false;
  Handler handler;
  {
    std::lock_guard lock(mutex_);
    if (wait != wait_) return;  // replaced by a later wait
    fired = !ec && !stopped_;
    if (fired) handler = handler_;
  }
  if (fired) {
    if (handler) {
      // A handler that throws must not end the worker nor stop the timer for good.
      try {
        handler();
      } catch (const std::exception& e) {
        LogException(L"RecurringTimer::OnWait(): handler", e);
      } catch (...) {
        LogText(L"RecurringTimer::OnWait(): handler threw an unknown exception", 300);
      }
      handler = nullptr;
    }
    std::lock_guard lock(mutex_);
    if (wait != wait_) return;  // started anew from inside the handler
    if (!recurring_) stopped_ = true;
    // The interval runs from the end of the handler: fixed delay, not fixed rate.
    if (!stopped_) {
      ScheduleLocked();
      return;
    }
  }
  // Stopped, paused or done: the timer leaves the registry, unless it was
  // started again meanwhile.
  Registry& registry = GetRegistry();
  std::lock_guard registryLock(registry.mutex);
  std::lock_guard lock(mutex_);
  if (wait == wait_ && stopped_) registry.timers.erase(shared_from_this());
}

void RecurringTimer::Stop() {
  Handler released;
  {
    std::lock_guard lock(mutex_);
    released.swap(handler_);
    stopped_ = true;
    timer_->Cancel();
  }
  // `released` goes here, after unlocking.
}

void RecurringTimer::Pause() {
  std::lock_guard lock(mutex_);
  stopped_ = true;
  timer_->Cancel();
}

void RecurringTimer::SetInterval(const boost::posix_time::time_duration& interval) {
  std::lock_guard lock(mutex_);
  interval_ = interval;
}

boost::posix_time::time_duration RecurringTimer::GetInterval() const {
  std::lock_guard lock(mutex_);
  return interval_;
}

}  // namespace oxhelper
