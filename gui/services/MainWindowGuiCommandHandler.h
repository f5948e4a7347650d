#pragma once
// Answers the network side's main-window question (control type 44, request
// 2) with a positive answer; other requests of type 44 are taken silently.

#include <memory>

#include "ipc/IpcCommandHandlerBase.h"

namespace oxinterprocessbase {
class InterProcessBase;
}

namespace oxgui {

class MainWindowGuiCommandHandler : public oxinterprocessbase::IpcCommandHandlerBase {
 public:
  // Makes the handler for the endpoint and registers it there.
  static std::shared_ptr<MainWindowGuiCommandHandler> Create(
      const std::shared_ptr<oxinterprocessbase::InterProcessBase>& endpoint);

  explicit MainWindowGuiCommandHandler(std::weak_ptr<oxinterprocessbase::InterProcessBase> endpoint);

  // Type 44 is handled; with parameter 1 = 2 the answer (parameter 3 true)
  // goes to the process types of parameter 2.
  bool HandleIpcCommand(const std::shared_ptr<oxhelper::BCommand>& command) override;
  // Class 1: 44.
  void GetCommandRegistrations(oxinterprocessbase::IpcCommandRegistrations& registrations) const override;

 private:
  const std::weak_ptr<oxinterprocessbase::InterProcessBase> m_endpoint;
};

}  // namespace oxgui
