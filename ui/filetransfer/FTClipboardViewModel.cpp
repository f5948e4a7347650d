/*
 * Keeps an observable copy of the clipboard's item count, so that a bar can watch this model
 * alone, and announces changes of both properties through the will/did pair.
 */
#include "ui/filetransfer/FTClipboardViewModel.h"

#include <utility>

namespace oxgui {

FTClipboardViewModel::FTClipboardViewModel(std::shared_ptr<FTClipboard> clipboard)
    : m_clipboard(std::move(clipboard)) {
  // The block captures a bare this; m_kvo is the last member, so it is destroyed before the fields
  // the block writes.
  m_kvo.observe(m_clipboard, FTClipboard::kItemCountKey,
                [this](FTClipboard& clipboard) { setItemCount(clipboard.itemCount()); });
}

void FTClipboardViewModel::resetClipboard() {
  if (m_clipboard) m_clipboard->resetClipboard();
}

void FTClipboardViewModel::setButtonAction(std::uint32_t action) {
  willChangeValueForKey(kButtonActionKey);
  m_buttonAction = action;
  didChangeValueForKey(kButtonActionKey);
}

void FTClipboardViewModel::setItemCount(std::uint32_t count) {
  willChangeValueForKey(kItemCountKey);
  m_itemCount = count;
  didChangeValueForKey(kItemCountKey);
}

}  // namespace oxgui
