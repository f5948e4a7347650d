/*
 * Holds the weak link from a platform part back to its listener under a mutex; a lookup returns a
 * strong reference, or null once the listener is gone.
 */
#include "datatransceiver/clipboard/ClipboardChangeListenerImpl.h"

#include <utility>

namespace oxdatatransceiver {

ClipboardChangeListenerImpl::~ClipboardChangeListenerImpl() = default;

void ClipboardChangeListenerImpl::SetOwner(std::weak_ptr<ClipboardChangeListener> owner) {
  std::lock_guard lock(m_mutex);
  m_owner = std::move(owner);
}

std::shared_ptr<ClipboardChangeListener> ClipboardChangeListenerImpl::GetOwner() const {
  std::lock_guard lock(m_mutex);
  return m_owner.lock();
}

}  // namespace oxdatatransceiver
