#pragma once
// Polls the pasteboard ten times a second on the main thread and reports a
// change when both its change count and its text (with Windows line ends)
// differ from what it reported last; a missing text never counts as the
// same. The count and text last reported survive a stop and a later start.
//
// startWithClipboard and stop may be called from any thread: both reach the
// watcher through the main queue, in call order, so that its state lives on
// the main thread. A stop ends the polling at the next tick; a start before
// that tick cancels the stop. A running timer holds the watcher, as a
// platform timer holds its target, until a tick ends it.
#include <cstdint>
#include <memory>

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "core/runtime/DeadlineTimer.h"
#include "platform/PlatformString.h"

namespace oxplatform {
class Pasteboard;
}

namespace oxdatatransceiver {

class ClipboardChangeListenerImpliOS;

class PasteboardWatcher : public std::enable_shared_from_this<PasteboardWatcher> {
 public:
  static boost::posix_time::time_duration PollInterval() { return boost::posix_time::milliseconds(100); }

  // Timers from the factory, on the main queue (the default factory when empty).
  PasteboardWatcher(oxplatform::Pasteboard& pasteboard, oxhelper::DeadlineTimerFactory timers = {});
  PasteboardWatcher(const PasteboardWatcher&) = delete;
  PasteboardWatcher& operator=(const PasteboardWatcher&) = delete;
  ~PasteboardWatcher();

  // Reports to the clipboard from now on and polls (one timer at most).
  void startWithClipboard(std::weak_ptr<ClipboardChangeListenerImpliOS> clipboard);
  // The next tick ends the polling.
  void stop();

 private:
  void startOnMainThread();
  void invalidateTimer();
  void timerCallback();
  void ScheduleTick();

  oxplatform::Pasteboard& m_pasteboard;
  const oxhelper::DeadlineTimerFactory m_timers;
  // Main thread only.
  std::unique_ptr<oxhelper::IDeadlineTimer> m_timer;
  // Tells a tick of the current timer from one an earlier timer queued.
  std::uint64_t m_timerGeneration = 0;
  std::int64_t m_lastChangeCount = 0;
  oxplatform::PlatformStringRef m_lastChange;
  std::weak_ptr<ClipboardChangeListenerImpliOS> m_clipboard;
  bool m_shouldTerminate = false;
};

}  // namespace oxdatatransceiver
