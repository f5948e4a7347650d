/*
 * Asks the user whether a partner may have remote-support access and sends the answer back through
 * the request's responder. Requests and closes come in from the command handler and hop to the
 * main thread, where the pending responder, its request ID and the box are kept. A set responder
 * means that a question is open. Answering and closing both empty that state before they call the
 * responder, so one request is answered once.
 */
#include "ui/incoming/RemoteSupportConnectDialog.h"

#include "core/runtime/LoadLocalizedString.h"
#include "core/runtime/LocalizedTextFormat.h"
#include "core/runtime/MainThreadCall.h"
#include "gui/dialogs/CMessageBoxImpl.h"
#include "gui/dialogs/COXMessageBoxHandlerGUI.h"

namespace oxgui {

std::shared_ptr<RemoteSupportConnectDialog> RemoteSupportConnectDialog::Create(
    std::shared_ptr<IpcDialogCommandHandler> handler) {
  // Without a handler the shared instance is used. The dialog gets a copy of the pointer, not a
  // move, because the registration below still needs it.
  if (!handler) handler = IpcDialogCommandHandler::GetInstance();
  auto dialog = std::make_shared<RemoteSupportConnectDialog>(handler);
  std::weak_ptr<RemoteSupportConnectDialog> weak = dialog;
  handler->RegisterDialog(
      kDialogKind,
      [weak](RequestId request, const IpcDialogCommandHandler::UserInfo& userInfo,
             const IpcDialogCommandHandler::Responder& responder) {
        // A request without a partner name is still asked, with an empty name. The text is copied
        // out here because the user info is only a reference and the box is made later.
        const auto it = userInfo.find(kPartnerKey);
        std::wstring partner = it == userInfo.end() ? std::wstring() : it->second;
        oxshared::MainThreadCall::Dispatch([weak, request, partner = std::move(partner), responder] {
          if (const auto self = weak.lock()) {
            self->ShowOnMainThread(request, partner, responder);
          } else {
            // Nobody will ask the user any more.
            responder(kActionCancel);
          }
        });
      },
      [weak](RequestId request) {
        oxshared::MainThreadCall::Dispatch([weak, request] {
          if (const auto self = weak.lock()) self->CloseOnMainThread(request);
        });
      });
  return dialog;
}

RemoteSupportConnectDialog::RemoteSupportConnectDialog(std::shared_ptr<IpcDialogCommandHandler> handler)
    : m_handler(std::move(handler)) {}

void RemoteSupportConnectDialog::Teardown() {
  // Unregistered first, so that no new request is routed here while the open one is closed. The
  // closure holds a strong reference, which keeps the dialog alive until the pending request has
  // been cancelled.
  m_handler->UnregisterDialog(kDialogKind);
  oxshared::MainThreadCall::Dispatch([self = shared_from_this()] { self->CloseOnMainThread(std::nullopt); });
}

void RemoteSupportConnectDialog::ShowOnMainThread(RequestId request, const std::wstring& partner,
                                                  IpcDialogCommandHandler::Responder responder) {
  if (m_responder) {
    // One question at a time: the box on screen belongs to the pending one.
    responder(kActionCancel);
    return;
  }
  m_responder = std::move(responder);
  m_request = request;
  std::weak_ptr<RemoteSupportConnectDialog> weak = weak_from_this();
  // Builds a button's callback with the request ID fixed in it, so that a press on an old box can
  // be told from one on the current box. The reference is weak because the dialog owns the box and
  // the box owns the callbacks.
  const auto answer = [weak, request](oxhelper::DialogAction action) {
    return [weak, request, action] {
      if (const auto self = weak.lock()) self->AnswerOnMainThread(request, action);
    };
  };
  auto box = CMessageBoxImpl::Create();
  box->SetText(oxhelper::FormatLocalizedText("RemoteSupportConnectDialog", "IDS_ASK_FOR_REMOTE_SUPPORT_ACCESS_TEXT",
                                             {partner}));
  box->SetCaption(oxhelper::LoadLocalizedString(std::string_view("IDS_KQ_ALLOW_REMOTE_SUPPORT")));
  box->SetButton0(oxhelper::LoadLocalizedString(std::string_view("IDS_CANCEL")), answer(kActionCancel));
  box->SetButton1(oxhelper::LoadLocalizedString(std::string_view("IDS_FT_ALLOW")), answer(kActionAllow));
  box->SetSecondButtonOption(0);
  box->SetFirstButtonOption(1);
  m_box = box;
  box->Show();
  if (const auto boxes = COXMessageBoxHandlerGUI::GetInstance()) boxes->AddMessageBox(box);
}

void RemoteSupportConnectDialog::AnswerOnMainThread(RequestId request, oxhelper::DialogAction action) {
  // A box that a close or a later request replaced answers nothing.
  if (request != m_request || !m_responder) return;
  // The state is emptied before the responder runs, so a new request raised from inside it finds
  // the dialog free. The explicit null matters: a moved-from callable need not test as empty, and
  // the checks rely on that test.
  IpcDialogCommandHandler::Responder responder = std::move(m_responder);
  m_responder = nullptr;
  m_request = 0;
  m_box.reset();
  responder(action);
}

void RemoteSupportConnectDialog::CloseOnMainThread(std::optional<RequestId> request) {
  // A close for a request answered already, or for another one than the
  // request on screen, leaves the box and its request alone.
  if (!m_responder || (request && *request != m_request)) return;
  // Reached with no ID, which matches whatever is open, or with the ID on screen: while request 5
  // is open, a close for 4 has returned above. With the responder cleared first, a button callback
  // set off by closing the box finds nothing to answer.
  m_request = 0;
  IpcDialogCommandHandler::Responder responder = std::move(m_responder);
  m_responder = nullptr;
  std::shared_ptr<oxshared::IMessageBox> box = std::move(m_box);
  m_box.reset();
  if (responder) responder(kActionCancel);
  if (box) box->Close();
}

}  // namespace oxgui
