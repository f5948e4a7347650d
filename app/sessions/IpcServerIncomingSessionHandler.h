#pragma once
// Makes the GUI side of an incoming session that the network side announces
// (class 2, type 5): its connection parameters from the announcement, its
// pseudo socket, and the session itself through the register's incoming
// factory of its connection kind (1 -> 3, 5 -> 1, 6 -> 7, 9 -> 2); it
// announces the start on the event hub. A session made already (by its
// login) only takes the partner's ID, flag 3 and name from the announcement.
// A session nobody made is ended towards the network side (class 2, type 4).

#include <cstdint>
#include <memory>

#include "ipc/IpcCommandHandlerBase.h"

namespace oxbasesession {
class IAbstractSessionFactory;
}

namespace oxshared {
class CConnectParam;
class INetworkSideChannel;
}  // namespace oxshared

namespace oxsessionmanagement {

class ISessionManager;

class IpcServerIncomingSessionHandler : public oxinterprocessbase::IpcCommandHandlerBase,
                                        public std::enable_shared_from_this<IpcServerIncomingSessionHandler> {
 public:
  static constexpr int kRank = 4;
  // Where an unsupported session's end goes.
  static constexpr std::uint32_t kEndProcessTypes = 5;

  // Makes the handler and registers it with the endpoint.
  static std::shared_ptr<IpcServerIncomingSessionHandler> Create(
      const std::weak_ptr<ISessionManager>& manager,
      const std::weak_ptr<oxbasesession::IAbstractSessionFactory>& factories,
      const std::weak_ptr<oxshared::INetworkSideChannel>& channel,
      const std::shared_ptr<oxinterprocessbase::IIpcCommandEndpoint>& endpoint);

  bool HandleIpcCommand(const std::shared_ptr<oxhelper::BCommand>& command) override;
  void GetCommandRegistrations(oxinterprocessbase::IpcCommandRegistrations& registrations) const override;

  void CreateIncomingSession(const std::shared_ptr<oxhelper::BCommand>& command);
  // Empty when the manager is gone or keeps no records.
  std::shared_ptr<oxshared::CConnectParam> BuildIncomingConnectParam(const oxhelper::BCommand& command) const;

 private:
  IpcServerIncomingSessionHandler(const std::weak_ptr<ISessionManager>& manager,
                                  const std::weak_ptr<oxbasesession::IAbstractSessionFactory>& factories,
                                  const std::weak_ptr<oxshared::INetworkSideChannel>& channel)
      : m_manager(manager), m_factories(factories), m_channel(channel) {}

  const std::weak_ptr<ISessionManager> m_manager;
  const std::weak_ptr<oxbasesession::IAbstractSessionFactory> m_factories;
  const std::weak_ptr<oxshared::INetworkSideChannel> m_channel;
};

}  // namespace oxsessionmanagement
