#pragma once
// The incoming remote-support prompt on the device's screen: the network
// side's channel dialog of kind 0 (the partner's name under key 0) becomes a
// message box with Cancel (action 1) and Allow (action 0).
//
// The box and the pending responder live on the main thread: the show and
// close callbacks hand all their steps there. One request is asked at a time:
// while one is pending, a new one is answered 1 at once and shows nothing, and
// the box on screen answers only its own request, once. A close request
// answers the pending request with 1, then closes the box.

#include <cstdint>
#include <memory>
#include <string>

#include "gui/dialogs/IpcDialogCommandHandler.h"
#include "ipc/IMessageBox.h"

namespace oxgui {

class RemoteSupportConnectDialog : public std::enable_shared_from_this<RemoteSupportConnectDialog> {
 public:
  static constexpr std::int32_t kDialogKind = 0;
  static constexpr oxhelper::DialogUserInfoKey kPartnerKey = 0;
  static constexpr oxhelper::DialogAction kActionAllow = 0;
  static constexpr oxhelper::DialogAction kActionCancel = 1;

  // Registers with the dialog command handler (the process's by default).
  static std::shared_ptr<RemoteSupportConnectDialog> Create(
      std::shared_ptr<IpcDialogCommandHandler> handler = nullptr);

  explicit RemoteSupportConnectDialog(std::shared_ptr<IpcDialogCommandHandler> handler);
  RemoteSupportConnectDialog(const RemoteSupportConnectDialog&) = delete;
  RemoteSupportConnectDialog& operator=(const RemoteSupportConnectDialog&) = delete;

  // At termination: unregisters kind 0, then, on the main thread, answers a
  // pending request with 1 and closes the box.
  void Teardown();

  // Main thread: the box on screen, if any.
  std::shared_ptr<oxshared::IMessageBox> OpenBox() const { return m_box; }

 private:
  void ShowOnMainThread(const std::wstring& partner, IpcDialogCommandHandler::Responder responder);
  void AnswerOnMainThread(std::uint64_t request, oxhelper::DialogAction action);
  void CloseOnMainThread();

  const std::shared_ptr<IpcDialogCommandHandler> m_handler;
  // Main thread only.
  std::shared_ptr<oxshared::IMessageBox> m_box;
  IpcDialogCommandHandler::Responder m_responder;
  std::uint64_t m_request = 0;
};

}  // namespace oxgui
