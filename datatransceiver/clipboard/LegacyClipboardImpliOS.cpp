/*
 * Converts line ends between the pasteboard and its callers, and records each text in the base
 * class on the way.
 */
#include "datatransceiver/clipboard/LegacyClipboardImpliOS.h"

#include "core/runtime/CFRefHolder.h"
#include "core/runtime/NSStringNewlines.h"
#include "platform/Pasteboard.h"
#include "platform/PlatformString.h"

namespace oxdatatransceiver {

LegacyClipboardImpliOS::LegacyClipboardImpliOS() : LegacyClipboardImpliOS(oxplatform::Pasteboard::generalPasteboard()) {}

LegacyClipboardImpliOS::LegacyClipboardImpliOS(oxplatform::Pasteboard& pasteboard) : m_pasteboard(pasteboard) {}

std::wstring LegacyClipboardImpliOS::GetText() {
  const oxplatform::PlatformStringRef windowsText =
      oxhelper::StringByReplacingUnixNewlinesWithWindowsNewLines(m_pasteboard.string());
  const std::wstring text = oxhelper::WStringFrom(windowsText);
  // An empty text is passed on too; the base ignores it, so the earlier text stays.
  SetLastText(text);
  return text;
}

void LegacyClipboardImpliOS::SetText(const std::wstring& text) {
  const oxplatform::PlatformStringRef unixText =
      oxhelper::StringByReplacingWindowsNewlinesWithUnixNewlines(oxhelper::StringWithWString(text));
  // Remembers the LF form, whereas a read remembers the CR LF form: writing "a\r\nb" leaves "a\nb"
  // as the last text until the next read. It is recorded before the pasteboard changes.
  SetLastText(oxhelper::WStringFrom(unixText));
  m_pasteboard.setString(unixText);
}

}  // namespace oxdatatransceiver
