/*
 * Builds the panel of one session, shows its chat screen and takes it down again. Create wires the
 * panel, which makes the chat window through CreateChatWindow; Open links the clipboard, pushes
 * the screen and settles whether chatting is possible; Close undoes this. The flags m_opened and
 * m_closed need no lock because both methods run on the main thread.
 */
#include "gui/session/CRemoteSupportServerPaneliOS.h"

#include <utility>

#include "app/sessions/ISessionManager.h"
#include "gui/platform/CClipboard.h"
#include "platform/ui/MainThreadOnly.h"
#include "platform/ui/NavigationController.h"
#include "remotesupport/CChatModuleBase.h"
#include "remotesupport/ClipboardModule_Server.h"
#include "remotesupport/RSModuleManager_Base.h"

namespace oxgui {

std::shared_ptr<CRemoteSupportServerPaneliOS> CRemoteSupportServerPaneliOS::Create(
    const std::shared_ptr<oxsessionmanagement::IIncomingSessionEntry>& entry,
    std::weak_ptr<oxplatform::NavigationController> window, CRemoteSupportChatWindow::Collaborators collaborators) {
  auto panel = std::make_shared<CRemoteSupportServerPaneliOS>(entry, std::move(window), std::move(collaborators));
  // Wire uses shared_from_this, so it has to follow make_shared. A panel made by the constructor
  // alone has no chat window, and its Open returns at once.
  panel->Wire();
  return panel;
}

// The base is initialised before the members, so HubOf reads the collaborators before they are
// moved into m_collaborators.
CRemoteSupportServerPaneliOS::CRemoteSupportServerPaneliOS(
    std::weak_ptr<oxsessionmanagement::IIncomingSessionEntry> entry,
    std::weak_ptr<oxplatform::NavigationController> window, CRemoteSupportChatWindow::Collaborators collaborators)
    : CRemoteSupportServerPanel(std::move(entry), CRemoteSupportChatWindow::HubOf(collaborators)),
      m_window(std::move(window)),
      m_collaborators(std::move(collaborators)) {}

CRemoteSupportServerPaneliOS::~CRemoteSupportServerPaneliOS() = default;

void CRemoteSupportServerPaneliOS::CreateChatWindow() {
  CRemoteSupportChatWindow::Collaborators collaborators = m_collaborators;
  // The hub already resolved by the base goes into the copy, so the window does not have to choose
  // one again when the collaborators named none.
  collaborators.hub = GetHub();
  m_chatWindow = CRemoteSupportChatWindow::Create(
      std::static_pointer_cast<CRemoteSupportServerPanel>(shared_from_this()), std::move(collaborators));
}

void CRemoteSupportServerPaneliOS::Open() {
  OX_MAIN_THREAD_ONLY();
  if (m_opened || m_closed || !m_chatWindow) return;
  m_opened = true;
  const std::shared_ptr<oxremotesupport::RSModuleManager_Base> manager = m_chatWindow->ModuleManager(GetSessionId());

  m_clipboard = std::make_shared<CClipboard>();
  // Without a manager the cast gets a null pointer, and a module of another class gives null too;
  // both cases just skip the receiver.
  if (const auto clipboard = std::dynamic_pointer_cast<oxremotesupport::ClipboardModule_Server>(
          manager ? manager->GetModule(kClipboardModule) : nullptr)) {
    clipboard->SetClipboardUIReceiver(m_clipboard);
  }

  const std::shared_ptr<IChatScreen>& screen = m_chatWindow->Screen();
  if (const std::shared_ptr<oxplatform::NavigationController> navigation = m_window.lock(); navigation && screen) {
    if (const std::shared_ptr<oxplatform::ViewController> controller = screen->viewController()) {
      navigation->pushViewController(controller, true);
    }
  }

  const std::shared_ptr<oxremotesupport::CChatModuleBase> chat = m_chatWindow->ChatModule();
  if (!chat) return;
  m_chatWindow->ListenToModuleStates(manager);
  // Read after the listener is in place: a start after this read reaches
  // the listener, whose call is queued behind the one made here.
  const bool started = chat->GetRunState() == CRemoteSupportChatWindow::kRunStateStarted;
  if (started) m_chatWindow->StopListeningToModuleStates();
  // A module that starts right after the read gives false here and true from the queued call, so
  // the later, correct value stays.
  if (screen) screen->setChatIsPossible(started);
}

void CRemoteSupportServerPaneliOS::Close() {
  OX_MAIN_THREAD_ONLY();
  if (m_closed) return;
  // Set before anything is taken down, so that a further Close, such as the one for state 16 after
  // 8, stops at the check above.
  m_closed = true;
  if (const std::shared_ptr<oxplatform::NavigationController> navigation = m_window.lock()) {
    navigation->setNavigationBarHidden(true, true);
    navigation->popToRootViewControllerAnimated(true);
  }
  // Outside the navigation check: both objects are dropped even when the navigation controller has
  // gone.
  m_chatWindow.reset();
  m_clipboard.reset();
}

}  // namespace oxgui
