#pragma once
// The clipboard bar's model on a list of the partner's files: partner
// entries marked, the bar receives them (2); device entries marked, it drops
// them here (4); an empty clipboard leaves the action as it was (the bar is
// hidden then). Main thread only.
#include <cstdint>
#include <memory>

#include "ui/filetransfer/FTClipboardViewModel.h"
#include "ui/support/KVOControllerHelper.h"

namespace oxgui {

// The running file-transfer session (defined with the session handler).
class FTSession;

class FTRemoteClipboardViewModel : public FTClipboardViewModel {
 public:
  // Follows the clipboard's mode from now on (once at once).
  FTRemoteClipboardViewModel(std::shared_ptr<FTClipboard> clipboard, std::shared_ptr<FTSession> session);

  const std::shared_ptr<FTSession>& session() const { return m_session; }
  using FTClipboardViewModel::setButtonAction;

  void updateButtonAction();

 private:
  std::shared_ptr<FTSession> m_session;
  KVOControllerHelper m_kvo;
};

}  // namespace oxgui
