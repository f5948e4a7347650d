#pragma once
// The GUI side's list of open message boxes, as the channel endpoint uses
// it: close them all when the channel stops, and show a simple box of a text
// with one button. One handler serves the process; the application makes it
// and puts it in the process-wide slot, which is empty until then.

#include <cstdint>
#include <memory>
#include <string>

namespace oxgui {

class IMessageBoxHandlerGUI {
 public:
  virtual ~IMessageBoxHandlerGUI() = default;
  virtual void CloseAllMessageBoxes() = 0;
  // A box with the text, the caption and one button; the options are passed on.
  virtual void ShowSimpleMessageBox(const std::wstring& text, const std::wstring& caption, std::int32_t option1,
                                    std::int32_t option2) = 0;
};

// The process-wide handler (empty when none); empty empties the slot.
std::shared_ptr<IMessageBoxHandlerGUI> GetMessageBoxHandlerGUI();
void SetMessageBoxHandlerGUI(std::shared_ptr<IMessageBoxHandlerGUI> handler);

}  // namespace oxgui
