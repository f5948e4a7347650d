#include "core/runtime/CTimedCallback.h"

#include "core/runtime/CThread.h"
#include "core/runtime/Logging.h"

#include <boost/date_time/posix_time/posix_time.hpp>

namespace oxclientbase {

namespace pt = boost::posix_time;

CTimedCallback::CTimedCallback(std::shared_ptr<oxhelper::IUtcClock> clock)
    : shared_(std::make_shared<Shared>(clock ? std::move(clock) : oxhelper::GetSystemUtcClock())) {}

CTimedCallback::~CTimedCallback() { Stop(); }

CTimedCallback::Key CTimedCallback::Add(int32_t kind, int32_t identifier,
                                        std::shared_ptr<CTimedCallbackBase> callback, int32_t seconds) {
  if (!callback) return {0, 0};
  std::lock_guard lock(shared_->mutex);
  if (shared_->stopped) {
    callback->OnCancelled();
    return {0, 0};
  }
  const Key key{kind, identifier};
  callback->deadline_ =
      seconds == 0 ? pt::time_duration(pt::pos_infin) : shared_->clock->SteadyNow() + pt::seconds(seconds);
  shared_->entries[key] = std::move(callback);
  if (!thread_) {
    std::shared_ptr<Shared> shared = shared_;
    thread_ = std::make_shared<oxhelper::CThread>([shared] { WorkerLoop(shared); });
    thread_->Start();
  }
  shared_->event.Set(kWake, 1);
  return key;
}

std::shared_ptr<CTimedCallbackBase> CTimedCallback::Remove(int32_t kind, int32_t identifier) {
  std::lock_guard lock(shared_->mutex);
  std::shared_ptr<CTimedCallbackBase> found;
  const auto it = shared_->entries.find({kind, identifier});
  if (it != shared_->entries.end()) {
    found = std::move(it->second);
    shared_->entries.erase(it);
  }
  // After Stop the thread has been told to end; waking it must not undo that.
  if (!shared_->stopped) shared_->event.Set(kWake, 1);
  return found;
}

void CTimedCallback::Erase(int32_t kind, int32_t identifier) {
  std::lock_guard lock(shared_->mutex);
  shared_->entries.erase({kind, identifier});
}

std::vector<std::shared_ptr<CTimedCallbackBase>> CTimedCallback::Collect(int32_t kind) const {
  std::lock_guard lock(shared_->mutex);
  std::vector<std::shared_ptr<CTimedCallbackBase>> result;
  for (auto it = shared_->entries.lower_bound({kind, INT32_MIN}); it != shared_->entries.end() && it->first.first == kind;
       ++it)
    result.push_back(it->second);
  return result;
}

size_t CTimedCallback::Size() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->entries.size();
}

void CTimedCallback::Stop() {
  std::shared_ptr<oxhelper::CThread> thread;
  {
    std::lock_guard lock(shared_->mutex);
    for (auto& [key, callback] : shared_->entries) {
      const std::shared_ptr<CTimedCallbackBase> held = callback;
      held->OnCancelled();
    }
    shared_->entries.clear();
    shared_->stopped = true;
    if (!thread_) return;
    shared_->event.Set(kStop, 1);
    thread = std::move(thread_);
  }
  // The wrapper joins the thread when it is released here, or detaches it when
  // Stop runs on the thread itself (a time-out handler that stops its owner):
  // the thread keeps its own reference to the shared state and ends by itself.
  thread.reset();
}

void CTimedCallback::WorkerLoop(const std::shared_ptr<Shared>& shared) {
  oxhelper::LogThreadName(L"TimedCallback");
  for (;;) {
    const pt::time_duration now = shared->clock->SteadyNow();
    pt::time_duration next = now + pt::hours(100);
    std::vector<std::shared_ptr<CTimedCallbackBase>> due;
    bool entriesLeft = false;
    {
      std::lock_guard lock(shared->mutex);
      if (shared->stopped) return;
      for (auto it = shared->entries.begin(); it != shared->entries.end();) {
        if (it->second->deadline_ > now) {
          if (it->second->deadline_ < next) next = it->second->deadline_;
          ++it;
        } else {
          due.push_back(std::move(it->second));
          it = shared->entries.erase(it);
        }
      }
      entriesLeft = !shared->entries.empty();
    }
    for (auto& callback : due) {
      // One failing handler must neither end the thread nor keep the others from running.
      try {
        callback->OnTimedOut();
      } catch (const std::exception& e) {
        oxhelper::LogException(L"CTimedCallback::WorkerLoop(): OnTimedOut", e);
      } catch (...) {
        oxhelper::LogText(L"CTimedCallback::WorkerLoop(): OnTimedOut threw an unknown exception", 300);
      }
    }
    due.clear();
    // Up to the earliest deadline itself, not a span from `now`: the scan and
    // the handlers took time, which a span would add to every deadline.
    const int32_t result = shared->event.WaitUntil(entriesLeft ? next : pt::time_duration(pt::not_a_date_time));
    if (result == kStop) return;
  }
}

}  // namespace oxclientbase
