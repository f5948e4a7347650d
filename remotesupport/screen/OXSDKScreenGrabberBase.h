#pragma once
// The base of the screen grabbers: the grab queue (GrabQueueUtility) and the
// finish signal that a grabbing caller waits for.
//
// A grab runs on a thread other than the main thread: it queues its steps,
// then waitUntilGrabbingFinished appends a final step that signals the
// finish, starts the queue and blocks until the signal. The caller is
// released too when the grab is cancelled, when a step cannot be handed to
// the main queue (the queue's failure: the remaining steps are cancelled) and
// when the main loop quits. A grab asked on the main thread would wait for
// itself: it is refused with "OXSDKScreenGrabberBase: grab on the main thread
// refused" (level 300).
//
// The windows to grab are read on the main thread (a first step that the
// caller waits for), never on the caller's: the main thread changes them.
// Who reads them is a collaborator (the application's windows unless given).
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/Geometry.h"
#include "platform/Screen.h"

namespace oxplatform {
class Window;
}
namespace oxgui {
class SharedPointerContainer;
}

namespace oxremotesupport {

class GrabQueueUtility;

// The windows the grab looks at, read on the main thread.
struct GrabbedWindows {
  // Back to front (by level); empty: the application's (Window::windows).
  std::function<std::vector<std::shared_ptr<oxplatform::Window>>()> windows;
  // Empty: the application's key window.
  std::function<std::shared_ptr<oxplatform::Window>()> keyWindow;
};

class OXSDKScreenGrabberBase : public std::enable_shared_from_this<OXSDKScreenGrabberBase> {
 public:
  explicit OXSDKScreenGrabberBase(GrabbedWindows windows = {});
  virtual ~OXSDKScreenGrabberBase();
  OXSDKScreenGrabberBase(const OXSDKScreenGrabberBase&) = delete;
  OXSDKScreenGrabberBase& operator=(const OXSDKScreenGrabberBase&) = delete;

  // One frame of the screen's windows into the buffer (a ScreenFrameBuffer
  // in the container), `size` in points; true when every step ran. The base
  // grabs nothing (false).
  virtual bool grabScreen(const oxplatform::Screen& screen, oxplatform::Size size,
                          const std::shared_ptr<oxgui::SharedPointerContainer>& buffer);

  const std::shared_ptr<GrabQueueUtility>& grabQueueUtility() const { return m_grabQueueUtility; }
  // Appends the final step, starts the queue and waits; false when the grab
  // was cancelled or failed instead of finishing.
  bool waitUntilGrabbingFinished();
  void finishedGrabbing();
  void cancelGrabbing();

 protected:
  // The application's windows back to front with the key window inserted at
  // its level's place when the list lacks it. Main thread.
  std::vector<std::shared_ptr<oxplatform::Window>> WindowsWithKeyWindow() const;
  const GrabbedWindows& Windows() const { return m_windows; }
  // Logs and answers true on the main thread.
  static bool RefusedOnMainThread();
  // The device's system version is below 8.0 (read from the device profile
  // at each call).
  static bool SystemVersionBelow8();

 private:
  // The finish signal of one wait.
  struct Semaphore {
    std::mutex mutex;
    std::condition_variable signalled;
    int count = 0;
    bool failed = false;
  };
  void Signal(bool failed);

  const GrabbedWindows m_windows;
  const std::shared_ptr<GrabQueueUtility> m_grabQueueUtility;
  std::mutex m_semaphoreMutex;
  std::shared_ptr<Semaphore> m_grabFinishedSemaphore;
};

}  // namespace oxremotesupport
