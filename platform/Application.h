#pragma once
// The shared application object: its state and the delegate's life-cycle
// operations, the status bar, local notifications, system sounds and the
// URLs it was asked to open. Callable from any thread: queries answer at
// once; a transition is carried out on the main thread (at once there, else
// queued), where the delegate is called and the platform's notifications are
// posted. Notifications, sounds and URLs are recorded for tests.
#include "platform/Geometry.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace oxplatform {

enum class InterfaceOrientation : int {
  Unknown = 0,
  Portrait = 1,
  PortraitUpsideDown = 2,
  LandscapeRight = 3,
  LandscapeLeft = 4,
};

bool IsLandscape(InterfaceOrientation orientation);

// Masks of supported orientations: bit (1 << orientation).
namespace InterfaceOrientationMask {
inline constexpr unsigned kPortrait = 2;
inline constexpr unsigned kPortraitUpsideDown = 4;
inline constexpr unsigned kLandscapeRight = 8;
inline constexpr unsigned kLandscapeLeft = 16;
inline constexpr unsigned kLandscape = 24;
inline constexpr unsigned kAll = 30;
inline constexpr unsigned kAllButUpsideDown = 26;
}  // namespace InterfaceOrientationMask

enum class ApplicationState : int { Active = 0, Inactive = 1, Background = 2 };

// The platform's notification names of the life cycle (object: none).
inline constexpr const char* kApplicationDidFinishLaunchingNotification =
    "UIApplicationDidFinishLaunchingNotification";
inline constexpr const char* kApplicationWillResignActiveNotification = "UIApplicationWillResignActiveNotification";
inline constexpr const char* kApplicationDidEnterBackgroundNotification =
    "UIApplicationDidEnterBackgroundNotification";
inline constexpr const char* kApplicationWillEnterForegroundNotification =
    "UIApplicationWillEnterForegroundNotification";
inline constexpr const char* kApplicationDidBecomeActiveNotification = "UIApplicationDidBecomeActiveNotification";
inline constexpr const char* kApplicationWillTerminateNotification = "UIApplicationWillTerminateNotification";

class Application;
class ApplicationRecorder;

// A background task's identifier; 0 is none.
using BackgroundTaskIdentifier = uint32_t;
inline constexpr BackgroundTaskIdentifier kBackgroundTaskInvalid = 0;

// The application's delegate: its six life-cycle operations, each on the
// main thread, and the URLs the application is asked to handle.
class ApplicationDelegate {
 public:
  virtual ~ApplicationDelegate() = default;
  virtual bool applicationDidFinishLaunching(Application&) { return true; }
  virtual void applicationWillResignActive(Application&) {}
  virtual void applicationDidEnterBackground(Application&) {}
  virtual void applicationWillEnterForeground(Application&) {}
  virtual void applicationDidBecomeActive(Application&) {}
  virtual void applicationWillTerminate(Application&) {}
  // A URL handed to the application from outside; true when handled.
  virtual bool applicationOpenURL(Application&, const std::string& url, const std::string& sourceApplication) {
    return false;
  }
};

struct LocalNotification {
  std::string alertBody;
  std::string soundName;
  // Seconds since 1970; none for "now".
  std::optional<double> fireDate;
  std::string timeZone;
  // Chosen by whoever schedules it, so that it can cancel its own; empty:
  // none (only cancelling all removes it).
  std::string identifier;
};

class Application {
 public:
  // The one application object of the process.
  static Application& Shared();

  // Held weakly: the caller keeps the delegate.
  void setDelegate(std::shared_ptr<ApplicationDelegate> delegate);
  std::shared_ptr<ApplicationDelegate> delegate() const;

  // Active until a transition says otherwise.
  ApplicationState applicationState() const { return state_.load(); }

  // Transitions, each on the main thread; one that finds the application in
  // the state it leads to does nothing.
  // Launch: didFinishLaunching, then the application becomes active.
  void finishLaunching();
  // Active to inactive: willResignActive.
  void resignActive();
  // To the background (resigning first when active): didEnterBackground.
  void enterBackground();
  // From the background to inactive: willEnterForeground.
  void enterForeground();
  // Inactive (or background, entering the foreground first) to active:
  // didBecomeActive.
  void becomeActive();
  // willTerminate.
  void terminate();
  // A URL from outside for the delegate, on the main thread; false without
  // a delegate. Must be called on the main thread.
  bool handleOpenURL(const std::string& url, const std::string& sourceApplication);

