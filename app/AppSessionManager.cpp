/*
 * Ties the session register to the application. Init links the factories, the command channel's
 * server and two command handlers to this manager; Shutdown cancels the logins and undoes the
 * server link before the register itself shuts down. In between, each incoming connection command
 * is passed on to become a login. Init and HandleIncomingConnection give this manager away as a
 * weak pointer, so those links do not keep it alive.
 */
#include "app/AppSessionManager.h"

#include <utility>

#include "app/AbstractConnectionFactoryLegacy.h"
#include "app/IpcConnectionInfoHandler.h"
#include "app/IpcSessionEndMessageHandler.h"
#include "authentication/LoginCreation.h"
#include "authentication/LoginManager.h"
#include "ipc/InterProcessBase.h"
#include "ipc/SessionManagerServer.h"
#include "remotesupport/session/RemoteSupportAccessFunctions.h"

namespace oxapplication {

// The base class is initialised before the members, so it gets collaborators.sessions before the
// move empties the parameter.
AppSessionManager::AppSessionManager(std::shared_ptr<oxencrypt::IRandomSource> random, AppCollaborators collaborators)
    : SessionManager(std::move(random), collaborators.sessions), m_appCollaborators(std::move(collaborators)) {}

AppSessionManager::~AppSessionManager() = default;

std::weak_ptr<oxbasesession::IAbstractSessionFactory> AppSessionManager::GetSessionFactoryLink() const {
  std::lock_guard lock(m_mutex);
  return m_sessionFactory;
}

std::shared_ptr<oxbasesession::IAbstractSessionFactory> AppSessionManager::GetSessionFactory() const {
  return GetSessionFactoryLink().lock();
}

bool AppSessionManager::IsInitialised() const {
  std::lock_guard lock(m_mutex);
  return m_initialised;
}

std::shared_ptr<oxsessionmanagement::ISessionManager> AppSessionManager::GetSharedSelf() { return shared_from_this(); }

std::shared_ptr<oxshared::IRemoteSupportAccessFunctions> AppSessionManager::CreateRemoteSupportAccessFunctions() {
  return std::make_shared<oxremotesupportsession::RemoteSupportAccessFunctions>();
}

std::shared_ptr<oxshared::LoginManager> AppSessionManager::Logins() const {
  // Shutdown and HandleIncomingConnection both ask here, so logins are cancelled in the same
  // registry that new ones are given.
  return m_appCollaborators.sessions.logins ? m_appCollaborators.sessions.logins : oxshared::LoginManager::GetInstance();
}

void AppSessionManager::Init(std::shared_ptr<AbstractConnectionFactoryLegacy> connectionFactory,
                             const std::weak_ptr<oxbasesession::IAbstractSessionFactory>& sessionFactory,
                             std::shared_ptr<void> sessionHistoryManager) {
  // Throws std::bad_weak_ptr before anything changed when not owned.
  const std::shared_ptr<AppSessionManager> self = shared_from_this();
  if (connectionFactory) {
    connectionFactory->SetSessionManager(std::weak_ptr<oxsessionmanagement::ISessionManager>(self));
    connectionFactory->SetSessionFactory(sessionFactory);
  }
  std::shared_ptr<oxgui::SessionManagerServer> server = oxgui::SessionManagerServer::GetInstance();
  if (server) server->SetSessionManager(std::weak_ptr<oxgui::IServerSessionFinder>(self));
  {
    // The state is stored before Initialise, so whatever asks this manager during that call
    // already finds the factory link and the flag. The block ends first because the mutex is not
    // recursive and the getters take it.
    std::lock_guard lock(m_mutex);
    m_initialised = true;
    m_sessionHistoryManager = std::move(sessionHistoryManager);
    m_connectionFactory = std::move(connectionFactory);
    m_sessionFactory = sessionFactory;
    m_sessionManagerServer = std::move(server);
  }
  Initialise(sessionFactory);
  std::shared_ptr<oxinterprocessbase::IIpcCommandEndpoint> endpoint = m_appCollaborators.sessions.commandEndpoint;
  if (!endpoint) endpoint = oxinterprocessbase::InterProcessBase::GetSharedInstance();
  const std::weak_ptr<oxsessionmanagement::ISessionManager> weakSelf = self;
  auto connectionInfo =
      IpcConnectionInfoHandler::Create(weakSelf, endpoint, m_appCollaborators.settings, m_appCollaborators.hub);
  auto sessionEnd = IpcSessionEndMessageHandler::Create(weakSelf, endpoint, m_appCollaborators.messages);
  // The handlers are made without the lock and stored under it; these members then share their
  // ownership.
  std::lock_guard lock(m_mutex);
  m_connectionInfoHandler = std::move(connectionInfo);
  m_sessionEndHandler = std::move(sessionEnd);
}

void AppSessionManager::Shutdown(std::int32_t mode) {
  // Logins are cancelled first, while the server link and the register are still in place.
  if (const std::shared_ptr<oxshared::LoginManager> logins = Logins()) logins->CancelAll();
  std::shared_ptr<oxgui::SessionManagerServer> server;
  {
    std::lock_guard lock(m_mutex);
    // Moving the pointer out empties the member, so a second call, like one without Init, finds no
    // server and skips the release below.
    if (m_initialised) server = std::move(m_sessionManagerServer);
  }
  if (server) {
    // The local pointer keeps the server alive past ReleaseInstance, so its link to this manager
    // can still be cleared for anyone else who holds the server.
    oxgui::SessionManagerServer::ReleaseInstance();
    server->SetSessionManager({});
    server.reset();
  }
  SessionManager::Shutdown(mode);
}

void AppSessionManager::HandleIncomingConnection(const CommandPtr& command) {
  // Throws std::bad_weak_ptr when no shared pointer owns this manager.
  oxshared::CreateIncomingLogin(command, std::weak_ptr<oxshared::IIncomingLoginOwner>(shared_from_this()),
                                MakeHasSessionQuery(), Logins(), m_appCollaborators.loginCollaborators);
}

}  // namespace oxapplication
