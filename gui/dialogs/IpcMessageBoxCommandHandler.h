#pragma once
// Turns each message-box command (control type 4) that reaches the GUI into
// a GUI box, and answers the sender (control type 10) with the index of the
// button the user pressed. Also claims, without doing anything, control types
// 9, 67 and 69 and the session's message box (class 2, type 20).

#include <memory>

#include "gui/dialogs/IBackendRoot.h"
#include "ipc/INetworkSideChannel.h"
#include "ipc/IpcCommandHandlerBase.h"

namespace oxgui {

class IpcMessageBoxCommandHandler : public oxinterprocessbase::IpcCommandHandlerBase {
 public:
  static constexpr std::uint8_t kSessionCommandClass = 2;
  static constexpr std::uint8_t kSessionMessageBox = 20;

  // The channel defaults to the process's.
  IpcMessageBoxCommandHandler(std::shared_ptr<oxmodellocator::IBackendRoot> backendRoot,
                              std::shared_ptr<oxshared::INetworkSideChannel> channel = nullptr);

  bool HandleIpcCommand(const std::shared_ptr<oxhelper::BCommand>& command) override;
  void GetCommandRegistrations(oxinterprocessbase::IpcCommandRegistrations& registrations) const override;

  std::shared_ptr<oxmodellocator::IBackendRoot> GetBackendRoot() const { return m_backendRoot; }

 private:
  void ShowMessageBox(const std::shared_ptr<oxhelper::BCommand>& command);

  const std::shared_ptr<oxmodellocator::IBackendRoot> m_backendRoot;
  const std::shared_ptr<oxshared::INetworkSideChannel> m_channel;
};

}  // namespace oxgui
