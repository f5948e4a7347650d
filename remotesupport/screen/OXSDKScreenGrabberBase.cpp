/*
 * Lets a grabbing thread queue main-thread steps and sleep until they have finished, failed or
 * been cancelled. Subclasses add their steps to the queue first and then call
 * waitUntilGrabbingFinished, which adds the closing step and starts the queue. The outcome travels
 * through a shared Semaphore: a count wakes the waiter and a failed flag becomes its return value.
 * m_semaphoreMutex guards only the pointer to it, while the count and flag have their own mutex.
 */
#include "remotesupport/screen/OXSDKScreenGrabberBase.h"

#include <algorithm>
#include <utility>

#include "core/runtime/Logging.h"
#include "core/settings/DeviceDescription.h"
#include "platform/DeviceProfile.h"
#include "platform/MainQueue.h"
#include "platform/ui/Window.h"
#include "remotesupport/screen/GrabQueueUtility.h"

namespace oxremotesupport {

OXSDKScreenGrabberBase::OXSDKScreenGrabberBase(GrabbedWindows windows)
    : m_windows(std::move(windows)),
      m_grabQueueUtility(GrabQueueUtility::Create()),
      m_grabFinishedSemaphore(std::make_shared<Semaphore>()) {}

OXSDKScreenGrabberBase::~OXSDKScreenGrabberBase() {
  // The failure handler goes first, so the cancellation below cannot call back into a grabber that
  // is being destroyed.
  m_grabQueueUtility->setFailureHandler({});
  m_grabQueueUtility->cancelAllInvocations();
  Signal(true);
}

bool OXSDKScreenGrabberBase::grabScreen(const oxplatform::Screen&, oxplatform::Size,
                                        const std::shared_ptr<oxgui::SharedPointerContainer>&) {
  return false;
}

bool OXSDKScreenGrabberBase::waitUntilGrabbingFinished() {
  std::shared_ptr<Semaphore> semaphore;
  {
    std::lock_guard lock(m_semaphoreMutex);
    if (!m_grabFinishedSemaphore) m_grabFinishedSemaphore = std::make_shared<Semaphore>();
    // The local copy keeps the semaphore alive for this wait even when cancelGrabbing drops the
    // member; the next wait then makes a new one.
    semaphore = m_grabFinishedSemaphore;
  }
  std::weak_ptr<OXSDKScreenGrabberBase> weakSelf = weak_from_this();
  // A failed submit releases this wait.
  m_grabQueueUtility->setFailureHandler([weakSelf] {
    if (const auto self = weakSelf.lock()) self->Signal(true);
  });
  m_grabQueueUtility->addBlockToQueue([weakSelf] {
    if (const auto self = weakSelf.lock()) self->finishedGrabbing();
  });
  m_grabQueueUtility->startExecutingAllInvocations();
  std::unique_lock lock(semaphore->mutex);
  // Testing the count means a signal sent before the wait began is not lost, and a spurious
  // wake-up goes back to sleep.
  semaphore->signalled.wait(lock, [&] { return semaphore->count > 0; });
  --semaphore->count;
  const bool failed = semaphore->failed;
  semaphore->failed = false;
  return !failed;
}

void OXSDKScreenGrabberBase::finishedGrabbing() { Signal(false); }

void OXSDKScreenGrabberBase::Signal(bool failed) {
  std::shared_ptr<Semaphore> semaphore;
  {
    std::lock_guard lock(m_semaphoreMutex);
    semaphore = m_grabFinishedSemaphore;
  }
  if (!semaphore) return;
  std::lock_guard lock(semaphore->mutex);
  ++semaphore->count;
  // A failure sticks until the waiter reads it, so a later normal finish cannot hide it.
  semaphore->failed = semaphore->failed || failed;
  semaphore->signalled.notify_all();
}

void OXSDKScreenGrabberBase::cancelGrabbing() {
  m_grabQueueUtility->cancelAllInvocations();
  // Signals before the pointer is cleared, or the waiter would not be reached, and before the lock
  // is taken, because Signal locks the same mutex itself.
  Signal(true);
  std::lock_guard lock(m_semaphoreMutex);
  m_grabFinishedSemaphore = nullptr;
}

std::vector<std::shared_ptr<oxplatform::Window>> OXSDKScreenGrabberBase::WindowsWithKeyWindow() const {
  std::vector<std::shared_ptr<oxplatform::Window>> windows =
      m_windows.windows ? m_windows.windows() : oxplatform::Window::windows();
  const std::shared_ptr<oxplatform::Window> key =
      m_windows.keyWindow ? m_windows.keyWindow() : oxplatform::Window::keyWindow();
  if (key && std::find(windows.begin(), windows.end(), key) == windows.end()) {
    // Needs the list sorted by level. The key window goes behind its equals in the list, thus in
    // front on screen: levels 0, 0, 1 with a key window of level 0 give index 2.
    const auto at = std::upper_bound(windows.begin(), windows.end(), key, [](const auto& a, const auto& b) {
      return a->windowLevel() < b->windowLevel();
    });
    windows.insert(at, key);
  }
  return windows;
}

bool OXSDKScreenGrabberBase::RefusedOnMainThread() {
  if (!oxplatform::IsMainThread()) return false;
  oxhelper::LogText(L"OXSDKScreenGrabberBase: grab on the main thread refused", 300);
  return true;
}

bool OXSDKScreenGrabberBase::SystemVersionBelow8() {
  // Version 7.1 compares below 8.0 and gives true; 8.0 itself gives false.
  return UIDeviceOSVersion::Compare(UIDeviceOSVersion::ParseSystemVersion(oxplatform::GetDeviceProfile().systemVersion),
                                    8, 0) < 0;
}

}  // namespace oxremotesupport
