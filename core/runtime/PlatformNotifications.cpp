/*
 * Alerts the user by a sound or a local notification, depending on the application's state. Notify
 * reads that state once and tests the same copy in both branches, so one call gives at most one of
 * the two. NotifyReplacing can withdraw earlier notifications and then goes through Notify.
 */
#include "core/runtime/PlatformNotifications.h"

#include <mutex>

#include "core/runtime/StringConversion.h"
#include "platform/Application.h"
#include "platform/Bundle.h"

namespace oxshared {
namespace {

constexpr const char* kSoundName = "nudge";
constexpr const char* kSoundType = "wav";
constexpr const char* kSoundFile = "nudge.wav";
constexpr const char* kExitsOnSuspendKey = "UIApplicationExitsOnSuspend";

bool ExitsOnSuspend(const oxplatform::Bundle& bundle) {
  const oxplatform::Object value = bundle.objectForInfoDictionaryKey(kExitsOnSuspendKey);
  const oxplatform::Number* number = value.AsNumber();
  // A missing key or a value that is no number counts as not exiting.
  return number && number->boolValue();
}

}  // namespace

void CPlatformNotifications_iOS::Notify(const std::wstring& text, std::int32_t flags) {
  oxplatform::Application& application = oxplatform::Application::Shared();
  const oxplatform::ApplicationState state = application.applicationState();
  const std::shared_ptr<oxplatform::Bundle> bundle = oxplatform::Bundle::mainBundle();
  if ((flags & kFlagSound) != 0 && state == oxplatform::ApplicationState::Active && bundle) {
    const auto path = bundle->pathForResource(kSoundName, kSoundType);
    if (!path.empty()) {
      // A sound that is missing or cannot be created is skipped silently.
      if (const std::optional<std::uint32_t> sound = application.createSystemSound(path.string())) {
        application.playSystemSound(*sound);
      }
    }
  }
  const bool exitsOnSuspend = bundle && ExitsOnSuspend(*bundle);
  if (state == oxplatform::ApplicationState::Background && !exitsOnSuspend) {
    oxplatform::LocalNotification notification;
    // Set whatever the flags say; the sound flag matters only in the active state.
    notification.soundName = kSoundFile;
    notification.alertBody = oxhelper::WStringToString(text);
    application.scheduleLocalNotification(notification);
  }
}

void CPlatformNotifications_iOS::NotifyReplacing(const std::wstring& text, std::int32_t cancelEarlier,
                                                 std::int32_t flags) {
  // Must precede Notify, or the new notification would be withdrawn as well. Values other than 1
  // cancel nothing.
  if (cancelEarlier == 1) oxplatform::Application::Shared().cancelAllLocalNotifications();
  Notify(text, flags);
}

std::shared_ptr<IPlatformNotifications> GetPlatformNotifications() {
  static std::mutex mutex;
  static std::weak_ptr<IPlatformNotifications> current;
  // Held across both the look-up and the store, so that two threads finding no object cannot each
  // make one.
  std::lock_guard lock(mutex);
  std::shared_ptr<IPlatformNotifications> notifications = current.lock();
  if (!notifications) {
    notifications = std::make_shared<CPlatformNotifications_iOS>();
    current = notifications;
  }
  return notifications;
}

}  // namespace oxshared
