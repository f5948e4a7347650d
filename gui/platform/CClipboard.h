#pragma once
// The GUI side's receiver of the partner's clipboard text: the clipboard
// module of a remote-support session hands it the text, which it puts on the
// device's pasteboard as it came (line ends and all). The session's panel
// makes one when it opens and gives it to the module, which holds it weakly.
//
// A text that is no Unicode (a value that is no scalar value, such as a lone
// surrogate) cannot become a platform string: it is refused (false), and
// the pasteboard and the last text stay as they were. As the platform's
// conversion does, a text is taken up to its first NUL.
//
// Callable from any thread (the module delivers on the session's strand):
// the last text is guarded by a mutex that is not held for the pasteboard.

#include <mutex>
#include <string>

#include "remotesupport/IClipboardUIReceiver.h"

namespace oxplatform {
class Pasteboard;
}

namespace oxgui {

class CClipboard : public oxremotesupport::IClipboardUIReceiver {
 public:
  // On the process's general pasteboard.
  CClipboard();
  explicit CClipboard(oxplatform::Pasteboard& pasteboard);

  // True when the text was put on the pasteboard.
  bool SetClipboardText(const std::wstring& text) override;

  // The last text put on the pasteboard; empty before the first.
  std::wstring LastText() const;

 private:
  oxplatform::Pasteboard& m_pasteboard;
  mutable std::mutex m_mutex;
  std::wstring m_lastText;
};

}  // namespace oxgui
