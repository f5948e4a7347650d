#pragma once
// The incoming remote-support prompt on the device's screen: the network
// side's channel dialog of kind 0 (the partner's name under key 0) becomes a
// message box with Cancel (action 1) and Allow (action 0).
//
// The box and the pending request live on the main thread: the show and
// close callbacks hand all their steps there. Every request carries its id.
// One request is asked at a time: while one is pending, a new one is answered
// 1 at once and shows nothing, and the box on screen answers only its own
// request, once. A close names its request: when that request is the pending
// one, it is answered 1 (so that its asker's reply slot is freed) and its box
// closes; a close for any other request (one answered already, by the user or
// at once) changes nothing.

#include <cstdint>
#include <memory>
#include <optional>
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
  using RequestId = IpcDialogCommandHandler::RequestId;

  void ShowOnMainThread(RequestId request, const std::wstring& partner, IpcDialogCommandHandler::Responder responder);
  void AnswerOnMainThread(RequestId request, oxhelper::DialogAction action);
  // Closes the pending request's box, answering it 1; with a request id, only
  // when that is the pending one.
  void CloseOnMainThread(std::optional<RequestId> request);

  const std::shared_ptr<IpcDialogCommandHandler> m_handler;
  // Main thread only: the pending request (its id, responder and box).
  std::shared_ptr<oxshared::IMessageBox> m_box;
  IpcDialogCommandHandler::Responder m_responder;
  RequestId m_request = 0;
};

}  // namespace oxgui
