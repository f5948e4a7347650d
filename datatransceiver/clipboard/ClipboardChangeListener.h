#pragma once
// Tells the one registered clipboard controller about local clipboard
// changes, and starts and stops its platform part as the controller
// registers and unregisters. Destroying the listener stops its platform
// part too, so that a listener dropped while registered does not leave a
// watcher polling.
#include <functional>
#include <memory>
#include <mutex>

namespace oxdatatransceiver {

class ClipboardChangeListenerImpl;
class IClipboardController;

class ClipboardChangeListener : public std::enable_shared_from_this<ClipboardChangeListener> {
 public:
  // Makes the platform part; one that gives null leaves the listener without.
  using PlatformMaker = std::function<std::shared_ptr<ClipboardChangeListenerImpl>()>;

  // The device's platform part (ClipboardChangeListenerImpliOS on the general pasteboard).
  static PlatformMaker DevicePlatform();

  explicit ClipboardChangeListener(const PlatformMaker& makePlatform = DevicePlatform());
  ClipboardChangeListener(const ClipboardChangeListener&) = delete;
  ClipboardChangeListener& operator=(const ClipboardChangeListener&) = delete;
  ~ClipboardChangeListener();

  // One controller at a time: false while an earlier one still exists, and
  // for a controller that is gone already. Starts the platform part.
  bool RegisterForClipboardChanges(std::weak_ptr<IClipboardController> controller);
  // False when the registered controller is gone already (the platform part
  // is then not stopped); else forgets it and stops the platform part.
  bool UnregisterFromClipboardChanges();
  // Called by the platform part on a change. The controller is told under
  // the lock (it only marks the change), so that one that unregistered is
  // never told afterwards.
  void SignalClipboardChanged();

 private:
  const std::shared_ptr<ClipboardChangeListenerImpl> m_platform;
  std::mutex m_mutex;
  std::weak_ptr<IClipboardController> m_controller;
};

}  // namespace oxdatatransceiver
