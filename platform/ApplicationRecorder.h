#pragma once
// What the application object was asked to do that a person would see or
// hear: local notifications scheduled and cancelled, system sounds played,
// URLs opened. The application keeps no record of these (a partner's nudges
// would grow it without bound); a test that wants to observe them installs a
// recorder (Application::setRecorder). Each call comes on the thread that
// asked the application, outside the application's lock.
#include <string>

#include "platform/Application.h"

namespace oxplatform {

class ApplicationRecorder {
 public:
  virtual ~ApplicationRecorder() = default;
  virtual void localNotificationScheduled(const LocalNotification& /*notification*/) {}
  virtual void allLocalNotificationsCancelled() {}
  virtual void localNotificationCancelled(const std::string& /*identifier*/) {}
  // The file of the sound played.
  virtual void systemSoundPlayed(const std::string& /*path*/) {}
  virtual void urlOpened(const std::string& /*url*/) {}
};

}  // namespace oxplatform
