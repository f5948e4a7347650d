#pragma once
// The command channel's router of per-session commands to the incoming
// sessions: its forwarding dispatcher (rank 2) is offered the per-session
// commands first and hands them to the incoming entry of their session ID;
// the handler itself (rank 4) takes class 2 types 14, 15, 21, 25 and 29 and
// class 1 type 32. A class-2 type-21 command for a session that is not
// registered yet is kept until it registers. A class-1 type-32 command goes
// to the session named by its parameter 1, and is never answered as handled.

#include <memory>

#include "app/sessions/IpcCommandDispatcher.h"
#include "ipc/IpcCommandHandlerBase.h"

namespace oxsessionmanagement {

class ISessionManager;

class IpcServerCommandHandler : public oxinterprocessbase::IpcCommandHandlerBase,
                                public std::enable_shared_from_this<IpcServerCommandHandler> {
 public:
  static constexpr int kRank = 4;
  static constexpr int kDispatcherRank = 2;

  // Makes the handler and its dispatcher and registers both with the endpoint.
  static std::shared_ptr<IpcServerCommandHandler> Create(
      const std::weak_ptr<ISessionManager>& manager,
      const std::shared_ptr<oxinterprocessbase::IIpcCommandEndpoint>& endpoint);

  bool HandleIpcCommand(const std::shared_ptr<oxhelper::BCommand>& command) override;
  void GetCommandRegistrations(oxinterprocessbase::IpcCommandRegistrations& registrations) const override;

  const std::shared_ptr<IpcCommandDispatcher>& GetDispatcher() const { return m_dispatcher; }

 private:
  explicit IpcServerCommandHandler(const std::weak_ptr<ISessionManager>& manager) : m_manager(manager) {}

  const std::weak_ptr<ISessionManager> m_manager;
  std::shared_ptr<IpcCommandDispatcher> m_dispatcher;
};

}  // namespace oxsessionmanagement
