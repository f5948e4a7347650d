#pragma once
// The catch-all handler of the GUI side: takes the control and session
// command types that need no handling on this product (priority 4), so that
// they never fall back to the endpoint's "not handled" paths.

#include <memory>

#include "ipc/IpcCommandHandlerBase.h"

namespace oxinterprocessbase {

class DefaultIpcCommandHandler : public IpcCommandHandlerBase {
 public:
  static constexpr int kPriority = 4;

  // Builds the handler, keeps it in a shared pointer and registers it with the endpoint.
  static std::shared_ptr<DefaultIpcCommandHandler> Create(const std::shared_ptr<IIpcCommandEndpoint>& endpoint);

  // Always true.
  bool HandleIpcCommand(const std::shared_ptr<oxhelper::BCommand>& command) override;
  // Class 1: 7, 8, 14, 16, 18, 19, 25, 32, 39, 42, 54, 57, 73; class 2: 5, 9,
  // 14, 15, 18, 25, 28, 29; all at priority 4.
  void GetCommandRegistrations(IpcCommandRegistrations& registrations) const override;
};

}  // namespace oxinterprocessbase
