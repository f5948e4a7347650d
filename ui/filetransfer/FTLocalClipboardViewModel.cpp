/*
 * Keeps the bar's action in step with the clipboard's mode by observing it; the session given at
 * construction decides between sending and connecting for the model's whole life.
 */
#include "ui/filetransfer/FTLocalClipboardViewModel.h"

#include <utility>

#include "ui/filetransfer/FTSession.h"

namespace oxgui {

FTLocalClipboardViewModel::FTLocalClipboardViewModel(std::shared_ptr<FTClipboard> clipboard,
                                                     std::shared_ptr<FTSession> session)
    : FTClipboardViewModel(std::move(clipboard)), m_session(std::move(session)) {
  // m_session is already set here, which matters because the observer runs once at once and reads
  // it.
  m_kvo.observe(this->clipboard(), FTClipboard::kModeKey, [this](FTClipboard&) { updateButtonAction(); });
}

void FTLocalClipboardViewModel::updateButtonAction() {
  if (!clipboard()) return;
  switch (clipboard()->mode()) {
    case FTClipboard::kModeRemote:
      setButtonAction(kActionDropOnDevice);
      break;
    case FTClipboard::kModeDevice:
      setButtonAction(m_session ? kActionSend : kActionConnect);
      break;
    default:
      break;
  }
}

}  // namespace oxgui
