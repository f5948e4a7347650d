/*
 * Joins a pasteboard watcher to the clipboard listener: Start and Stop drive the watcher, and its
 * change reports go through the weakly held owner to SignalClipboardChanged.
 */
#include "datatransceiver/clipboard/ClipboardChangeListenerImpliOS.h"

#include <utility>

#include "datatransceiver/clipboard/ClipboardChangeListener.h"
#include "datatransceiver/clipboard/PasteboardWatcher.h"
#include "platform/Pasteboard.h"

namespace oxdatatransceiver {

ClipboardChangeListenerImpliOS::ClipboardChangeListenerImpliOS()
    : ClipboardChangeListenerImpliOS(oxplatform::Pasteboard::generalPasteboard(), {}) {}

ClipboardChangeListenerImpliOS::ClipboardChangeListenerImpliOS(oxplatform::Pasteboard& pasteboard,
                                                               oxhelper::DeadlineTimerFactory timers)
    : m_watcher(std::make_shared<PasteboardWatcher>(pasteboard, std::move(timers))) {}

ClipboardChangeListenerImpliOS::~ClipboardChangeListenerImpliOS() = default;

// The watcher gets a weak reference, as this object already owns the watcher.
void ClipboardChangeListenerImpliOS::Start() { m_watcher->startWithClipboard(weak_from_this()); }

void ClipboardChangeListenerImpliOS::Stop() { m_watcher->stop(); }

void ClipboardChangeListenerImpliOS::OnPasteboardChanged() {
  // The strong reference keeps the listener alive until the signal has been delivered.
  if (const std::shared_ptr<ClipboardChangeListener> owner = GetOwner()) owner->SignalClipboardChanged();
}

}  // namespace oxdatatransceiver
