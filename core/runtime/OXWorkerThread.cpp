/*
 * Runs a run loop on a platform thread until the stop flag is set or the loop reports that it
 * finished or was stopped, then queues the final notification for the main thread. One mutex
 * guards the timer, flag, name and user information that the thread shares with its callers;
 * another guards the process-wide poster. The object must be owned by a shared_ptr, since main and
 * cancel use shared_from_this.
 */
#include "core/runtime/OXWorkerThread.h"

#include "core/runtime/Logging.h"
#include "core/runtime/StringConversion.h"
#include "platform/MainQueue.h"

namespace {
std::mutex g_posterMutex;
OXWorkerThread::NotificationPoster g_poster;
}  // namespace

void OXWorkerThread::SetNotificationPoster(NotificationPoster poster) {
  std::lock_guard lock(g_posterMutex);
  g_poster = std::move(poster);
}

void OXWorkerThread::LogEscapedExceptions() {
  oxplatform::SetEscapedExceptionReporter([](const std::string& where, std::exception_ptr error) {
    std::wstring context = oxhelper::StringToWString(where);
    const std::string thread = currentThreadName();
    if (!thread.empty()) context += L" on " + oxhelper::StringToWString(thread);
    try {
      // Rethrowing is the way to get at the type inside an exception_ptr: standard exceptions are
      // logged with their details, others with the context alone.
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      oxhelper::LogException(context, e);
    } catch (...) {
      oxhelper::LogText(context + L" threw an unknown exception", 300);
    }
  });
}

OXWorkerThread::OXWorkerThread() : threadName_("OXWorkerThread") {
  static std::once_flag logging;
  std::call_once(logging, &OXWorkerThread::LogEscapedExceptions);
}

OXWorkerThread::~OXWorkerThread() {
  if (timer_) timer_->Invalidate();
}

void OXWorkerThread::main() {
  const std::string name = threadName();
  if (!name.empty()) setCurrentThreadName(name);
  // The repeating timer gives the run loop a source to wait on. Its block holds a bare this, so
  // the destructor invalidates a timer that is still set.
  auto keepalive = oxplatform::RunLoopTimer::ScheduledRepeating(60.0, [this] { threadKeepalive(); });
  {
    // A cancel that came before the thread ran has nothing to invalidate yet:
    // the keep-alive timer is then not kept.
    std::lock_guard lock(mutex_);
    if (stopRunloop_)
      keepalive->Invalidate();
    else
      timer_ = std::move(keepalive);
  }
  do {
    // One-second slices let the loop notice a flag set through setStopRunloop even when nothing
    // stops the run loop itself.
    const auto result = oxplatform::RunLoop::Current()->RunInDefaultMode(1.0);
    if (result == oxplatform::RunLoop::RunResult::Finished || result == oxplatform::RunLoop::RunResult::Stopped)
      setStopRunloop(true);
  } while (!stopRunloop());

  UserInfoDictionary dictionary;
  if (auto info = userInfo()) dictionary["WtRef"] = std::move(info);
  auto self = std::static_pointer_cast<OXWorkerThread>(shared_from_this());
  oxplatform::PostToMainQueue([self, dictionary] {
    NotificationPoster poster;
    {
      std::lock_guard lock(g_posterMutex);
      // The copy lets the poster run without the lock, so it may itself call SetNotificationPoster
      // without deadlock.
      poster = g_poster;
    }
    if (poster) poster("WtStopped", self, dictionary);
  });
}

void OXWorkerThread::cancel() {
  if (!isCancelled()) {
    std::shared_ptr<oxplatform::RunLoopTimer> oldTimer;
    {
      std::lock_guard lock(mutex_);
      // Taking the timer and setting the flag under one lock pairs with the check in main: either
      // the timer is found here, or main sees the flag and drops it.
      oldTimer = std::move(timer_);
      stopRunloop_ = true;
    }
    if (oldTimer) oldTimer->Invalidate();
    auto self = std::static_pointer_cast<OXWorkerThread>(shared_from_this());
    performOnThread([self] { self->cancelInternal(); });
  }
  PlatformThread::cancel();
}

void OXWorkerThread::cancelInternal() { oxplatform::RunLoop::Current()->Stop(); }

std::shared_ptr<void> OXWorkerThread::userInfo() const {
  std::lock_guard lock(mutex_);
  return userInfo_;
}

void OXWorkerThread::setUserInfo(std::shared_ptr<void> userInfo) {
  std::lock_guard lock(mutex_);
  userInfo_ = std::move(userInfo);
}

std::string OXWorkerThread::threadName() const {
  std::lock_guard lock(mutex_);
  return threadName_;
}

void OXWorkerThread::setThreadName(const std::string& name) {
  std::lock_guard lock(mutex_);
  threadName_ = name;
}

std::shared_ptr<oxplatform::RunLoopTimer> OXWorkerThread::timer() const {
  std::lock_guard lock(mutex_);
  return timer_;
}

void OXWorkerThread::setTimer(std::shared_ptr<oxplatform::RunLoopTimer> timer) {
  std::lock_guard lock(mutex_);
  timer_ = std::move(timer);
}

bool OXWorkerThread::stopRunloop() const {
  std::lock_guard lock(mutex_);
  return stopRunloop_;
}

void OXWorkerThread::setStopRunloop(bool stop) {
  std::lock_guard lock(mutex_);
  stopRunloop_ = stop;
}
