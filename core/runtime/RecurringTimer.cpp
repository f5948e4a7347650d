#include "core/runtime/RecurringTimer.h"

#include "core/runtime/BasicIOService.h"
#include "core/runtime/Logging.h"

#include <boost/asio/bind_executor.hpp>

#include <set>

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
                               const boost::posix_time::time_duration& interval, bool recurring)
    : strand_(boost::asio::make_strand(service)),
      timer_(service),
      handler_(std::move(handler)),
      interval_(interval),
      recurring_(recurring) {}

std::shared_ptr<RecurringTimer> RecurringTimer::Create(Handler handler, const boost::posix_time::time_duration& interval,
                                                       bool startNow, bool recurring) {
  return Create(GetIOService(), std::move(handler), interval, startNow, recurring);
}

std::shared_ptr<RecurringTimer> RecurringTimer::Create(boost::asio::io_context& service, Handler handler,
                                                       const boost::posix_time::time_duration& interval, bool startNow,
                                                       bool recurring) {
  std::shared_ptr<RecurringTimer> timer(new RecurringTimer(service, std::move(handler), interval, recurring));
  if (startNow) timer->Start();
  return timer;
}

void RecurringTimer::StopAll() {
  Registry& registry = GetRegistry();
  std::lock_guard lock(registry.mutex);
  for (const auto& timer : registry.timers) timer->Stop();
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
  if (stopped_) return;
  boost::system::error_code ignored;
  timer_.expires_from_now(interval_, ignored);
  auto self = shared_from_this();
  timer_.async_wait(boost::asio::bind_executor(strand_, [self](const boost::system::error_code& ec) { self->OnWait(ec); }));
}

void RecurringTimer::OnWait(const boost::system::error_code& ec) {
  if (!ec) {
    Handler handler;
    bool recurring;
    {
      std::lock_guard lock(mutex_);
      handler = handler_;
      recurring = recurring_;
    }
    if (handler) {
      // A handler that throws must not end the worker nor stop the timer for good.
      try {
        handler();
      } catch (const std::exception& e) {
        LogException(L"RecurringTimer::OnWait(): handler", e);
      } catch (...) {
        LogText(L"RecurringTimer::OnWait(): handler threw an unknown exception", 300);
      }
    }
    // The interval runs from the end of the handler: fixed delay, not fixed rate.
    if (recurring) Schedule();
  }
  Registry& registry = GetRegistry();
  std::lock_guard registryLock(registry.mutex);
  std::lock_guard lock(mutex_);
  if (stopped_ || !recurring_) registry.timers.erase(shared_from_this());
}

void RecurringTimer::Stop() {
  std::lock_guard lock(mutex_);
  handler_ = nullptr;
  stopped_ = true;
  timer_.cancel();
}

void RecurringTimer::Pause() {
  std::lock_guard lock(mutex_);
  stopped_ = true;
  timer_.cancel();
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
