/*
 * Implements the shared application object: life-cycle transitions, pending local notifications,
 * system sounds, URLs and background tasks. Each public transition goes through Transition to its
 * Do step on the main thread, which tells the delegate first and then posts the matching
 * notification. The state and the status bar values are atomics, while the mutex guards the
 * delegate, recorder, lists, tasks and time budget. That mutex is not recursive, so the delegate
 * and the recorder are called after it is released, which lets them call back into this object.
 */
#include "platform/Application.h"

#include <algorithm>

#include <cctype>
#include <filesystem>
#include <limits>
#include <utility>

#include "platform/ApplicationRecorder.h"
#include "platform/Clock.h"
#include "platform/MainQueue.h"
#include "platform/NotificationCenter.h"

namespace oxplatform {

bool IsLandscape(InterfaceOrientation orientation) {
  return orientation == InterfaceOrientation::LandscapeLeft || orientation == InterfaceOrientation::LandscapeRight;
}

Application& Application::Shared() {
  static Application application;
  return application;
}

void Application::setDelegate(std::shared_ptr<ApplicationDelegate> delegate) {
  std::lock_guard lock(mutex_);
  delegate_ = delegate;
}

std::shared_ptr<ApplicationDelegate> Application::delegate() const {
  std::lock_guard lock(mutex_);
  // Turns the weak reference into an owning one, so the delegate cannot be destroyed during a call
  // made through the result; null once its owner has dropped it.
  return delegate_.lock();
}

void Application::Transition(void (Application::*step)()) {
  if (IsMainThread()) {
    (this->*step)();
  } else {
    // The step checks the state when it runs, not when it was requested, so a caller on another
    // thread may still see the old state after the public method returns.
    PostToMainQueue([this, step] { (this->*step)(); });
  }
}

void Application::finishLaunching() { Transition(&Application::DoFinishLaunching); }
void Application::resignActive() { Transition(&Application::DoResignActive); }
void Application::enterBackground() { Transition(&Application::DoEnterBackground); }
void Application::enterForeground() { Transition(&Application::DoEnterForeground); }
void Application::becomeActive() { Transition(&Application::DoBecomeActive); }
void Application::terminate() { Transition(&Application::DoTerminate); }

void Application::DoFinishLaunching() {
  // The state starts as Active, so without this store DoBecomeActive would return early and
  // didBecomeActive would not be sent at launch.
  state_.store(ApplicationState::Inactive);
  if (auto d = delegate()) d->applicationDidFinishLaunching(*this);
  NotificationCenter::DefaultCenter().PostNotification(kApplicationDidFinishLaunchingNotification);
  DoBecomeActive();
}

void Application::DoResignActive() {
  if (state_.load() != ApplicationState::Active) return;
  if (auto d = delegate()) d->applicationWillResignActive(*this);
  NotificationCenter::DefaultCenter().PostNotification(kApplicationWillResignActiveNotification);
  // Stored last, so the delegate still sees Active while it is told that the application will
  // resign.
  state_.store(ApplicationState::Inactive);
}

void Application::DoEnterBackground() {
  if (state_.load() == ApplicationState::Background) return;
  // Does nothing when the application is already inactive, so willResignActive is not sent twice
  // on the way to the background.
  DoResignActive();
  {
    std::lock_guard lock(mutex_);
    // The start time is written before the state becomes Background; otherwise
    // backgroundTimeRemaining on another thread could see Background and measure from an earlier
    // stay.
    backgroundSince_ = GetClock()->BootTimeNanoseconds();
  }
  state_.store(ApplicationState::Background);
  if (auto d = delegate()) d->applicationDidEnterBackground(*this);
  NotificationCenter::DefaultCenter().PostNotification(kApplicationDidEnterBackgroundNotification);
}

void Application::DoEnterForeground() {
  if (state_.load() != ApplicationState::Background) return;
  if (auto d = delegate()) d->applicationWillEnterForeground(*this);
  NotificationCenter::DefaultCenter().PostNotification(kApplicationWillEnterForegroundNotification);
  // Stored after the callbacks, so they still see Background. DoBecomeActive relies on this ending
  // in Inactive to go on to Active.
  state_.store(ApplicationState::Inactive);
}

void Application::DoBecomeActive() {
  // Does nothing outside the background. From there the delegate gets willEnterForeground and then
  // didBecomeActive, with the state going from Background through Inactive to Active.
  DoEnterForeground();
  if (state_.load() == ApplicationState::Active) return;
  state_.store(ApplicationState::Active);
  if (auto d = delegate()) d->applicationDidBecomeActive(*this);
  NotificationCenter::DefaultCenter().PostNotification(kApplicationDidBecomeActiveNotification);
}

// Checks and changes no state, so each call tells the delegate again.
void Application::DoTerminate() {
  if (auto d = delegate()) d->applicationWillTerminate(*this);
  NotificationCenter::DefaultCenter().PostNotification(kApplicationWillTerminateNotification);
}

bool Application::handleOpenURL(const std::string& url, const std::string& sourceApplication) {
  auto d = delegate();
  return d && d->applicationOpenURL(*this, url, sourceApplication);
}

InterfaceOrientation Application::statusBarOrientation() const { return statusBarOrientation_.load(); }

void Application::setStatusBarOrientation(InterfaceOrientation orientation) {
  statusBarOrientation_.store(orientation);
}

void Application::setRecorder(std::shared_ptr<ApplicationRecorder> recorder) {
  // Declared before the lock and so destroyed after it: if this was the last reference, the old
  // recorder's destructor runs with the mutex free.
  std::shared_ptr<ApplicationRecorder> previous;
  std::lock_guard lock(mutex_);
  previous = std::exchange(recorder_, std::move(recorder));
}

void Application::scheduleLocalNotification(const LocalNotification& notification) {
  std::shared_ptr<ApplicationRecorder> recorder;
  {
    std::lock_guard lock(mutex_);
    // A notification without a date fires now, before every dated one.
    const double fires = notification.fireDate.value_or(-std::numeric_limits<double>::infinity());
    // Stops at the first strictly later date, which keeps equal dates in scheduling order: with
    // 10, 20 and 30 pending, a new 20 goes between the old 20 and 30.
    const auto later = std::find_if(scheduled_.begin(), scheduled_.end(), [fires](const LocalNotification& pending) {
      return pending.fireDate.value_or(-std::numeric_limits<double>::infinity()) > fires;
    });
    scheduled_.insert(later, notification);
    // The list is sorted, so the last element fires last. That can be the notification just
    // inserted, and the recorder is told of it all the same.
    if (scheduled_.size() > kMaxPendingLocalNotifications) scheduled_.pop_back();
    recorder = recorder_;
  }
  if (recorder) recorder->localNotificationScheduled(notification);
}

void Application::cancelAllLocalNotifications() {
  std::shared_ptr<ApplicationRecorder> recorder;
  {
    std::lock_guard lock(mutex_);
    scheduled_.clear();
    recorder = recorder_;
  }
  if (recorder) recorder->allLocalNotificationsCancelled();
}

void Application::cancelLocalNotification(const std::string& identifier) {
  // Without this check an empty identifier would match, and remove, every notification scheduled
  // without one.
  if (identifier.empty()) return;
  std::shared_ptr<ApplicationRecorder> recorder;
  {
    std::lock_guard lock(mutex_);
    std::erase_if(scheduled_, [&](const LocalNotification& pending) { return pending.identifier == identifier; });
    recorder = recorder_;
  }
  if (recorder) recorder->localNotificationCancelled(identifier);
}

std::vector<LocalNotification> Application::scheduledLocalNotifications() const {
  std::lock_guard lock(mutex_);
  return scheduled_;
}

void Application::registerUserNotificationSettings(unsigned types) {
  std::lock_guard lock(mutex_);
  notificationTypes_ = types;
}

unsigned Application::registeredUserNotificationTypes() const {
  std::lock_guard lock(mutex_);
  return notificationTypes_;
}

std::optional<uint32_t> Application::createSystemSound(const std::string& path) {
  std::error_code error;
  if (path.empty() || !std::filesystem::is_regular_file(path, error)) return std::nullopt;
  std::lock_guard lock(mutex_);
  // One id per file: a sound made again for every notice would pile up.
  const auto known = std::find(sounds_.begin(), sounds_.end(), path);
  // The id is the position plus 1, so the third file has id 3. Entries are only appended until
  // ResetForTesting clears the list, which keeps ids valid.
  if (known != sounds_.end()) return static_cast<uint32_t>(known - sounds_.begin() + 1);
  sounds_.push_back(path);
  return static_cast<uint32_t>(sounds_.size());  // ids start at 1
}

void Application::playSystemSound(uint32_t soundId) {
  std::shared_ptr<ApplicationRecorder> recorder;
  std::string path;
  {
    std::lock_guard lock(mutex_);
    if (soundId == 0 || soundId > sounds_.size()) return;  // an unknown sound plays nothing
    // Copied under the lock, because a sound added by another thread could move the vector's
    // storage before the recorder reads the path.
    path = sounds_[soundId - 1];
    recorder = recorder_;
  }
  if (recorder) recorder->systemSoundPlayed(path);
}

// Checks the scheme alone: a letter, then letters, digits, plus, minus or dot up to the first
// colon. "a1:x" passes, "1a:x" and ":x" do not. True means that the text passed, with or without a
// recorder.
bool Application::openURL(const std::string& url) {
  const auto colon = url.find(':');
  if (colon == std::string::npos || colon == 0) return false;
  for (size_t i = 0; i < colon; ++i) {
    const char c = url[i];
    const bool ok = std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
    if (!ok || (i == 0 && !std::isalpha(static_cast<unsigned char>(c)))) return false;
  }
  std::shared_ptr<ApplicationRecorder> recorder;
  {
    std::lock_guard lock(mutex_);
    recorder = recorder_;
  }
  if (recorder) recorder->urlOpened(url);
  return true;
}

BackgroundTaskIdentifier Application::beginBackgroundTask(std::function<void()> expirationHandler) {
  std::lock_guard lock(mutex_);
  // Skips 0 when the 32-bit counter wraps: after 4294967295 the first increment gives 0 and the
  // second gives 1.
  if (++lastTask_ == kBackgroundTaskInvalid) ++lastTask_;
  tasks_[lastTask_] = std::move(expirationHandler);
  return lastTask_;
}

void Application::endBackgroundTask(BackgroundTaskIdentifier identifier) {
  std::lock_guard lock(mutex_);
  tasks_.erase(identifier);
}

std::vector<BackgroundTaskIdentifier> Application::runningBackgroundTasks() const {
  std::lock_guard lock(mutex_);
  std::vector<BackgroundTaskIdentifier> running;
  for (const auto& task : tasks_) running.push_back(task.first);
  return running;
}

double Application::backgroundTimeRemaining() const {
  if (state_.load() != ApplicationState::Background) return std::numeric_limits<double>::max();
  std::lock_guard lock(mutex_);
  const uint64_t now = GetClock()->BootTimeNanoseconds();
  // The times are unsigned, so the comparison keeps an earlier clock reading from wrapping to a
  // huge difference. Entered at 5 s and asked at 65 s, the spent time is 60 s, which leaves 120 of
  // the default 180.
  const double spent = now > backgroundSince_ ? static_cast<double>(now - backgroundSince_) / 1e9 : 0.0;
  return std::max(0.0, backgroundBudget_ - spent);
}

void Application::setBackgroundTimeBudget(double seconds) {
  std::lock_guard lock(mutex_);
  backgroundBudget_ = seconds;
}

void Application::ResetForTesting() {
  state_.store(ApplicationState::Active);
  statusBarOrientation_.store(InterfaceOrientation::Portrait);
  statusBarHidden_.store(false);
  // The recorder and the tasks are swapped into locals declared before the lock, so their
  // destructors, and those of whatever the handlers captured, run after the mutex is released. The
  // expiration handlers are dropped without being called.
  std::shared_ptr<ApplicationRecorder> recorder;
  std::map<BackgroundTaskIdentifier, std::function<void()>> tasks;
  std::lock_guard lock(mutex_);
  delegate_.reset();
  recorder.swap(recorder_);
  scheduled_.clear();
  // lastTask_ is not reset, so task identifiers go on counting across tests.
  notificationTypes_ = 0;
  sounds_.clear();
  tasks.swap(tasks_);
  backgroundBudget_ = kDefaultBackgroundBudget;
  backgroundSince_ = 0;
  multitasking_.store(true);
}

}  // namespace oxplatform
