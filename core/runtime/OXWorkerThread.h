#pragma once
// A thread of the user-interface side with its own run loop; it runs until it
// is cancelled or its run loop has no sources left, then posts "WtStopped" on
// the main thread.

#include "platform/PlatformThread.h"
#include "platform/RunLoop.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

class OXWorkerThread : public oxplatform::PlatformThread {
 public:
  // The notification's user information: userInfo under "WtRef", or empty.
  using UserInfoDictionary = std::map<std::string, std::shared_ptr<void>>;
  // Delivers a notification (name, object, user information) on the main
  // thread; the user-interface side registers its notification centre here.
  using NotificationPoster = std::function<void(const std::string& name, const std::shared_ptr<OXWorkerThread>& object,
                                                const UserInfoDictionary& userInfo)>;
  static void SetNotificationPoster(NotificationPoster poster);
  // Makes the logger the platform's reporter of exceptions that escape a
  // block, a timer or a body on a platform thread or the main queue (logged at
  // level 300; the thread goes on). The first OXWorkerThread does it.
  static void LogEscapedExceptions();

  // threadName "OXWorkerThread", stopRunloop NO.
  OXWorkerThread();
  // Invalidates the timer when there is one.
  ~OXWorkerThread() override;

  void main() override;
  // The first call invalidates the timer, sets stopRunloop and asks the thread
  // to stop its run loop; every call then does the platform's cancel.
  void cancel() override;
  // On the worker thread: stops the current run loop.
  void cancelInternal();
  // The keep-alive timer's target; does nothing.
  void threadKeepalive() {}

  std::shared_ptr<void> userInfo() const;
  void setUserInfo(std::shared_ptr<void> userInfo);
  std::string threadName() const;
  void setThreadName(const std::string& name);
  std::shared_ptr<oxplatform::RunLoopTimer> timer() const;
  void setTimer(std::shared_ptr<oxplatform::RunLoopTimer> timer);
  bool stopRunloop() const;
  void setStopRunloop(bool stop);

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<void> userInfo_;
  std::string threadName_;
  std::shared_ptr<oxplatform::RunLoopTimer> timer_;
  bool stopRunloop_ = false;
};
