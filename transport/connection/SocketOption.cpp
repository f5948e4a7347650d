/*
 * Create refuses unusable handles, and the destructor runs the restore step at most once.
 */
#include "transport/connection/SocketOption.h"

#include <utility>

namespace oxasiolib {

std::shared_ptr<SocketOption> SocketOption::Create(int nativeHandle, int kind) {
  if (kind != kKindSocketHandle || nativeHandle <= 0) return nullptr;
  return std::make_shared<SocketOption>(nativeHandle);
}

SocketOption::SocketOption(int nativeHandle) : m_nativeHandle(nativeHandle) {}

SocketOption::~SocketOption() {
  if (!m_restore) return;
  // Moved out first, so m_restore is already empty while the callable runs.
  Restore restore = std::exchange(m_restore, Restore());
  restore(m_nativeHandle);
}

}  // namespace oxasiolib
