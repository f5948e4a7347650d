#pragma once
// The common application delegate: it keeps the network side alive for a
// while after the user leaves the application (a background task), reminds
// the user of a running session before that time runs out, takes the device
// offline shortly before the system would suspend it, and stops the
// application object through the view model at termination.
//
// The watch of the background time runs as timers on the main queue, where
// the delegate's fields live: a first look after 6 s, then one each second
// while more than 2 s remain and the task is still the current one. Nothing
// sleeps, and nothing reads the fields from another thread.
//
// Main thread only.

#include <memory>

#include "app/AppViewModelKQ.h"
#include "core/runtime/DeadlineTimer.h"
#include "platform/Application.h"

namespace oxplatform {
class UserDefaults;
}

namespace oxapplication {

class OXAppDelegateBase : public oxplatform::ApplicationDelegate,
                          public std::enable_shared_from_this<OXAppDelegateBase> {
 public:
  // Notification names posted on the default centre.
  static constexpr const char* kWillSuspend = "OXApplicationWillSuspend";
  static constexpr const char* kDidBecomeActive = "OXApplicationDidBecomeActive";
  static constexpr const char* kWillEnterForeground = "cOXApplicationWillEnterForeground";

  // `timers`: the main-queue timers (the seam's default when empty).
  explicit OXAppDelegateBase(oxhelper::DeadlineTimerFactory timers = {});
  ~OXAppDelegateBase() override;

  bool applicationDidFinishLaunching(oxplatform::Application& application) override;
  void applicationWillResignActive(oxplatform::Application& application) override;
  void applicationDidEnterBackground(oxplatform::Application& application) override;
  void applicationWillEnterForeground(oxplatform::Application& application) override;
  void applicationDidBecomeActive(oxplatform::Application& application) override;
  void applicationWillTerminate(oxplatform::Application& application) override;

  // Whether a session runs (the reminder is only shown then).
  virtual bool sessionActive() { return false; }
  virtual void cleanUpSession() {}

  oxplatform::BackgroundTaskIdentifier backgroundTask() const { return m_BackgroundTaskID; }
  bool willTerminate() const { return m_applicationWillTerminate; }
  const std::shared_ptr<AppViewModelKQ>& appViewModel() const { return m_appViewModel; }

  // The standard user defaults' flag that lets the launch settings file
  // count; the application never writes it.
  static constexpr const char* kUseCustomConfig = "USE_CUSTOMCONFIG";
  // With the flag set and entries in "customsettings.cfg" (CustomSettings):
  // sets Gatewayname, UseTestMasterKeys, CustomRouter and
  // ClientStatisticsDebug of the network side's machine settings for this
  // run only (memory only, changed by the user) and shows the values in an
  // alert "customsettings.cfg loaded" over the key window's root controller.
  // Otherwise sets the three texts empty and UseTestMasterKeys false, stored
  // (a value equal to its default removes the stored one). Nothing without
  // the machine settings (logged). Nothing in this product calls it.
  void initCustomSettings(oxplatform::UserDefaults& standardUserDefaults);

  // The delegate of the process's launch (none before it and after its end).
  static std::shared_ptr<OXAppDelegateBase> Current();

 protected:
  void setAppViewModel(std::shared_ptr<AppViewModelKQ> model) { m_appViewModel = std::move(model); }

 private:
  // One background task's watch.
  struct Watch;
  void ArmWatch(const std::shared_ptr<Watch>& watch, double seconds);
  void WatchStep(const std::shared_ptr<Watch>& watch);
  void EndWatch(const std::shared_ptr<Watch>& watch);

  oxhelper::DeadlineTimerFactory m_timers;
  oxplatform::BackgroundTaskIdentifier m_BackgroundTaskID = oxplatform::kBackgroundTaskInvalid;
  bool m_applicationWillTerminate = false;
  std::shared_ptr<AppViewModelKQ> m_appViewModel;
  std::unique_ptr<oxhelper::IDeadlineTimer> m_cleanUpTimer;
  std::shared_ptr<Watch> m_watch;
};

}  // namespace oxapplication
