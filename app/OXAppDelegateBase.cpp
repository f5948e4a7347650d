/*
 * Carries the application through resigning, background, return and termination, with its state on
 * the main queue. Entering the background begins a background task and a watch, a timer that
 * rearms itself, reads the time left and acts at falling thresholds. The watch and the delegate
 * are tied by the task's identifier: once the delegate's field no longer holds the watch's task,
 * the watch ends its own task at its next look. Termination sets a flag that stops the watch too,
 * and runs its clean-up once.
 */
#include "app/OXAppDelegateBase.h"

#include <boost/format.hpp>

#include <mutex>
#include <utility>

#include "app/CustomSettings.h"
#include "core/runtime/LoadLocalizedString.h"
#include "core/runtime/Logging.h"
#include "core/runtime/StringConversion.h"
#include "core/settings/ClientSettingsKeys.h"
#include "core/settings/GlobalSettingsKeys.h"
#include "core/settings/MachineSettings.h"
#include "platform/MainQueue.h"
#include "platform/NotificationCenter.h"
#include "platform/PlatformString.h"
#include "platform/UserDefaults.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/Window.h"

namespace oxapplication {

namespace {

// The watch's times, in seconds.
constexpr double kFirstLook = 6.0;
// The times from here to kOfflineFrom, except this period, are compared with the background time
// left, not with the time passed.
constexpr double kLookPeriod = 1.0;
constexpr double kLastSeconds = 2.0;
constexpr double kReminderFrom = 60.0;
constexpr double kOfflineFrom = 10.0;
// Without multitasking a resigned application cleans up after this.
constexpr double kCleanUpAfterResign = 15.0;

// Guards the weak pointer below, which lets Current find the delegate without keeping it alive.
std::mutex g_currentMutex;
std::weak_ptr<OXAppDelegateBase> g_current;

// Goes through microseconds so that fractions survive: 1.5 s becomes 1500000 microseconds.
boost::posix_time::time_duration Seconds(double seconds) {
  return boost::posix_time::microseconds(static_cast<std::int64_t>(seconds * 1e6));
}

}  // namespace

// State of one background period. The timer's handler shares it, so it outlives the delegate's
// m_watch if a newer period replaces that.
struct OXAppDelegateBase::Watch {
  oxplatform::BackgroundTaskIdentifier task = oxplatform::kBackgroundTaskInvalid;
  std::unique_ptr<oxhelper::IDeadlineTimer> timer;
  // Seconds left as read at the latest look.
  double remaining = 0;
  bool first = true;
  bool reminded = false;
  bool offline = false;
};

OXAppDelegateBase::OXAppDelegateBase(oxhelper::DeadlineTimerFactory timers) : m_timers(std::move(timers)) {}

OXAppDelegateBase::~OXAppDelegateBase() = default;

std::shared_ptr<OXAppDelegateBase> OXAppDelegateBase::Current() {
  std::lock_guard lock(g_currentMutex);
  return g_current.lock();
}

bool OXAppDelegateBase::applicationDidFinishLaunching(oxplatform::Application&) {
  m_BackgroundTaskID = oxplatform::kBackgroundTaskInvalid;
  std::lock_guard lock(g_currentMutex);
  // Needs the delegate to be owned by a shared_ptr already; otherwise the weak pointer stays empty
  // and Current gives null.
  g_current = weak_from_this();
  return true;
}

void OXAppDelegateBase::applicationWillResignActive(oxplatform::Application& application) {
  if (m_appViewModel) m_appViewModel->applicationWillResign();
  if (application.isMultitaskingSupported()) return;
  // Without multitasking the session gets 15 s of grace: becoming active again drops this timer,
  // and entering the background goes straight to termination.
  m_cleanUpTimer = oxhelper::MakeDeadlineTimer(oxplatform::MainQueue(), m_timers);
  m_cleanUpTimer->AsyncWait(Seconds(kCleanUpAfterResign), [weak = weak_from_this()](const boost::system::error_code& error) {
    if (error) return;
    if (const auto self = weak.lock()) self->cleanUpSession();
  });
}

void OXAppDelegateBase::applicationDidEnterBackground(oxplatform::Application& application) {
  if (!application.isMultitaskingSupported()) {
    m_cleanUpTimer.reset();
    applicationWillTerminate(application);
    return;
  }
  // A task that is still current has its watch already, so a repeated call must not begin a second
  // one.
  if (m_BackgroundTaskID != oxplatform::kBackgroundTaskInvalid) return;
  // The handler passed does nothing; the task is ended by EndWatch or by
  // applicationDidBecomeActive.
  m_BackgroundTaskID = application.beginBackgroundTask([] {});
  auto watch = std::make_shared<Watch>();
  watch->task = m_BackgroundTaskID;
  watch->timer = oxhelper::MakeDeadlineTimer(oxplatform::MainQueue(), m_timers);
  m_watch = watch;
  ArmWatch(watch, kFirstLook);
}

void OXAppDelegateBase::ArmWatch(const std::shared_ptr<Watch>& watch, double seconds) {
  // The handler holds the delegate weakly, so a waiting timer does not prolong its life, but holds
  // the watch strongly, so the step finds its state.
  watch->timer->AsyncWait(Seconds(seconds),
                          [weak = weak_from_this(), watch](const boost::system::error_code& error) {
                            if (error) return;
                            if (const auto self = weak.lock()) self->WatchStep(watch);
                          });
}

// One look at the time left. With 170 s at the first look nothing happens but rearming; later
// looks remind at 60 s or less, go offline at 10 s or less and end the task at 2 s or less.
void OXAppDelegateBase::WatchStep(const std::shared_ptr<Watch>& watch) {
  oxplatform::Application& application = oxplatform::Application::Shared();
  if (watch->first) {
    watch->first = false;
    watch->remaining = application.backgroundTimeRemaining();
    if (watch->task != m_BackgroundTaskID || m_applicationWillTerminate || watch->remaining <= kLastSeconds) {
      EndWatch(watch);
      return;
    }
    ArmWatch(watch, kLookPeriod);
    return;
  }
  // The application may have returned, or begun another task, since the last look. This is tested
  // before acting, so an outdated watch neither reminds nor takes the device offline.
  if (watch->task != m_BackgroundTaskID || m_applicationWillTerminate || watch->remaining <= kLastSeconds) {
    EndWatch(watch);
    return;
  }
  watch->remaining = application.backgroundTimeRemaining();
  // A reminder of the running session, once, while there is one.
  if (!watch->reminded && watch->remaining <= kReminderFrom && sessionActive()) {
    oxplatform::LocalNotification reminder;
    reminder.alertBody = oxhelper::WStringToString(oxhelper::LoadLocalizedString(std::string_view("IDS_LOCAL_NOTIFICATION")));
    reminder.timeZone = "system";
    application.scheduleLocalNotification(reminder);
    watch->reminded = true;
  }
  // Shortly before the suspension the device goes offline, once.
  if (!watch->offline && watch->remaining <= kOfflineFrom && watch->task == m_BackgroundTaskID &&
      application.applicationState() != oxplatform::ApplicationState::Active && !m_applicationWillTerminate) {
    oxhelper::LogText(
        (boost::wformat(L"Application will be terminated in %1% seconds, going offline and stopping clients") %
         watch->remaining)
            .str(),
        200);
    oxplatform::NotificationCenter::DefaultCenter().PostNotification(kWillSuspend, this);
    watch->offline = true;
  }
  // Uses the time read in this step, so at 1.9 s the task ends now and not a second later.
  if (m_applicationWillTerminate || watch->remaining <= kLastSeconds) {
    EndWatch(watch);
    return;
  }
  ArmWatch(watch, kLookPeriod);
}

void OXAppDelegateBase::EndWatch(const std::shared_ptr<Watch>& watch) {
  oxplatform::Application& application = oxplatform::Application::Shared();
  if (application.applicationState() != oxplatform::ApplicationState::Active) {
    oxhelper::LogText((boost::wformat(L"Application will suspend now %1% seconds left till it would be terminated - "
                                      L"will terminate %2%") %
                       watch->remaining % m_applicationWillTerminate)
                          .str(),
                      200);
    // Only when not active; a return to the foreground cancels the notifications in
    // applicationDidBecomeActive.
    application.cancelAllLocalNotifications();
  }
  // Comes after the log and the cancelling, because the system may suspend the process once its
  // background task has ended.
  application.endBackgroundTask(watch->task);
  // The fields are cleared only while they still belong to this watch; a newer background period
  // may have put its own task and watch there.
  if (m_BackgroundTaskID == watch->task) m_BackgroundTaskID = oxplatform::kBackgroundTaskInvalid;
  if (m_watch == watch) m_watch.reset();
}

void OXAppDelegateBase::applicationWillEnterForeground(oxplatform::Application&) {
  oxplatform::NotificationCenter::DefaultCenter().PostNotification(kWillEnterForeground);
  // Forgotten, not ended: the watch sees that it is no longer the current
  // task and stops acting.
  m_BackgroundTaskID = oxplatform::kBackgroundTaskInvalid;
}

void OXAppDelegateBase::applicationDidBecomeActive(oxplatform::Application& application) {
  m_cleanUpTimer.reset();
  if (m_appViewModel) m_appViewModel->applicationDidBecomeActive();
  if (application.isMultitaskingSupported()) application.cancelAllLocalNotifications();
  oxplatform::NotificationCenter::DefaultCenter().PostNotification(kDidBecomeActive, this);
  // After a return through applicationWillEnterForeground the identifier is already invalid and
  // the watch ends the task. This covers an activation that did not pass through there.
  if (m_BackgroundTaskID != oxplatform::kBackgroundTaskInvalid) {
    application.endBackgroundTask(m_BackgroundTaskID);
    m_BackgroundTaskID = oxplatform::kBackgroundTaskInvalid;
  }
}

void OXAppDelegateBase::applicationWillTerminate(oxplatform::Application&) {
  if (m_applicationWillTerminate) return;
  // Set before the clean-up, so a call made from within it returns at once, and a waiting watch
  // ends its task at its next look.
  m_applicationWillTerminate = true;
  m_cleanUpTimer.reset();
  // The session is cleaned up while the view model still exists; the model is told of the
  // termination next and then released.
  cleanUpSession();
  if (m_appViewModel) m_appViewModel->applicationWillTerminate();
  m_appViewModel.reset();
  std::lock_guard lock(g_currentMutex);
  // Another delegate may have launched since; its registration stays.
  if (g_current.lock().get() == this) g_current.reset();
}

void OXAppDelegateBase::initCustomSettings(oxplatform::UserDefaults& standardUserDefaults) {
  namespace Global = oxhelper::GlobalSettingsKeys;
  namespace Client = oxclientbase::ClientSettingsKeys;
  const bool use = standardUserDefaults.boolForKey(kUseCustomConfig);
  const CustomSettings custom;
  const std::shared_ptr<oxnetwork::MachineSettings> settings = oxnetwork::GetGlobalMachineSettings();
  if (!settings) {
    oxhelper::LogText(L"OXAppDelegateBase::initCustomSettings: no machine settings, custom settings not applied", 300);
    return;
  }
  if (!use || !custom.hasCustomSettings()) {
    // The third argument keeps a value in memory only. It is false here, so the defaults are
    // stored, and true below, so the file's values last for this run.
    settings->SetProperty(Global::Gatewayname, std::wstring(), false, oxhelper::ChangedByUser);
    settings->SetProperty(Global::UseTestMasterKeys, false, false, oxhelper::ChangedByUser);
    settings->SetProperty(Client::CustomRouter, std::wstring(), false, oxhelper::ChangedByUser);
    settings->SetProperty(Client::ClientStatisticsDebug, std::wstring(), false, oxhelper::ChangedByUser);
    return;
  }
  const std::string gateway = custom.getStringForKey("Gatewayname");
  const bool testMasterKeys = custom.getBoolForKey("UseTestMasterKeys");
  const std::string router = custom.getStringForKey("CustomRouter");
  const std::string statisticsDebug = custom.getStringForKey("ClientStatisticsDebug");
  settings->SetProperty(Global::Gatewayname, oxhelper::StringToWString(gateway), true, oxhelper::ChangedByUser);
  settings->SetProperty(Global::UseTestMasterKeys, testMasterKeys, true, oxhelper::ChangedByUser);
  settings->SetProperty(Client::CustomRouter, oxhelper::StringToWString(router), true, oxhelper::ChangedByUser);
  settings->SetProperty(Client::ClientStatisticsDebug, oxhelper::StringToWString(statisticsDebug), true,
                        oxhelper::ChangedByUser);

  const std::string message = "Gatewayname:" + gateway + "\nUseTestMasterKeys:" + (testMasterKeys ? "1" : "0") +
                              "\nCustomRouter:" + router + "\nClientStatisticsDebug:" + statisticsDebug + "\n";
  const auto window = oxplatform::Window::keyWindow();
  const auto root = window ? window->rootViewController() : nullptr;
  // The settings are already in force here; without a window only the alert is skipped.
  if (!root) {
    oxhelper::LogText(L"OXAppDelegateBase::initCustomSettings: no key window to show the custom settings on", 300);
    return;
  }
  const auto alert = oxplatform::AlertController::alertControllerWithTitle(
      oxplatform::PlatformString::StringWithUtf8("customsettings.cfg loaded"),
      oxplatform::PlatformString::StringWithUtf8(message), oxplatform::AlertControllerStyle::Alert);
  alert->addAction(oxplatform::AlertAction::actionWithTitle(oxplatform::PlatformString::StringWithUtf8("OK"),
                                                            oxplatform::AlertActionStyle::Default, {}));
  root->presentViewController(alert, true);
}

}  // namespace oxapplication
