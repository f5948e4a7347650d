/*
 * Starts remote-support sessions through a factory and takes them out of the session manager when
 * the hub reports their end. The hand-over and the hub events can overlap, so both go through
 * m_creations: a record is opened before the factory runs, an end event marks it, and closing it
 * tells the creating thread whether it must remove the entry itself. The manager, the factories
 * and the channel are held weakly, so this handler keeps none of them alive.
 */
#include "app/sessions/IncomingRemoteSupportSessionHandler.h"

#include <utility>

#include "app/sessions/IAbstractSessionFactory.h"
#include "app/sessions/ISessionManager.h"
#include "core/settings/EventTypes.h"
#include "core/settings/EventValues.h"
#include "network/session/CConnectParam.h"

namespace oxsessionmanagement {

namespace {

// The base class takes its hub at construction, so the fallback to the process's hub has to be
// settled in the initializer list.
std::shared_ptr<oxshared::CEventHub> RemoteSupportHubOrProcess(std::shared_ptr<oxshared::CEventHub> hub) {
  return hub ? std::move(hub) : oxshared::CEventHub::GetInstance();
}

}  // namespace

IncomingRemoteSupportSessionHandler::IncomingRemoteSupportSessionHandler(
    const std::weak_ptr<ISessionManager>& manager,
    const std::weak_ptr<oxbasesession::IAbstractSessionFactory>& factories,
    const std::weak_ptr<oxshared::INetworkSideChannel>& channel, std::shared_ptr<oxshared::CEventHub> hub)
    : oxshared::IEventHandler(RemoteSupportHubOrProcess(std::move(hub))),
      m_manager(manager),
      m_factories(factories),
      m_channel(channel) {}

std::shared_ptr<IncomingRemoteSupportSessionHandler> IncomingRemoteSupportSessionHandler::Create(
    const std::weak_ptr<ISessionManager>& manager,
    const std::weak_ptr<oxbasesession::IAbstractSessionFactory>& factories,
    const std::weak_ptr<oxshared::INetworkSideChannel>& channel, std::shared_ptr<oxshared::CEventHub> hub) {
  // The constructor is private, which rules out make_shared. Registration waits until the
  // shared_ptr owns the object, because shared_from_this throws std::bad_weak_ptr when called from
  // the constructor.
  std::shared_ptr<IncomingRemoteSupportSessionHandler> handler(
      new IncomingRemoteSupportSessionHandler(manager, factories, channel, std::move(hub)));
  if (const std::shared_ptr<oxshared::CEventHub>& eventHub = handler->GetHub()) {
    eventHub->RegisterEvent(oxshared::EventStatefulSessionStateChanged, handler->shared_from_this());
  }
  return handler;
}

bool IncomingRemoteSupportSessionHandler::ChangeToServerMode(const std::shared_ptr<oxshared::CPseudoSocket>& socket,
                                                             const std::shared_ptr<oxshared::CConnectParam>& param) {
  return CreateSession(socket, param);
}

void IncomingRemoteSupportSessionHandler::BeginCreation(std::int32_t sessionId) {
  std::lock_guard lock(m_mutex);
  // Indexing makes a fresh record on first use. It is a count and not a flag because creations for
  // the same ID may overlap, and the record must last until the last one finishes.
  ++m_creations[sessionId].running;
}

bool IncomingRemoteSupportSessionHandler::FinishCreation(std::int32_t sessionId) {
  std::lock_guard lock(m_mutex);
  const auto it = m_creations.find(sessionId);
  if (it == m_creations.end()) return false;
  // Read before the erase, which destroys the record. With two creations running and an end
  // reported, the first to finish gets true and leaves the count at 1; the second also gets true
  // and removes the record.
  const bool ended = it->second.ended;
  if (--it->second.running == 0) m_creations.erase(it);
  return ended;
}

// The network side's session-started command names no connection kind; the
// login then leaves the kind 0 and records the partner's connection mode as the
// connection type. Such a connection is remote support when that mode is.
bool IncomingRemoteSupportSessionHandler::IsRemoteSupportConnection(
    const std::shared_ptr<oxshared::CConnectParam>& param) {
  if (!param) return false;
  const std::int32_t kind = param->GetConnectionKind();
  if (kind == kRemoteSupportKind) return true;
  // The connection type counts only when the kind is 0: kind 0 with type 10 is accepted, while
  // kind 3 with type 10 is refused.
  return kind == kKindNotGiven && param->GetConnectionType() == kRemoteSupportKind;
}

bool IncomingRemoteSupportSessionHandler::CreateSession(const std::shared_ptr<oxshared::CPseudoSocket>& socket,
                                                        const std::shared_ptr<oxshared::CConnectParam>& param) {
  const std::shared_ptr<oxbasesession::IAbstractSessionFactory> factories = m_factories.lock();
  // The refusals come before BeginCreation, so returning false leaves no record behind.
  if (!factories || !IsRemoteSupportConnection(param)) return false;
  const std::shared_ptr<oxbasesession::ISessionFactory> factory =
      factories->GetIncomingSessionFactory(kRemoteSupportFactory);
  if (!factory) return false;

  const std::int32_t sessionId = param->GetSessionID();
  // Must precede the factory call: an end reported while the factory runs finds no record
  // otherwise and is lost.
  BeginCreation(sessionId);
  bool ended = false;
  try {
    factory->CreateSession(param, socket, m_channel);
    ended = FinishCreation(sessionId);
  } catch (...) {
    // Closes the record on failure as well. If it stayed, a later creation under the same ID would
    // inherit its count and its ended mark. The result is ignored, since the exception goes on to
    // the caller.
    FinishCreation(sessionId);
    throw;
  }
  if (ended) {
    if (const std::shared_ptr<ISessionManager> manager = m_manager.lock()) manager->LeaveIncomingSession(sessionId, false);
  }
  // True also for a session that has already ended and been taken out: the hand-over was accepted,
  // and the socket is not for another handler to use.
  return true;
}

void IncomingRemoteSupportSessionHandler::HandleEvent(oxshared::eEventType type,
                                                      std::shared_ptr<oxshared::CEventProperties> properties) {
  if (type != oxshared::EventStatefulSessionStateChanged || !properties) return;
  const std::int32_t sessionId = properties->GetInt(oxshared::EventParam::SessionId);
  if (properties->GetInt(oxshared::EventParam::StatefulSessionState) != kEndedState) return;
  {
    // The mark must come before the leave below. If the creation finishes after the mark,
    // CreateSession sees it and removes the entry; if it finished earlier, the entry is already
    // registered and the leave finds it. In the reverse order an entry registered between the two
    // steps could stay. The block ends the lock before the manager is called.
    std::lock_guard lock(m_mutex);
    if (const auto it = m_creations.find(sessionId); it != m_creations.end()) it->second.ended = true;
  }
  // Taken out under the register's lock; ended and announced after it, as
  // every leave is: the session's GUI side goes and the register's listeners
  // hear of it.
  if (const std::shared_ptr<ISessionManager> manager = m_manager.lock()) manager->LeaveIncomingSession(sessionId, false);
}

}  // namespace oxsessionmanagement
