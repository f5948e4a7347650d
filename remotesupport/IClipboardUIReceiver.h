#pragma once
// Where the clipboard module hands the partner's clipboard text: the GUI
// side's clipboard, which puts it on the device's pasteboard.

#include <string>

namespace oxremotesupport {

class IClipboardUIReceiver {
 public:
  virtual ~IClipboardUIReceiver() = default;
  // True when the text was put on the pasteboard.
  virtual bool SetClipboardText(const std::wstring& text) = 0;
};

}  // namespace oxremotesupport
