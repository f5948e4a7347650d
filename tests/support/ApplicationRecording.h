#pragma once
// A recorder of what the application object showed, played and opened, for
// tests: Install() makes a recorder and hands it to the shared application
// (Application::ResetForTesting takes it away again).

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Application.h"
#include "platform/ApplicationRecorder.h"

namespace oxtest {

class ApplicationRecording : public oxplatform::ApplicationRecorder {
 public:
  // A recorder installed in the shared application.
  static std::shared_ptr<ApplicationRecording> Install() {
    auto recording = std::make_shared<ApplicationRecording>();
    oxplatform::Application::Shared().setRecorder(recording);
    return recording;
  }

  void localNotificationScheduled(const oxplatform::LocalNotification& notification) override {
    std::lock_guard lock(mutex_);
    notifications_.push_back(notification);
  }
  void allLocalNotificationsCancelled() override {
    std::lock_guard lock(mutex_);
    ++cancelAll_;
  }
  void localNotificationCancelled(const std::string& identifier) override {
    std::lock_guard lock(mutex_);
    cancelled_.push_back(identifier);
  }
  void systemSoundPlayed(const std::string& path) override {
    std::lock_guard lock(mutex_);
    sounds_.push_back(path);
  }
  void urlOpened(const std::string& url) override {
    std::lock_guard lock(mutex_);
    urls_.push_back(url);
  }

  // Every local notification scheduled, in order.
  std::vector<oxplatform::LocalNotification> Notifications() const {
    std::lock_guard lock(mutex_);
    return notifications_;
  }
  // The identifiers cancelled one by one, in order.
  std::vector<std::string> Cancelled() const {
    std::lock_guard lock(mutex_);
    return cancelled_;
  }
  std::size_t CancelAllCount() const {
    std::lock_guard lock(mutex_);
    return cancelAll_;
  }
  std::vector<std::string> Sounds() const {
    std::lock_guard lock(mutex_);
    return sounds_;
  }
  std::vector<std::string> Urls() const {
    std::lock_guard lock(mutex_);
    return urls_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<oxplatform::LocalNotification> notifications_;
  std::size_t cancelAll_ = 0;
  std::vector<std::string> cancelled_;
  std::vector<std::string> sounds_;
  std::vector<std::string> urls_;
};

}  // namespace oxtest
