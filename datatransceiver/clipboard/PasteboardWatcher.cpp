/*
 * Polls with a one-shot timer that is armed again by each tick that goes on, and reports to a
 * weakly held listener. Start and stop only post to the main queue, where the ticks run too, so
 * the state needs no lock. A tick ends the polling by dropping the timer, either for a requested
 * stop or because the listener is gone.
 */
#include "datatransceiver/clipboard/PasteboardWatcher.h"

#include <utility>

#include <boost/system/error_code.hpp>

#include "core/runtime/NSStringNewlines.h"
#include "datatransceiver/clipboard/ClipboardChangeListenerImpliOS.h"
#include "platform/MainQueue.h"
#include "platform/Pasteboard.h"

namespace oxdatatransceiver {

PasteboardWatcher::PasteboardWatcher(oxplatform::Pasteboard& pasteboard, oxhelper::DeadlineTimerFactory timers)
    : m_pasteboard(pasteboard), m_timers(std::move(timers)) {}

PasteboardWatcher::~PasteboardWatcher() { invalidateTimer(); }

void PasteboardWatcher::startWithClipboard(std::weak_ptr<ClipboardChangeListenerImpliOS> clipboard) {
  // The closure keeps the watcher alive until it has run; shared_from_this requires that a
  // shared_ptr already owns the watcher.
  oxplatform::PostToMainQueue([self = shared_from_this(), clipboard = std::move(clipboard)]() mutable {
    self->m_clipboard = std::move(clipboard);
    self->startOnMainThread();
  });
}

void PasteboardWatcher::stop() {
  oxplatform::PostToMainQueue([self = shared_from_this()] { self->m_shouldTerminate = true; });
}

void PasteboardWatcher::startOnMainThread() {
  // Also with a timer still running: a stop that its next tick has not yet
  // seen is cancelled, so that a stop and a start in a row keep polling.
  m_shouldTerminate = false;
  if (m_timer) return;
  m_timer = oxhelper::MakeDeadlineTimer(oxplatform::MainQueue(), m_timers);
  ++m_timerGeneration;
  ScheduleTick();
}

void PasteboardWatcher::invalidateTimer() { m_timer.reset(); }

void PasteboardWatcher::ScheduleTick() {
  m_timer->AsyncWait(PollInterval(), [self = shared_from_this(), generation = m_timerGeneration](
                                         const boost::system::error_code& error) {
    // A callback queued under generation 1 that runs once generation 2 exists returns here;
    // otherwise it would start a second chain of ticks beside the current one.
    if (error || generation != self->m_timerGeneration || !self->m_timer) return;
    self->timerCallback();
  });
}

void PasteboardWatcher::timerCallback() {
  if (m_shouldTerminate) {
    invalidateTimer();
    return;
  }
  const oxplatform::Pasteboard::StringAndChangeCount now = m_pasteboard.stringAndChangeCount();
  const oxplatform::PlatformStringRef text = oxhelper::StringByReplacingUnixNewlinesWithWindowsNewLines(now.string);
  // A null text on either side makes this false, so then the change count alone decides.
  const bool sameText = text && m_lastChange && *text == *m_lastChange;
  // Either match keeps it silent, and nothing is stored: after reporting count 5 with "a", count 6
  // with "a" is skipped and 5 stays, then count 7 with "b" is reported.
  if (now.changeCount == m_lastChangeCount || sameText) {
    ScheduleTick();
    return;
  }
  m_lastChangeCount = now.changeCount;
  m_lastChange = text;
  const std::shared_ptr<ClipboardChangeListenerImpliOS> clipboard = m_clipboard.lock();
  if (!clipboard) {
    invalidateTimer();
    return;
  }
  // Armed before the listener runs, so the time it takes is not added to the interval.
  ScheduleTick();
  clipboard->OnPasteboardChanged();
}

}  // namespace oxdatatransceiver
