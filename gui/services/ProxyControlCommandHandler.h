#pragma once
// Takes the proxy-control commands (control types 14 and 25) so that they go
// no further: the GUI side shows no proxy dialog. The callback it was given
// is kept and never called.

#include <functional>
#include <memory>

#include "ipc/IpcCommandHandlerBase.h"

namespace oxgui {

class ProxyControlCommandHandler : public oxinterprocessbase::IpcCommandHandlerBase {
 public:
  using ProxyDialogCallback = std::function<void()>;

  // Makes the handler and registers it with the endpoint.
  static std::shared_ptr<ProxyControlCommandHandler> Create(
      const std::shared_ptr<oxinterprocessbase::IIpcCommandEndpoint>& endpoint, ProxyDialogCallback callback);

  explicit ProxyControlCommandHandler(ProxyDialogCallback callback);

  // Types 14 and 25: handled, nothing more; others not handled.
  bool HandleIpcCommand(const std::shared_ptr<oxhelper::BCommand>& command) override;
  // Class 1: 14, 25.
  void GetCommandRegistrations(oxinterprocessbase::IpcCommandRegistrations& registrations) const override;

 private:
  const ProxyDialogCallback m_callback;
};

}  // namespace oxgui
