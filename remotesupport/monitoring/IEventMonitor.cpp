/*
 * Turns platform notifications into handler calls. Each registered name gets its own wrapper,
 * whose callback pins the observer, runs the optional process-wide hook and then the handler.
 * Teardown empties the callbacks on the calling thread and leaves the unregistering to a task for
 * the Monitoring Thread.
 */
#include "remotesupport/monitoring/IEventMonitor.h"

#include <mutex>
#include <utility>

#include "core/runtime/CPlatformCallbackWrapper.h"

namespace oxremotesupport {

namespace {

std::mutex g_hookMutex;
std::function<void()> g_notificationHook;

void RunNotificationHook() {
  std::function<void()> hook;
  {
    // Copied under the lock and run after it, so that a hook may itself call
    // SetNotificationHookForTesting without deadlocking on this mutex.
    std::lock_guard lock(g_hookMutex);
    hook = g_notificationHook;
  }
  if (hook) hook();
}

}  // namespace

IEventMonitor::~IEventMonitor() { UnregisterEvents(); }

void IEventMonitor::SetNotificationHookForTesting(std::function<void()> hook) {
  // Declared before the lock, so that the old hook and whatever it captured are destroyed after
  // the mutex is released.
  std::function<void()> previous;
  std::lock_guard lock(g_hookMutex);
  previous = std::exchange(g_notificationHook, std::move(hook));
}

void IEventMonitor::RegisterEvents(const std::vector<std::string>& names, std::weak_ptr<const void> keepAlive,
                                   std::function<void()> handler) {
  for (const std::string& name : names) {
    m_registrations.push_back(oxhelper::CPlatformEventWrapper::initWithEvent(name, [keepAlive, handler] {
      const auto alive = keepAlive.lock();
      if (!alive) return;
      RunNotificationHook();
      handler();
    }));
  }
}

void IEventMonitor::UnregisterEvents() {
  // Taking the list leaves the member empty, so a second call, such as the destructor's after a
  // stop, schedules nothing.
  std::vector<std::shared_ptr<oxhelper::CPlatformEventWrapper>> registrations = std::move(m_registrations);
  m_registrations.clear();
  for (const auto& registration : registrations) registration->RemoveCallback();
  if (registrations.empty()) return;
  // The task captures its own copy of the shared pointers, so the wrappers outlive this monitor
  // until they are unregistered.
  oxhelper::CPlatformCallbackWrapper::initWithCallback([registrations] {
    for (const auto& registration : registrations) registration->UnregisterEvent();
  })->TriggerOnMonitorThread();
}

}  // namespace oxremotesupport
