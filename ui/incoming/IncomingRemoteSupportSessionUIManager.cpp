/*
 * Turns the session manager's signal into one controller per incoming session, and the state
 * notifications into opening and closing that session's panel. Both kinds of event hop to the main
 * thread before they touch the dictionary or a controller. The callbacks hold weak references, so
 * an event that arrives after its receiver is gone does nothing. At the end of a session the
 * controller closes its panel and reports to the manager, which erases it.
 */
#include "ui/incoming/IncomingRemoteSupportSessionUIManager.h"

#include "app/sessions/ISessionEndpointServer.h"
#include "core/runtime/MainThreadCall.h"

namespace oxgui {
namespace {

// Gives none both for a missing key and for a value that is not a number, so callers handle the
// two alike.
std::optional<std::int32_t> IntValue(const oxplatform::UserInfo& userInfo, const char* key) {
  const auto it = userInfo.find(key);
  if (it == userInfo.end()) return std::nullopt;
  const oxplatform::Number* number = it->second.AsNumber();
  if (!number) return std::nullopt;
  return number->intValue();
}

}  // namespace

// ---- controller -----------------------------------------------------------------------------------------

std::shared_ptr<IncomingRemoteSupportSessionUIController> IncomingRemoteSupportSessionUIController::initWithSession(
    std::shared_ptr<oxsessionmanagement::IIncomingSessionEntry> entry,
    std::weak_ptr<RemoteSupportUIStateProtocol> sessionHandler, RemoteSupportServerPanelMaker panelMaker) {
  // The observer needs a weak reference to the controller, which exists only once a shared pointer
  // owns it; that is why the observing starts here and not in the constructor.
  auto controller = std::make_shared<IncomingRemoteSupportSessionUIController>(
      std::move(entry), std::move(sessionHandler), std::move(panelMaker));
  std::weak_ptr<IncomingRemoteSupportSessionUIController> weak = controller;
  // Posted on the firing thread; handled on the main thread.
  controller->m_observer = oxplatform::NotificationCenter::DefaultCenter().AddObserver(
      kStateChangedNotification, [weak](const oxplatform::Notification& notification) {
        // The user info is copied into the closure, since the notification is only a reference
        // that may be gone when the main thread gets to it.
        oxshared::MainThreadCall::Dispatch([weak, userInfo = notification.userInfo] {
          if (const auto self = weak.lock()) self->internalSessionStateChanged(userInfo);
        });
      });
  // Asked only after the observer is in place, so that a state notification brought on by this
  // request is not missed.
  if (controller->m_sessionEntry) {
    if (const auto session = controller->m_sessionEntry->GetSession()) session->RequestState();
  }
  return controller;
}

IncomingRemoteSupportSessionUIController::IncomingRemoteSupportSessionUIController(
    std::shared_ptr<oxsessionmanagement::IIncomingSessionEntry> entry,
    std::weak_ptr<RemoteSupportUIStateProtocol> sessionHandler, RemoteSupportServerPanelMaker panelMaker)
    : m_sessionEntry(std::move(entry)), m_sessionHandler(std::move(sessionHandler)),
      m_panelMaker(std::move(panelMaker)) {}

IncomingRemoteSupportSessionUIController::~IncomingRemoteSupportSessionUIController() {
  // Token 0 stands for no observer, as in a controller constructed without initWithSession.
  if (m_observer != 0) oxplatform::NotificationCenter::DefaultCenter().RemoveObserver(m_observer);
}

void IncomingRemoteSupportSessionUIController::internalSessionStateChanged(const oxplatform::UserInfo& userInfo) {
  if (!m_sessionEntry) return;
  const std::int32_t sessionId = m_sessionEntry->GetSessionID();
  // The notification is not limited to one session, so each controller picks out its own: with
  // session 7, an ID of 8 is ignored, and so is a missing ID, because an empty optional differs
  // from any number.
  if (IntValue(userInfo, kSessionIdKey) != sessionId) return;
  const std::optional<std::int32_t> state = IntValue(userInfo, kStateKey);
  if (!state) return;
  // Kept alive while this runs: sessionStopped drops the manager's reference.
  const auto self = shared_from_this();
  if (*state == kStateSetup || *state == kStateRunning) {
    // Every session passes through both: one panel, opened once.
    if (m_panelOpened || !m_panelMaker) return;
    // The flag is set only after a panel was really made. If the maker gives null at state 2,
    // state 4 tries again; if state 2 succeeded, state 4 stops at the check above.
    m_remoteSupportPanelPtr = m_panelMaker(m_sessionEntry);
    if (!m_remoteSupportPanelPtr) return;
    m_panelOpened = true;
    oxshared::MainThreadCall::Post([panel = m_remoteSupportPanelPtr] { panel->Open(); });
  } else if (*state == kStateEnded) {
    // A session that ends before a panel was made skips the close but is still reported as
    // stopped. The opened flag stays set, so a late state 2 or 4 opens no second panel.
    if (const auto panel = std::move(m_remoteSupportPanelPtr)) panel->CloseOnMainThread();
    m_remoteSupportPanelPtr.reset();
    // The reference to the manager is weak because the manager owns the controllers; a strong one
    // would keep both alive for good.
    if (const auto handler = m_sessionHandler.lock()) handler->sessionStopped(sessionId);
  }
}

// ---- manager --------------------------------------------------------------------------------------------

std::shared_ptr<IncomingRemoteSupportSessionUIManager> IncomingRemoteSupportSessionUIManager::initWithSessionManager(
    const std::shared_ptr<oxsessionmanagement::ISessionManager>& sessionManager,
    std::weak_ptr<oxplatform::ViewController> presenter, RemoteSupportServerPanelMaker panelMaker) {
  auto manager = std::make_shared<IncomingRemoteSupportSessionUIManager>(std::move(presenter), std::move(panelMaker));
  if (sessionManager) {
    std::weak_ptr<IncomingRemoteSupportSessionUIManager> weak = manager;
    // Held as a scoped connection, which disconnects when the manager is destroyed. The entry is
    // captured by value below, so it lives until the main thread has handled it.
    manager->m_sessionIncomingConnection = sessionManager->ConnectIncomingSessionAdded(
        [weak](const std::shared_ptr<oxsessionmanagement::IIncomingSessionEntry>& entry) {
          oxshared::MainThreadCall::Dispatch([weak, entry] {
            if (const auto self = weak.lock()) self->AddController(entry);
          });
        });
  }
  return manager;
}

IncomingRemoteSupportSessionUIManager::IncomingRemoteSupportSessionUIManager(
    std::weak_ptr<oxplatform::ViewController> presenter, RemoteSupportServerPanelMaker panelMaker)
    : m_presenterViewController(std::move(presenter)), m_panelMaker(std::move(panelMaker)) {}

void IncomingRemoteSupportSessionUIManager::AddController(
    const std::shared_ptr<oxsessionmanagement::IIncomingSessionEntry>& entry) {
  if (!entry) return;
  // A second entry with the same session ID replaces the first controller, whose destructor then
  // takes its observer away. weak_from_this works only while a shared pointer owns the manager, as
  // initWithSessionManager sees to.
  m_sessionUIControllerDictionary[entry->GetSessionID()] =
      IncomingRemoteSupportSessionUIController::initWithSession(entry, weak_from_this(), m_panelMaker);
}

void IncomingRemoteSupportSessionUIManager::sessionStopped(std::int32_t sessionId) {
  // Usually drops the last lasting reference to the controller that is calling; an unknown ID
  // changes nothing.
  m_sessionUIControllerDictionary.erase(sessionId);
}

std::shared_ptr<IncomingRemoteSupportSessionUIController> IncomingRemoteSupportSessionUIManager::ControllerFor(
    std::int32_t sessionId) const {
  // Uses find, since indexing would add an empty entry for an unknown ID; such an ID gives null.
  const auto it = m_sessionUIControllerDictionary.find(sessionId);
  return it == m_sessionUIControllerDictionary.end() ? nullptr : it->second;
}

}  // namespace oxgui