  // Portrait until set. Setting it does not move the windows: the user
  // interface's rotation does (oxtest::UiDriver::Rotate).
  InterfaceOrientation statusBarOrientation() const;
  void setStatusBarOrientation(InterfaceOrientation orientation);
  bool isStatusBarHidden() const { return statusBarHidden_.load(); }
  void setStatusBarHidden(bool hidden) { statusBarHidden_.store(hidden); }

  // Local notifications: the pending ones (cancelled ones leave), soonest
  // firing first (one without a date fires now; equal ones in the order
  // scheduled). At most kMaxPendingLocalNotifications are kept: past that the
  // one that fires last is discarded.
  static constexpr size_t kMaxPendingLocalNotifications = 64;
  void scheduleLocalNotification(const LocalNotification& notification);
  void cancelAllLocalNotifications();
  // Removes the pending notifications with that identifier (an empty one
  // names none).
  void cancelLocalNotification(const std::string& identifier);
  std::vector<LocalNotification> scheduledLocalNotifications() const;
  // The notification types registered (alert 4 | sound 2 | badge 1).
  void registerUserNotificationSettings(unsigned types);
  unsigned registeredUserNotificationTypes() const;

  // System sounds: an id for a sound file (none when the file is absent; the
  // same file keeps its id); playing one tells the recorder its file.
  std::optional<uint32_t> createSystemSound(const std::string& path);
  void playSystemSound(uint32_t soundId);

  // Opening a URL: false for a text that is no URL (no scheme); a URL opened
  // goes to the recorder.
  bool openURL(const std::string& url);

  // The recorder told of every notification scheduled, cancel, sound played
  // and URL opened; none (null) in the product.
  void setRecorder(std::shared_ptr<ApplicationRecorder> recorder);

  // Background tasks: a task asks for time to finish work in the
  // background; ending it gives the time back (an unknown or ended
  // identifier is ignored). The expiration handler is kept with the task.
  BackgroundTaskIdentifier beginBackgroundTask(std::function<void()> expirationHandler);
  void endBackgroundTask(BackgroundTaskIdentifier identifier);
  // The tasks begun and not ended yet.
  std::vector<BackgroundTaskIdentifier> runningBackgroundTasks() const;
  // Seconds the application may still run in the background, on the
  // platform clock from the moment it entered the background: the budget
  // less the time since, not below 0; a very large number outside the
  // background.
  double backgroundTimeRemaining() const;
  // For tests: the background time the system grants (180 s until set).
  void setBackgroundTimeBudget(double seconds);
  // Whether the device runs applications in the background (true until set).
  bool isMultitaskingSupported() const { return multitasking_.load(); }
  void setMultitaskingSupported(bool supported) { multitasking_.store(supported); }

  // For tests: back to active, portrait, status bar shown, nothing pending,
  // no recorder, no delegate, no background task, the default budget,
  // multitasking.
  void ResetForTesting();

 private:
  Application() = default;
  void Transition(void (Application::*step)());
  void DoFinishLaunching();
  void DoResignActive();
  void DoEnterBackground();
  void DoEnterForeground();
  void DoBecomeActive();
  void DoTerminate();

  std::atomic<ApplicationState> state_{ApplicationState::Active};
  std::atomic<InterfaceOrientation> statusBarOrientation_{InterfaceOrientation::Portrait};
  std::atomic<bool> statusBarHidden_{false};
  std::atomic<bool> multitasking_{true};

  mutable std::mutex mutex_;
  std::weak_ptr<ApplicationDelegate> delegate_;
  std::shared_ptr<ApplicationRecorder> recorder_;
  // Soonest firing first; at most kMaxPendingLocalNotifications.
  std::vector<LocalNotification> scheduled_;
  unsigned notificationTypes_ = 0;
  std::vector<std::string> sounds_;
  BackgroundTaskIdentifier lastTask_ = kBackgroundTaskInvalid;
  std::map<BackgroundTaskIdentifier, std::function<void()>> tasks_;
  double backgroundBudget_ = kDefaultBackgroundBudget;
  // Platform boot time (ns) when the background was entered.
  uint64_t backgroundSince_ = 0;
  static constexpr double kDefaultBackgroundBudget = 180.0;
};

}  // namespace oxplatform
