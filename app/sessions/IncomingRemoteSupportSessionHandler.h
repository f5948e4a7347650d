#pragma once
// Where the session manager hands an admitted incoming session over: for a
// remote-support connection (kind 10) it asks the register's incoming
// factory 4 to build the session, which registers its running entry with the
// manager. It follows the hub's state changes of stateful sessions (1041) and
// lets a session that reports the ended state (32) leave the incoming
// register: taken out under the register's lock, then ended (its GUI side
// goes) and announced with the removed signal, outside the lock.
//
// A session may end while its factory still builds it (the partner leaves
// right after the hand-over): its ended state then finds no entry yet. The
// handler therefore remembers an ended state reported for an ID whose
// creation runs, and takes that ID's entry out once the factory has
// returned; the record goes when the creation returns.
//
// Threads: CreateSession runs on the login's thread, the hub events on the
// session's strand or the main thread. One mutex guards the records of the
// running creations; nothing is called under it.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "app/sessions/IServerModeHandler.h"
#include "core/settings/CEventHub.h"

namespace oxbasesession {
class IAbstractSessionFactory;
}

namespace oxshared {
class INetworkSideChannel;
}

namespace oxsessionmanagement {

class ISessionManager;

class IncomingRemoteSupportSessionHandler : public IServerModeHandler,
                                            public oxshared::IEventHandler,
                                            public std::enable_shared_from_this<IncomingRemoteSupportSessionHandler> {
 public:
  // The connection kind of a remote-support session and the state that ends it.
  static constexpr std::int32_t kRemoteSupportKind = 10;
  static constexpr std::int32_t kKindNotGiven = 0;
  static constexpr std::uint32_t kRemoteSupportFactory = 4;
  static constexpr std::int32_t kEndedState = 32;

  // Makes the handler and registers it at the hub (the process's when none)
  // for the state changes of stateful sessions.
  static std::shared_ptr<IncomingRemoteSupportSessionHandler> Create(
      const std::weak_ptr<ISessionManager>& manager,
      const std::weak_ptr<oxbasesession::IAbstractSessionFactory>& factories,
      const std::weak_ptr<oxshared::INetworkSideChannel>& channel, std::shared_ptr<oxshared::CEventHub> hub = nullptr);

  // Kind 10, or no kind given and the partner's connection mode 10.
  static bool IsRemoteSupportConnection(const std::shared_ptr<oxshared::CConnectParam>& param);

  // True when a factory was asked to build the session.
  bool CreateSession(const std::shared_ptr<oxshared::CPseudoSocket>& socket,
                     const std::shared_ptr<oxshared::CConnectParam>& param);

  // IServerModeHandler: CreateSession.
  bool ChangeToServerMode(const std::shared_ptr<oxshared::CPseudoSocket>& socket,
                          const std::shared_ptr<oxshared::CConnectParam>& param) override;
  // IEventHandler.
  void HandleEvent(oxshared::eEventType type, std::shared_ptr<oxshared::CEventProperties> properties) override;

 private:
  struct Creation {
    int running = 0;
    bool ended = false;
  };

  IncomingRemoteSupportSessionHandler(const std::weak_ptr<ISessionManager>& manager,
                                      const std::weak_ptr<oxbasesession::IAbstractSessionFactory>& factories,
                                      const std::weak_ptr<oxshared::INetworkSideChannel>& channel,
                                      std::shared_ptr<oxshared::CEventHub> hub);
  void BeginCreation(std::int32_t sessionId);
  // True when the session reported its end while it was being made.
  bool FinishCreation(std::int32_t sessionId);

  const std::weak_ptr<ISessionManager> m_manager;
  const std::weak_ptr<oxbasesession::IAbstractSessionFactory> m_factories;
  const std::weak_ptr<oxshared::INetworkSideChannel> m_channel;
  std::mutex m_mutex;
  std::map<std::int32_t, Creation> m_creations;  // under m_mutex
};

}  // namespace oxsessionmanagement
