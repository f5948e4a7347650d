/*
 * Ties the GUI's list of open boxes to the command handler that shows boxes for the network side.
 * Install puts the list in a process-wide slot and GetInstance reads it back from there;
 * CreateCommandHandler registers a new command handler before swapping it in under the mutex.
 */
#include "gui/dialogs/COXMessageBoxHandlerGUI.h"

#include <utility>

#include "core/runtime/LoadLocalizedString.h"
#include "gui/dialogs/CMessageBoxImpl.h"
#include "ipc/InterProcessBase.h"

namespace oxgui {

std::shared_ptr<COXMessageBoxHandlerGUI> COXMessageBoxHandlerGUI::GetInstance() {
  // Null also when the installed handler is of another class, so callers must test the result.
  return std::dynamic_pointer_cast<COXMessageBoxHandlerGUI>(GetMessageBoxHandlerGUI());
}

void COXMessageBoxHandlerGUI::Install(std::shared_ptr<COXMessageBoxHandlerGUI> handler) {
  SetMessageBoxHandlerGUI(std::move(handler));
}

void COXMessageBoxHandlerGUI::CreateCommandHandler(std::shared_ptr<oxmodellocator::IBackendRoot> backendRoot,
                                                   std::shared_ptr<oxinterprocessbase::IIpcCommandEndpoint> endpoint,
                                                   std::shared_ptr<oxshared::INetworkSideChannel> channel) {
  auto handler = std::make_shared<IpcMessageBoxCommandHandler>(std::move(backendRoot), std::move(channel));
  if (!endpoint) endpoint = oxinterprocessbase::InterProcessBase::GetSharedInstance();
  handler->RegisterForCommands(handler, endpoint);
  // Declared before the lock, so the replaced handler is released only after the mutex is free.
  std::shared_ptr<IpcMessageBoxCommandHandler> previous;
  std::lock_guard lock(m_handlerMutex);
  previous = std::exchange(m_commandHandler, std::move(handler));
}

std::shared_ptr<IpcMessageBoxCommandHandler> COXMessageBoxHandlerGUI::GetCommandHandler() const {
  std::lock_guard lock(m_handlerMutex);
  return m_commandHandler;
}

void COXMessageBoxHandlerGUI::CloseAllMessageBoxes() { COXMessageBoxHandler::CloseAllMessageBoxes(); }

void COXMessageBoxHandlerGUI::ShowSimpleMessageBox(const std::wstring& text, const std::wstring& caption,
                                                   std::int32_t option1, std::int32_t option2) {
  const std::shared_ptr<oxshared::IMessageBox> box = CMessageBoxImpl::Create();
  box->SetText(text);
  box->SetCaption(caption);
  // CMessageBoxImpl leaves both option setters empty, so the two options have no effect on this
  // box.
  box->SetOption(option1);
  box->SetOptionValue(static_cast<std::uint32_t>(option2));
  box->SetButton0(oxhelper::LoadLocalizedString(L"IDS_OK"), {});
  box->Show();
  AddMessageBox(box);
}

}  // namespace oxgui
