#pragma once
// The client side's handling of the command channel's session commands:
// participant commands go to the participant manager of the session's
// connection parameters, updates to the outgoing entry of the session, an
// incoming connection to the session manager, and a session change mode
// fills the outgoing session's connection parameters, hands the own
// participant to its participant manager, starts the GUI side of the session
// and announces its start.

#include <cstdint>
#include <memory>

#include "app/sessions/IIpcClientCommandHandlerImpl.h"

namespace oxbasesession {
class IAbstractSessionFactory;
}

namespace oxshared {
class CConnectParam;
class CPseudoSocket;
class INetworkSideChannel;
}  // namespace oxshared

namespace oxsessionmanagement {

class ISessionManager;

class IpcClientCommandHandlerImpl : public IIpcClientCommandHandlerImpl {
 public:
  IpcClientCommandHandlerImpl(const std::weak_ptr<ISessionManager>& manager,
                              const std::weak_ptr<oxbasesession::IAbstractSessionFactory>& factories,
                              const std::weak_ptr<oxshared::INetworkSideChannel>& channel)
      : m_manager(manager), m_factories(factories), m_channel(channel) {}
  IpcClientCommandHandlerImpl(const IpcClientCommandHandlerImpl&) = delete;
  IpcClientCommandHandlerImpl& operator=(const IpcClientCommandHandlerImpl&) = delete;

  void HandleParticipantCommand(const CommandPtr& command) override;
  void HandleOutgoingSessionUpdate(const CommandPtr& command) override;
  void HandleSessionChangeMode(const CommandPtr& command) override;
  void HandleIncomingConnection(const CommandPtr& command) override;
  void HandleParticipantUpdate(const CommandPtr& command) override;

 protected:
  // Session source 1: incoming factory 6; else kind 1: outgoing factory 3.
  void CreateOutgoingSessionObject(const std::shared_ptr<oxshared::CConnectParam>& param,
                                   const std::shared_ptr<oxshared::CPseudoSocket>& socket);

  const std::weak_ptr<ISessionManager> m_manager;
  const std::weak_ptr<oxbasesession::IAbstractSessionFactory> m_factories;
  const std::weak_ptr<oxshared::INetworkSideChannel> m_channel;
};

}  // namespace oxsessionmanagement
