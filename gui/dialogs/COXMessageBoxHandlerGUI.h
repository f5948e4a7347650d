#pragma once
// The GUI process's list of open message boxes, with the command handler
// that fills it. The application makes one at start-up and installs it as
// the process's handler (the channel endpoint closes the boxes through it
// when it stops); the application clears the list when it stops.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "gui/channel/IMessageBoxHandlerGUI.h"
#include "gui/dialogs/IBackendRoot.h"
#include "gui/dialogs/IpcMessageBoxCommandHandler.h"
#include "ipc/COXMessageBoxHandler.h"
#include "ipc/IpcCommandHandlerBase.h"

namespace oxgui {

class COXMessageBoxHandlerGUI : public oxshared::COXMessageBoxHandler, public IMessageBoxHandlerGUI {
 public:
  // The installed handler, none before Install and after an empty one.
  static std::shared_ptr<COXMessageBoxHandlerGUI> GetInstance();
  static void Install(std::shared_ptr<COXMessageBoxHandlerGUI> handler);

  // Makes the command handler with the root and registers it with the
  // endpoint (the process's shared one unless given); replaces an earlier one.
  void CreateCommandHandler(std::shared_ptr<oxmodellocator::IBackendRoot> backendRoot,
                            std::shared_ptr<oxinterprocessbase::IIpcCommandEndpoint> endpoint = nullptr,
                            std::shared_ptr<oxshared::INetworkSideChannel> channel = nullptr);
  std::shared_ptr<IpcMessageBoxCommandHandler> GetCommandHandler() const;

  void CloseAllMessageBoxes() override;
  // A box of the text and caption with one button, "IDS_OK"'s text, that
  // answers nobody.
  void ShowSimpleMessageBox(const std::wstring& text, const std::wstring& caption, std::int32_t option1,
                            std::int32_t option2) override;

 private:
  mutable std::mutex m_handlerMutex;
  std::shared_ptr<IpcMessageBoxCommandHandler> m_commandHandler;
};

}  // namespace oxgui
