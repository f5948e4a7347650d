/*
 * Derives the clipboard bar's action from the clipboard's mode: the constructor subscribes to the
 * mode key, and updateButtonAction maps the mode found at that moment.
 */
#include "ui/filetransfer/FTRemoteClipboardViewModel.h"

#include <utility>

namespace oxgui {

FTRemoteClipboardViewModel::FTRemoteClipboardViewModel(std::shared_ptr<FTClipboard> clipboard,
                                                       std::shared_ptr<FTSession> session)
    : FTClipboardViewModel(std::move(clipboard)), m_session(std::move(session)) {
  // The parameter of the same name is already moved from here, so this-> reaches the accessor.
  m_kvo.observe(this->clipboard(), FTClipboard::kModeKey, [this](FTClipboard&) { updateButtonAction(); });
}

void FTRemoteClipboardViewModel::updateButtonAction() {
  if (!clipboard()) return;
  switch (clipboard()->mode()) {
    case FTClipboard::kModeRemote:
      setButtonAction(kActionReceive);
      break;
    case FTClipboard::kModeDevice:
      setButtonAction(kActionDropOnPartner);
      break;
    default:
      break;
  }
}

}  // namespace oxgui
