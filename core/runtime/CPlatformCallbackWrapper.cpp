/*
 * Runs stored function objects on behalf of a repeating timer or a named notification. Both
 * sources end in TriggerCallback, so emptying the callback also silences triggers that are still
 * queued. The base class's mutex guards the derived classes' timer and registration fields too; it
 * is held just to copy or swap state, and the timer, the notification centre and the callback are
 * called after its release. Setup is queued on the monitor thread, so teardown can run before it.
 */
#include "core/runtime/CPlatformCallbackWrapper.h"

#include <cmath>

#include "core/runtime/BasicIOService.h"
#include "core/runtime/OXWorkerThread.h"
#include "core/runtime/RecurringTimer.h"
#include "core/runtime/ThreadManageriOS.h"

namespace oxhelper {

std::shared_ptr<CPlatformCallbackWrapper> CPlatformCallbackWrapper::initWithCallback(Callback callback) {
  return std::make_shared<CPlatformCallbackWrapper>(std::move(callback));
}

CPlatformCallbackWrapper::CPlatformCallbackWrapper(Callback callback) : m_Callback(std::move(callback)) {}

CPlatformCallbackWrapper::~CPlatformCallbackWrapper() = default;

void CPlatformCallbackWrapper::TriggerCallback() {
  // m_mutex is not recursive: calling the callback under it would deadlock once the callback
  // called RemoveCallback.
  Callback callback;
  {
    std::lock_guard lock(m_mutex);
    callback = m_Callback;
  }
  if (callback) callback();
}

void CPlatformCallbackWrapper::RemoveCallback() {
  // What the callback captured goes after the lock is released.
  Callback removed;
  // Must stay below the declaration of removed: locals are destroyed in reverse order, so the lock
  // goes before the captures do.
  std::lock_guard lock(m_mutex);
  removed.swap(m_Callback);
}

void CPlatformCallbackWrapper::TriggerOnMonitorThread() {
  ThreadManageriOS::getInstanceOfMonitorThread()->performOnThread(
      [self = shared_from_this()] { self->TriggerCallback(); });
}

// ---- timer ----------------------------------------------------------------------------------------------

namespace {

boost::posix_time::time_duration IntervalOf(double seconds) {
  // The negated test also turns NaN into 0, which seconds <= 0 would let through. An interval of
  // 0.25 becomes 250000 microseconds.
  if (!(seconds > 0)) seconds = 0;
  return boost::posix_time::microseconds(static_cast<std::int64_t>(std::llround(seconds * 1e6)));
}

}  // namespace

std::shared_ptr<CPlatformTimerWrapper> CPlatformTimerWrapper::initWithTimer(double intervalSeconds,
                                                                            Callback callback) {
  return initWithTimer(intervalSeconds, std::move(callback), GetIOService(), {});
}

std::shared_ptr<CPlatformTimerWrapper> CPlatformTimerWrapper::initWithTimer(double intervalSeconds,
                                                                            Callback callback,
                                                                            boost::asio::io_context& service,
                                                                            const DeadlineTimerFactory& timers) {
  // Each expiry queues a trigger on the monitor thread; the timer holds the
  // wrapper through its handler until it is stopped.
  auto holder = std::make_shared<std::shared_ptr<CPlatformTimerWrapper>>();
  // The handler needs the wrapper, but the wrapper's constructor needs the timer. The handler
  // therefore captures an empty slot, which is filled below before the start is queued.
  auto timer = RecurringTimer::Create(
      service,
      [holder] {
        if (const std::shared_ptr<CPlatformTimerWrapper> self = *holder) self->TriggerOnMonitorThread();
      },
      IntervalOf(intervalSeconds), false, true, timers);
  auto wrapper = std::make_shared<CPlatformTimerWrapper>(std::move(callback), timer);
  *holder = wrapper;
  const std::shared_ptr<OXWorkerThread> monitor = ThreadManageriOS::getInstanceOfMonitorThread();
  monitor->performOnThread([wrapper] { wrapper->AddTimerToRunLoop(); });
  // The first run does not wait for an interval. TryKillTimer does not stop it while it is queued;
  // RemoveCallback does, by leaving it an empty callback.
  monitor->performOnThread([wrapper] { wrapper->TriggerCallback(); });
  return wrapper;
}

CPlatformTimerWrapper::CPlatformTimerWrapper(Callback callback, std::shared_ptr<RecurringTimer> timer)
    : CPlatformCallbackWrapper(std::move(callback)), m_timer(std::move(timer)) {}

CPlatformTimerWrapper::~CPlatformTimerWrapper() = default;

void CPlatformTimerWrapper::AddTimerToRunLoop() {
  std::shared_ptr<RecurringTimer> timer;
  {
    std::lock_guard lock(m_mutex);
    // Null after TryKillTimer, so a start that was still queued then does nothing.
    timer = m_timer;
  }
  if (timer) timer->Start();
}

void CPlatformTimerWrapper::TryKillTimer() {
  std::shared_ptr<RecurringTimer> timer;
  {
    std::lock_guard lock(m_mutex);
    // The swap hands the timer to one caller; a second call gets null and skips Stop.
    timer.swap(m_timer);
  }
  // Stop releases the handler, and with it the timer's hold on the wrapper.
  if (timer) timer->Stop();
}

std::shared_ptr<RecurringTimer> CPlatformTimerWrapper::timer() const {
  std::lock_guard lock(m_mutex);
  return m_timer;
}

// ---- event ----------------------------------------------------------------------------------------------

std::shared_ptr<CPlatformEventWrapper> CPlatformEventWrapper::initWithEvent(const std::string& eventName,
                                                                            Callback callback) {
  auto wrapper = std::make_shared<CPlatformEventWrapper>(eventName, std::move(callback));
  // The queued call owns the wrapper just until registration has run. After that the caller must
  // keep the returned pointer, or the destructor ends the observation.
  ThreadManageriOS::getInstanceOfMonitorThread()->performOnThread([wrapper] { wrapper->RegisterEvent(); });
  return wrapper;
}

CPlatformEventWrapper::CPlatformEventWrapper(std::string eventName, Callback callback)
    : CPlatformCallbackWrapper(std::move(callback)), m_eventName(std::move(eventName)) {}

CPlatformEventWrapper::~CPlatformEventWrapper() {
  if (m_registered) oxplatform::NotificationCenter::DefaultCenter().RemoveObserver(m_token);
}

std::string CPlatformEventWrapper::eventName() const { return m_eventName; }

void CPlatformEventWrapper::RegisterEvent() {
  {
    std::lock_guard lock(m_mutex);
    // A registration queued before UnregisterEvent must not outlive it.
    if (m_registered || m_unregistered) return;
  }
  // A strong pointer in the observer would keep the wrapper alive, and its destructor could not
  // remove the registration.
  std::weak_ptr<CPlatformCallbackWrapper> weak = weak_from_this();
  oxplatform::NotificationCenter& center = oxplatform::NotificationCenter::DefaultCenter();
  const auto token = center.AddObserver(m_eventName, [weak](const oxplatform::Notification&) {
    if (const auto self = weak.lock()) self->TriggerCallback();
  });
  bool keep = false;
  {
    std::lock_guard lock(m_mutex);
    // The lock was free during AddObserver, so the flags are tested again. If UnregisterEvent ran
    // in between, it found m_registered false and removed nothing; this call must then remove its
    // own token.
    keep = !m_registered && !m_unregistered;
    if (keep) {
      m_token = token;
      m_registered = true;
    }
  }
  if (!keep) center.RemoveObserver(token);
}

void CPlatformEventWrapper::UnregisterEvent() {
  // Comes before the lock below because it takes m_mutex itself.
  RemoveCallback();
  oxplatform::NotificationCenter::ObserverToken token = 0;
  bool registered = false;
  {
    std::lock_guard lock(m_mutex);
    // Never reset, so a wrapper cannot be registered again after this.
    m_unregistered = true;
    registered = m_registered;
    token = m_token;
    m_registered = false;
  }
  if (registered) oxplatform::NotificationCenter::DefaultCenter().RemoveObserver(token);
}

}  // namespace oxhelper
