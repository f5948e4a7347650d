#pragma once
// The clipboard controller's access to the text on the platform's clipboard,
// through its platform part (on the device the pasteboard's). Without a
// platform part it reads empty texts and writes nothing.
#include <memory>
#include <string>

namespace oxdatatransceiver {

class LegacyClipboardImpl;

class LegacyClipboard {
 public:
  // On the device's pasteboard.
  LegacyClipboard();
  // On the given platform part; null: none.
  explicit LegacyClipboard(std::shared_ptr<LegacyClipboardImpl> platform);
  ~LegacyClipboard();

  std::wstring GetText();
  void SetText(const std::wstring& text);
  // The last non-empty text read or written.
  std::wstring GetLastText() const;

 private:
  std::shared_ptr<LegacyClipboardImpl> m_platform;
};

}  // namespace oxdatatransceiver
