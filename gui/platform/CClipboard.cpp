/*
 * Converts the text before touching any state, then records it under the mutex and hands it to the
 * pasteboard.
 */
#include "gui/platform/CClipboard.h"

#include "core/runtime/CFRefHolder.h"
#include "core/runtime/Logging.h"
#include "platform/Pasteboard.h"

namespace oxgui {

CClipboard::CClipboard() : CClipboard(oxplatform::Pasteboard::generalPasteboard()) {}

CClipboard::CClipboard(oxplatform::Pasteboard& pasteboard) : m_pasteboard(pasteboard) {}

bool CClipboard::SetClipboardText(const std::wstring& text) {
  oxplatform::PlatformStringRef converted = oxhelper::StringWithWStringNoCopy(text);
  if (!converted) {
    oxhelper::LogText(L"CClipboard::SetClipboardText: the text is no Unicode text, the pasteboard is left as it is",
                      300);
    return false;
  }
  {
    // The inner scope ends the lock before the pasteboard call, so LastText() never waits for the
    // pasteboard, but may return a text still on its way there.
    std::lock_guard lock(m_mutex);
    m_lastText = text;
  }
  m_pasteboard.setString(std::move(converted));
  return true;
}

std::wstring CClipboard::LastText() const {
  std::lock_guard lock(m_mutex);
  return m_lastText;
}

}  // namespace oxgui
