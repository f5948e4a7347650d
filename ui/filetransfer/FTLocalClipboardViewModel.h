#pragma once
// The clipboard bar's model on a list of the device's files: partner entries
// marked, the bar drops them here (3); device entries marked, it sends them
// (1) during a session and offers to connect (5) without one; an empty
// clipboard leaves the action as it was (the bar is hidden then). Main
// thread only.
#include <memory>

#include "ui/filetransfer/FTClipboard.h"
#include "ui/filetransfer/FTClipboardViewModel.h"
#include "ui/support/KVOControllerHelper.h"

namespace oxgui {

class FTSession;

class FTLocalClipboardViewModel : public FTClipboardViewModel {
 public:
  // Follows the clipboard's mode from now on (once at once).
  FTLocalClipboardViewModel(std::shared_ptr<FTClipboard> clipboard, std::shared_ptr<FTSession> session);

  const std::shared_ptr<FTSession>& session() const { return m_session; }
  using FTClipboardViewModel::setButtonAction;
  void updateButtonAction();

 private:
  std::shared_ptr<FTSession> m_session;
  KVOControllerHelper m_kvo;
};

}  // namespace oxgui
