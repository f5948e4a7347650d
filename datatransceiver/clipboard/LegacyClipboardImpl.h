#pragma once
// The platform part of the legacy clipboard: reads and writes the text on
// the platform's clipboard and remembers the last non-empty text it read or
// wrote. The last text may be read from any thread.
#include <mutex>
#include <string>

namespace oxdatatransceiver {

class LegacyClipboardImpl {
 public:
  LegacyClipboardImpl() = default;
  LegacyClipboardImpl(const LegacyClipboardImpl&) = delete;
  LegacyClipboardImpl& operator=(const LegacyClipboardImpl&) = delete;
  virtual ~LegacyClipboardImpl();

  // The clipboard's text with Windows line ends; empty when it holds none.
  virtual std::wstring GetText() = 0;
  // Puts the text (any line ends) on the clipboard.
  virtual void SetText(const std::wstring& text) = 0;

  std::wstring GetLastText() const;
  // An empty text leaves the last text as it is.
  void SetLastText(const std::wstring& text);

 private:
  mutable std::mutex m_mutex;
  std::wstring m_lastText;
};

}  // namespace oxdatatransceiver
