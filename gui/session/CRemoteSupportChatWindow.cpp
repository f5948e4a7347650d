/*
 * Connects a session's chat module and event lines with its chat screen. Create makes the screen,
 * registers for the hub's events and looks for the chat module; when there is none yet, the window
 * waits for it through the session's state event and the manager's module states. Partner messages
 * and session lines go to the screen through the forwarder, while the screen's own messages go to
 * the module. The mutex guards the module reference and the listening state, and is released
 * before the module or manager is called.
 */
#include "gui/session/CRemoteSupportChatWindow.h"

#include <boost/format.hpp>

#include <optional>
#include <utility>

#include "core/runtime/CFRefHolder.h"
#include "core/runtime/Logging.h"
#include "core/runtime/MainThreadCall.h"
#include "core/runtime/PlatformNotifications.h"
#include "core/settings/EventTypes.h"
#include "core/settings/EventValues.h"
#include "gui/session/CRemoteSupportServerPanel.h"
#include "gui/session/MainThreadChatScreen.h"
#include "gui/session/TypedEventProperty.h"
#include "platform/Application.h"
#include "platform/MainQueue.h"
#include "remotesupport/CChatModuleBase.h"
#include "remotesupport/RSModuleManager_Base.h"
#include "remotesupport/RSModuleManager_Server.h"

