/*
 * Passes clipboard changes from a platform part to one weakly held controller. Registering stores
 * the controller and starts the platform part, unregistering does the reverse, and a signal from
 * the platform part goes to the controller while it still exists. These three steps share m_mutex,
 * so a signal runs either wholly before or wholly after an unregistration.
 */
#include "datatransceiver/clipboard/ClipboardChangeListener.h"

#include <utility>

#include "core/runtime/Logging.h"
#include "datatransceiver/clipboard/ClipboardChangeListenerImpl.h"
#include "datatransceiver/clipboard/ClipboardChangeListenerImpliOS.h"
#include "datatransceiver/clipboard/IClipboardController.h"

namespace oxdatatransceiver {

ClipboardChangeListener::PlatformMaker ClipboardChangeListener::DevicePlatform() {
  return [] { return std::make_shared<ClipboardChangeListenerImpliOS>(); };
}

ClipboardChangeListener::ClipboardChangeListener(const PlatformMaker& makePlatform)
    : m_platform(makePlatform ? makePlatform() : nullptr) {}

ClipboardChangeListener::~ClipboardChangeListener() {
  if (m_platform) m_platform->Stop();
}

bool ClipboardChangeListener::RegisterForClipboardChanges(std::weak_ptr<IClipboardController> controller) {
  // The owner is handed over here and not in the constructor, because weak_from_this() is still
  // empty until a shared_ptr owns the listener.
  if (m_platform) m_platform->SetOwner(weak_from_this());
  // Declared before the lock so that it is destroyed after it: if this turns out to be the last
  // reference, the controller ends with m_mutex already released.
  std::shared_ptr<IClipboardController> registered;
  std::lock_guard lock(m_mutex);
  registered = m_controller.lock();
  if (registered) return false;
  m_controller = std::move(controller);
  if (m_controller.expired()) return false;
  if (m_platform) {
    if (oxhelper::GetLogLevel() <= 100) {
      oxhelper::LogText(L"CClipboardChangeListener::RegisterForClipboardChanges", 100);
    }
    // Start and Stop only queue work for the main thread; under the lock
    // they keep the order of registrations and unregistrations.
    m_platform->Start();
  }
  return true;
}

bool ClipboardChangeListener::UnregisterFromClipboardChanges() {
  std::shared_ptr<IClipboardController> registered;
  std::lock_guard lock(m_mutex);
  registered = m_controller.lock();
  if (!registered) return false;
  m_controller.reset();
  if (m_platform) {
    if (oxhelper::GetLogLevel() <= 100) {
      oxhelper::LogText(L"CClipboardChangeListener::UnregisterFromClipboardChanges", 100);
    }
    m_platform->Stop();
  }
  return true;
}

void ClipboardChangeListener::SignalClipboardChanged() {
  std::shared_ptr<IClipboardController> controller;
  std::lock_guard lock(m_mutex);
  controller = m_controller.lock();
  if (!controller) return;
  if (oxhelper::GetLogLevel() <= 70) oxhelper::LogText(L"CClipboardChangeListener::SignalClipboardChanged", 70);
  controller->NotifyClipboardChanged();
}

}  // namespace oxdatatransceiver
