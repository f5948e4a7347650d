#pragma once
// The device's clipboard change watching: a pasteboard watcher that polls
// the pasteboard on the main thread and reports changes to the owning
// listener.
#include <memory>

#include "core/runtime/DeadlineTimer.h"
#include "datatransceiver/clipboard/ClipboardChangeListenerImpl.h"

namespace oxplatform {
class Pasteboard;
}

namespace oxdatatransceiver {

class PasteboardWatcher;

class ClipboardChangeListenerImpliOS : public ClipboardChangeListenerImpl,
                                       public std::enable_shared_from_this<ClipboardChangeListenerImpliOS> {
 public:
  // The general pasteboard, on the default timers.
  ClipboardChangeListenerImpliOS();
  ClipboardChangeListenerImpliOS(oxplatform::Pasteboard& pasteboard, oxhelper::DeadlineTimerFactory timers);
  ~ClipboardChangeListenerImpliOS() override;

  void Start() override;
  void Stop() override;
  // Called by the watcher on the main thread: tells the owner, when it still exists.
  void OnPasteboardChanged();

 private:
  const std::shared_ptr<PasteboardWatcher> m_watcher;
};

}  // namespace oxdatatransceiver
