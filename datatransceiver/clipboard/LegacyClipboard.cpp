/*
 * Forwards text reads and writes to a shared platform part, which also keeps the last text. The
 * default constructor picks the iOS part, the other takes what it is given, so each forwarding
 * call checks for null first.
 */
#include "datatransceiver/clipboard/LegacyClipboard.h"

#include <utility>

#include "datatransceiver/clipboard/LegacyClipboardImpl.h"
#include "datatransceiver/clipboard/LegacyClipboardImpliOS.h"

namespace oxdatatransceiver {

LegacyClipboard::LegacyClipboard() : m_platform(std::make_shared<LegacyClipboardImpliOS>()) {}

LegacyClipboard::LegacyClipboard(std::shared_ptr<LegacyClipboardImpl> platform) : m_platform(std::move(platform)) {}

LegacyClipboard::~LegacyClipboard() = default;

std::wstring LegacyClipboard::GetText() { return m_platform ? m_platform->GetText() : std::wstring(); }

void LegacyClipboard::SetText(const std::wstring& text) {
  if (m_platform) m_platform->SetText(text);
}

std::wstring LegacyClipboard::GetLastText() const {
  return m_platform ? m_platform->GetLastText() : std::wstring();
}

}  // namespace oxdatatransceiver
