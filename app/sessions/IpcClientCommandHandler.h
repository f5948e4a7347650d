#pragma once
// The command channel's router of per-session commands to the outgoing
// sessions (not made in this program's edition): its forwarding dispatcher
// (rank 1) hands per-session commands to the outgoing entry of their
// session ID (or the pending member of a group); the handler itself (rank 4)
// passes class 2 types 1, 3, 16, 17 and 32 to its implementation, keeps an
// early class-2 type-21 command for a session not registered yet, and
// routes class 1 type 32 by its parameter 1 without answering it as handled.

#include <memory>

#include "app/sessions/IIpcClientCommandHandlerImpl.h"
#include "app/sessions/IpcCommandDispatcher.h"
#include "ipc/IpcCommandHandlerBase.h"

namespace oxsessionmanagement {

class ISessionManager;

class IpcClientCommandHandler : public oxinterprocessbase::IpcCommandHandlerBase,
                                public std::enable_shared_from_this<IpcClientCommandHandler> {
 public:
  static constexpr int kRank = 4;
  static constexpr int kDispatcherRank = 1;

  // Makes the handler and its dispatcher and registers both with the endpoint.
  static std::shared_ptr<IpcClientCommandHandler> Create(
      const std::weak_ptr<ISessionManager>& manager, std::shared_ptr<IIpcClientCommandHandlerImpl> implementation,
      const std::shared_ptr<oxinterprocessbase::IIpcCommandEndpoint>& endpoint);

  bool HandleIpcCommand(const std::shared_ptr<oxhelper::BCommand>& command) override;
  void GetCommandRegistrations(oxinterprocessbase::IpcCommandRegistrations& registrations) const override;

  const std::shared_ptr<IpcCommandDispatcher>& GetDispatcher() const { return m_dispatcher; }

 private:
  IpcClientCommandHandler(const std::weak_ptr<ISessionManager>& manager,
                          std::shared_ptr<IIpcClientCommandHandlerImpl> implementation)
      : m_manager(manager), m_implementation(std::move(implementation)) {}

  const std::weak_ptr<ISessionManager> m_manager;
  const std::shared_ptr<IIpcClientCommandHandlerImpl> m_implementation;
  std::shared_ptr<IpcCommandDispatcher> m_dispatcher;
};

}  // namespace oxsessionmanagement
