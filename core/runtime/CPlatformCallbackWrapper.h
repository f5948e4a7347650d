#pragma once
// Bridges between core callbacks (function objects) and what drives code on
// the platform's side: a call queued on a thread, a repeating timer, an
// observed notification.
//
// CPlatformCallbackWrapper holds one callback and runs it on TriggerCallback.
// The callback is copied under the wrapper's lock and called after it is
// released: a callback may remove itself, and a trigger that has copied it
// runs it to the end even while RemoveCallback returns on another thread.
//
// CPlatformTimerWrapper repeats the callback on the monitor thread: once at
// once, then every interval. Its period waits on the timer seam; each expiry
// queues the trigger on the monitor thread. The waiting timer keeps the
// wrapper alive until TryKillTimer. Stop order: TryKillTimer, RemoveCallback.
//
// CPlatformEventWrapper calls the callback for every posting of one named
// notification of the default centre, on the posting thread, from the moment
// the monitor thread has registered it until UnregisterEvent or destruction.

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <boost/asio/io_context.hpp>

#include "core/runtime/DeadlineTimer.h"
#include "platform/NotificationCenter.h"

namespace oxhelper {

class RecurringTimer;

class CPlatformCallbackWrapper : public std::enable_shared_from_this<CPlatformCallbackWrapper> {
 public:
  using Callback = std::function<void()>;

  static std::shared_ptr<CPlatformCallbackWrapper> initWithCallback(Callback callback);
  explicit CPlatformCallbackWrapper(Callback callback);
  virtual ~CPlatformCallbackWrapper();
  CPlatformCallbackWrapper(const CPlatformCallbackWrapper&) = delete;
  CPlatformCallbackWrapper& operator=(const CPlatformCallbackWrapper&) = delete;

  void TriggerCallback();
  void RemoveCallback();
  // Queues TriggerCallback on the monitor thread without waiting; the queued
  // call holds the wrapper.
  void TriggerOnMonitorThread();

 protected:
  mutable std::mutex m_mutex;

 private:
  Callback m_Callback;
};

class CPlatformTimerWrapper : public CPlatformCallbackWrapper {
 public:
  // On the shared I/O service with the default timers, or on the given ones.
  static std::shared_ptr<CPlatformTimerWrapper> initWithTimer(double intervalSeconds, Callback callback);
  static std::shared_ptr<CPlatformTimerWrapper> initWithTimer(double intervalSeconds, Callback callback,
                                                              boost::asio::io_context& service,
                                                              const DeadlineTimerFactory& timers);

  CPlatformTimerWrapper(Callback callback, std::shared_ptr<RecurringTimer> timer);
  ~CPlatformTimerWrapper() override;

  // Starts the period (on the monitor thread); nothing without a timer.
  void AddTimerToRunLoop();
  // Stops the period and drops the timer; harmless twice.
  void TryKillTimer();
  std::shared_ptr<RecurringTimer> timer() const;

 private:
  std::shared_ptr<RecurringTimer> m_timer;
};

class CPlatformEventWrapper : public CPlatformCallbackWrapper {
 public:
  static std::shared_ptr<CPlatformEventWrapper> initWithEvent(const std::string& eventName, Callback callback);

  CPlatformEventWrapper(std::string eventName, Callback callback);
  ~CPlatformEventWrapper() override;

  void RegisterEvent();
  void UnregisterEvent();
  std::string eventName() const;

 private:
  const std::string m_eventName;
  bool m_registered = false;
  bool m_unregistered = false;
  oxplatform::NotificationCenter::ObserverToken m_token = 0;
};

}  // namespace oxhelper
