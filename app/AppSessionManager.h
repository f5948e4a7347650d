#pragma once
// The application's session manager: the register of sessions plus what
// only the application supplies: the link to the connection and session
// factories, the command channel's server-side session manager (which finds
// a session's server endpoint through this manager while it is initialised),
// the login of each incoming connection, the access functions of a
// remote-support login, and the two command-channel handlers that keep the
// sessions' connection information current and tell the user why a session
// ended. This product makes no meeting sessions and has no extension object.
//
// Must be owned by a shared pointer (Init throws std::bad_weak_ptr
// otherwise). Lifecycle: made, Init once, Shutdown once, released.
//
// Threads: any. Init and Shutdown are the application object's; the rest
// relies on the register's own locking (SessionManager) and calls out
// holding no lock of its own.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "app/sessions/IAbstractSessionFactory.h"
#include "app/sessions/SessionManager.h"
#include "authentication/LoginCollaborators.h"

namespace oxgui {
class IMessageBoxHandlerGUI;
class SessionManagerServer;
}  // namespace oxgui

namespace oxhelper {
class ISettings;
}

namespace oxinterprocessbase {
class IIpcCommandEndpoint;
}

namespace oxshared {
class CEventHub;
}

namespace oxapplication {

class AbstractConnectionFactoryLegacy;
class IpcConnectionInfoHandler;
class IpcSessionEndMessageHandler;

class AppSessionManager : public oxsessionmanagement::SessionManager,
                          public std::enable_shared_from_this<AppSessionManager> {
 public:
  struct AppCollaborators {
    // The register's own: a parts maker (none: Init makes the product's parts
    // with the session factory), the login registry (none: the process's),
    // where the command-channel handlers register (none: the process's
    // client endpoint; also where this manager's two handlers register) and
    // the channel to the network side (none: the process's).
    Collaborators sessions;
    oxshared::LoginCollaborators loginCollaborators;
    // Where the session-end handler shows its messages; none: the process's handler.
    std::shared_ptr<oxgui::IMessageBoxHandlerGUI> messages;
    // What the connection-information handler updates pending sessions with;
    // none: the process's.
    std::shared_ptr<oxhelper::ISettings> settings;
    std::shared_ptr<oxshared::CEventHub> hub;
  };

  explicit AppSessionManager(std::shared_ptr<oxencrypt::IRandomSource> random = nullptr,
                             AppCollaborators collaborators = {});
  ~AppSessionManager() override;

  // Links the factories, becomes the command channel's session manager,
  // makes the parts (with the session factory) and the two handlers.
  void Init(std::shared_ptr<AbstractConnectionFactoryLegacy> connectionFactory,
            const std::weak_ptr<oxbasesession::IAbstractSessionFactory>& sessionFactory,
            std::shared_ptr<void> sessionHistoryManager);
  // Stops every login for good; after Init also lets the command channel's
  // session manager go; then the register's shutdown (mode 1 leaves every
  // incoming session).
  void Shutdown(std::int32_t mode) override;

  std::shared_ptr<void> GetExtensionObject() override { return nullptr; }
  bool CreateMeetingSession(const std::shared_ptr<oxshared::CPseudoSocket>& socket,
                            const std::shared_ptr<oxshared::CConnectParam>& connectParam) override {
    return false;
  }
  // Logs the session ID; starts and registers a login when the registry is
  // open, the command carries parameter 14 and no login or session has the ID.
  void HandleIncomingConnection(const CommandPtr& command) override;
  std::shared_ptr<oxsessionmanagement::ISessionManager> GetSharedSelf() override;
  // New access functions of this device's modules.
  std::shared_ptr<oxshared::IRemoteSupportAccessFunctions> CreateRemoteSupportAccessFunctions() override;

  bool IsInitialised() const;
  std::shared_ptr<oxbasesession::IAbstractSessionFactory> GetSessionFactory() const;

 private:
  std::weak_ptr<oxbasesession::IAbstractSessionFactory> GetSessionFactoryLink() const;
  std::shared_ptr<oxshared::LoginManager> Logins() const;

  const AppCollaborators m_appCollaborators;
  mutable std::mutex m_mutex;
  bool m_initialised = false;                                                // under m_mutex
  std::shared_ptr<void> m_sessionHistoryManager;                             // under m_mutex
  std::shared_ptr<oxgui::SessionManagerServer> m_sessionManagerServer;       // under m_mutex
  std::shared_ptr<AbstractConnectionFactoryLegacy> m_connectionFactory;      // under m_mutex
  std::weak_ptr<oxbasesession::IAbstractSessionFactory> m_sessionFactory;    // under m_mutex
  std::shared_ptr<IpcConnectionInfoHandler> m_connectionInfoHandler;        // under m_mutex
  std::shared_ptr<IpcSessionEndMessageHandler> m_sessionEndHandler;         // under m_mutex
};

}  // namespace oxapplication
