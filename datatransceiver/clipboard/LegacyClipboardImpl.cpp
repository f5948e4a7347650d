/*
 * Guards the last text with a mutex; the getter returns a copy made under the lock, so no caller
 * holds a reference to the guarded string.
 */
#include "datatransceiver/clipboard/LegacyClipboardImpl.h"

namespace oxdatatransceiver {

LegacyClipboardImpl::~LegacyClipboardImpl() = default;

std::wstring LegacyClipboardImpl::GetLastText() const {
  std::lock_guard lock(m_mutex);
  return m_lastText;
}

void LegacyClipboardImpl::SetLastText(const std::wstring& text) {
  if (text.empty()) return;
  std::lock_guard lock(m_mutex);
  m_lastText = text;
}

}  // namespace oxdatatransceiver