namespace oxgui {

std::shared_ptr<oxshared::CEventHub> CRemoteSupportChatWindow::HubOf(const Collaborators& collaborators) {
  return collaborators.hub ? collaborators.hub : oxshared::CEventHub::GetInstance();
}

std::shared_ptr<CRemoteSupportChatWindow> CRemoteSupportChatWindow::Create(
    const std::weak_ptr<CRemoteSupportServerPanel>& panel, Collaborators collaborators) {
  auto window = std::make_shared<CRemoteSupportChatWindow>(panel, std::move(collaborators));
  // The screen gets a weak pointer while the window holds the screen strongly, so the two do not
  // keep each other alive. This needs a finished shared window, hence a factory and not
  // constructor work.
  if (window->m_collaborators.screenMaker) {
    window->m_screen = window->m_collaborators.screenMaker(std::weak_ptr<IRemoteSupportChatWindow>(window));
  }
  if (window->m_screen) {
    window->m_forwarder = std::make_shared<MainThreadChatScreen>(window->m_screen);
  } else {
    // The window carries on without a screen; each use of the forwarder therefore checks for null.
    oxhelper::LogText(L"CRemoteSupportChatWindow::Create: no chat screen", 300);
  }
  const std::shared_ptr<oxshared::CEventHub>& hub = window->GetHub();
  if (hub) hub->RegisterEvent(oxshared::EventRemoteSupportMessage, window);

  const std::shared_ptr<CRemoteSupportServerPanel> alive = panel.lock();
  // Without a panel there is no session ID to look up a module manager with.
  if (!alive) return window;
  const std::shared_ptr<oxremotesupport::RSModuleManager_Base> manager = window->ModuleManager(alive->GetSessionId());
  // A module that is already there needs neither the state event nor the module-state listener.
  if (window->FindChatModule(manager)) return window;
  // The module comes later: at the session's running state, and its start
  // tells the run-state listeners.
  if (hub) hub->RegisterEvent(oxshared::EventStatefulSessionStateChanged, window);
  window->ListenToModuleStates(manager);
  return window;
}

// The base is initialised before the members, so HubOf reads the collaborators before they are
// moved into m_collaborators.
CRemoteSupportChatWindow::CRemoteSupportChatWindow(std::weak_ptr<CRemoteSupportServerPanel> panel,
                                                   Collaborators collaborators)
    : oxshared::IEventHandler(HubOf(collaborators)),
      m_panel(std::move(panel)),
      m_collaborators(std::move(collaborators)) {}

CRemoteSupportChatWindow::~CRemoteSupportChatWindow() {
  // The screen belongs to the main thread: a window that goes elsewhere (a
  // hub or module call held it last) hands its last references there.
  if (!m_screen || oxplatform::IsMainThread()) return;
  // The empty body is intended: the references are released when the posted call itself is
  // destroyed.
  oxshared::MainThreadCall::Post([screen = std::move(m_screen), forwarder = std::move(m_forwarder)] {});
}

std::shared_ptr<oxremotesupport::RSModuleManager_Base> CRemoteSupportChatWindow::ModuleManager(
    std::int32_t sessionId) const {
  // A supplied lookup replaces the default one entirely and is also asked for kNoSession; the
  // check below covers only the default.
  if (m_collaborators.moduleManagers) return m_collaborators.moduleManagers(sessionId);
  if (sessionId == CRemoteSupportServerPanel::kNoSession) return nullptr;
  return oxremotesupport::RSModuleManager_Server::FindInstanceForSession(sessionId);
}

// Returns false alike for no manager, no such module and a module of another class, since the cast
// gives null for each. It uses weak_from_this(), so the window must already be owned by a shared
// pointer.
bool CRemoteSupportChatWindow::FindChatModule(const std::shared_ptr<oxremotesupport::RSModuleManager_Base>& manager) {
  const auto chat =
      std::dynamic_pointer_cast<oxremotesupport::CChatModuleBase>(manager ? manager->GetModule(kChatModule) : nullptr);
  if (!chat) return false;
  {
    std::lock_guard lock(m_mutex);
    m_chatModule = chat;
  }
  // Comes after the module is stored, so a reply to the first message received already finds it in
  // SendChatMessage.
  chat->SetChatUIReceiver(weak_from_this());
  return true;
}

// Gives a strong reference, so the module stays alive while the caller uses it, or null once it
// has gone.
std::shared_ptr<oxremotesupport::CChatModuleBase> CRemoteSupportChatWindow::ChatModule() const {
  std::lock_guard lock(m_mutex);
  return m_chatModule.lock();
}

void CRemoteSupportChatWindow::ListenToModuleStates(
    const std::shared_ptr<oxremotesupport::RSModuleManager_Base>& manager) {
  if (!manager) return;
  {
    std::lock_guard lock(m_mutex);
    if (m_listening) return;
    // Set before the listener is added, so a state reported during that call can already stop the
    // listening. The flag also keeps a second call from adding the window twice.
    m_listening = true;
    m_listenedManager = manager;
  }
  manager->AddModuleStateListener(weak_from_this());
}

// The flag is cleared under the lock, so of several callers only one goes on to remove the
// listener. It uses shared_from_this() and so cannot be called from the destructor.
void CRemoteSupportChatWindow::StopListeningToModuleStates() {
  std::shared_ptr<oxremotesupport::RSModuleManager_Base> manager;
  {
    std::lock_guard lock(m_mutex);
    if (!m_listening) return;
    m_listening = false;
    manager = std::exchange(m_listenedManager, {}).lock();
  }
  if (manager) manager->RemoveModuleStateListener(shared_from_this());
}

bool CRemoteSupportChatWindow::IsListeningToModuleStates() const {
  std::lock_guard lock(m_mutex);
  return m_listening;
}

void CRemoteSupportChatWindow::HandleEvent(oxshared::eEventType type,
                                           std::shared_ptr<oxshared::CEventProperties> properties) {
  if (!properties) return;
  using Int = oxshared::CEventValueInt;
  if (type == oxshared::EventRemoteSupportMessage) {
    // The hub carries every session's lines: a line shows only in the window
    // of the session it names; one that names none belongs to no window.
    const std::optional<std::int32_t> named = TypedEventProperty<Int>(*properties, oxshared::EventParam::SessionId);
    if (!named) {
      oxhelper::LogText(L"CRemoteSupportChatWindow::HandleEvent: a session line that names no session is not shown",
                        300);
      return;
    }
    const std::shared_ptr<CRemoteSupportServerPanel> panel = Panel();
    // With the panel on session 7, a line naming 7 is shown and one naming 9 is dropped.
    if (!panel || panel->GetSessionId() == CRemoteSupportServerPanel::kNoSession || *named != panel->GetSessionId()) {
      return;
    }
    DisplayEvent(*properties);
    return;
  }
  if (type != oxshared::EventStatefulSessionStateChanged) return;
  // An event without this property gives an empty optional, which is unequal to any state, so it
  // is ignored too.
  if (TypedEventProperty<Int>(*properties, oxshared::EventParam::StatefulSessionState) != kSessionRunning) return;
  const std::shared_ptr<CRemoteSupportServerPanel> panel = Panel();
  if (!panel) return;
  const std::int32_t sessionId = panel->GetSessionId();
  if (sessionId == CRemoteSupportServerPanel::kNoSession ||
      TypedEventProperty<Int>(*properties, oxshared::EventParam::SessionId) != sessionId) {
    return;
  }
  // Listening goes on after a find here, because chat is enabled only when the module reports its
  // start.
  FindChatModule(ModuleManager(sessionId));
}

void CRemoteSupportChatWindow::DisplayEvent(const oxshared::CEventProperties& properties) {
  const std::wstring text = properties.GetString(oxshared::EventParam::MessageText);
  const std::int32_t kind = properties.GetInt(oxshared::EventParam::MessageKind);
  const std::wstring action =
      kind == kEventFileReceived ? properties.GetString(oxshared::EventParam::MessageAction) : std::wstring();
  using Bool = oxshared::CEventValueBool;
  // An event that does not carry the flag asks for no notification.
  const bool notify = TypedEventProperty<Bool>(properties, oxshared::EventParam::NotifyInBackground).value_or(false);
  if (m_forwarder) {
    m_forwarder->DisplayEvent(oxhelper::StringWithWString(text), oxhelper::StringWithWString(action), kind);
  }
  // The notification does not depend on the screen: it can go out even when there is no forwarder.
  if (!notify) return;
  const oxplatform::ApplicationState state = oxplatform::Application::Shared().applicationState();
  // With the application active, the line in the chat is enough. Inactive counts as not in front,
  // just as Background does.
  if (state != oxplatform::ApplicationState::Inactive && state != oxplatform::ApplicationState::Background) return;
  const std::shared_ptr<oxshared::IPlatformNotifications> notifications =
      m_collaborators.notifications ? m_collaborators.notifications : oxshared::GetPlatformNotifications();
  if (notifications) notifications->Notify(text, 0);
}

void CRemoteSupportChatWindow::ReceivedChatMessage(const std::wstring& message, const std::wstring& partnerName) {
  if (m_forwarder) {
    m_forwarder->ReceivedChatMessage(oxhelper::StringWithWString(message), oxhelper::StringWithWString(partnerName));
  }
}

void CRemoteSupportChatWindow::OnModuleStateChanged(std::int32_t moduleType, std::uint32_t runState, void*) {
  if (moduleType != kChatModule || runState != kRunStateStarted) return;
  // The partner subscribes the modules after the session's running state:
  // a window made before then finds its chat module only now.
  if (!ChatModule()) {
    std::shared_ptr<oxremotesupport::RSModuleManager_Base> manager;
    {
      std::lock_guard lock(m_mutex);
      manager = m_listenedManager.lock();
    }
    FindChatModule(manager);
  }
  // Reached whether the module was found earlier or just now. One start is all the window waits
  // for, so it stops listening right after.
  if (m_forwarder) m_forwarder->setChatIsPossible(true);
  StopListeningToModuleStates();
}

// A message that cannot be sent is only logged: the caller learns neither of a missing module nor
// of a nonzero result.
void CRemoteSupportChatWindow::SendChatMessage(const std::wstring& text) {
  const std::shared_ptr<oxremotesupport::CChatModuleBase> chat = ChatModule();
  if (!chat) return;
  const std::int32_t result = chat->SendChatMessage(text);
  if (result != 0 && oxhelper::GetLogLevel() <= 200) {
    oxhelper::LogFormatted(boost::wformat(L"CRemoteSupportChatWindow::SendChatMessage: not sent (%1%)") % result, 200);
  }
}

void CRemoteSupportChatWindow::CloseSession() {
  // The panel does the ending; once it has gone, the request has no effect.
  if (const std::shared_ptr<CRemoteSupportServerPanel> panel = Panel()) panel->EndSession();
}

}  // namespace oxgui
