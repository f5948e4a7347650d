#include "app/OXAppDelegate.h"

#include <utility>

#include "app/sessions/ISessionManager.h"
#include "core/runtime/Logging.h"
#include "gui/dialogs/IpcDialogCommandHandler.h"
#include "gui/session/CRemoteSupportServerPaneliOS.h"
#include "platform/ui/MainThreadOnly.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/Window.h"
#include "ui/incoming/IncomingRemoteSupportSessionUIManager.h"
#include "ui/chat/ChatViewController.h"
#include "ui/filetransfer/FTLocalFilesViewModel.h"
#include "ui/filetransfer/FileTransferStoryboards.h"
#include "ui/incoming/RemoteSupportConnectDialog.h"
#include "ui/log/KQLogViewController.h"
#include "ui/screens/KQAdvancedOptionsController.h"
#include "ui/screens/KQMainViewController.h"
#include "ui/screens/KQServiceSessionViewController.h"
#include "ui/widgets/RSNavigationController.h"

namespace oxapplication {

namespace {

constexpr char kMainStoryboard[] = "MainView";
constexpr char kSettingsStoryboard[] = "KQSettings";

}  // namespace

OXAppDelegate::OXAppDelegate() = default;

OXAppDelegate::~OXAppDelegate() { WillTerminate(); }

bool OXAppDelegate::DidFinishLaunching(LaunchServices services) {
  OX_MAIN_THREAD_ONLY();
  if (m_launched) return m_window != nullptr;
  m_launched = true;

  // The main screen's package registers its storyboard; until the program
  // does that itself, the delegate does it here.
  if (!oxplatform::Storyboard::storyboardWithName(kMainStoryboard)) oxgui::RegisterMainViewStoryboard();
  // The options screen, which the main screen's Options opens.
  if (!oxplatform::Storyboard::storyboardWithName(kSettingsStoryboard)) oxgui::RegisterSettingsStoryboard();
  const std::shared_ptr<oxplatform::Storyboard> storyboard = oxplatform::Storyboard::storyboardWithName(kMainStoryboard);
  const std::shared_ptr<oxplatform::ViewController> mainScreen =
      storyboard ? storyboard->instantiateInitialViewController() : nullptr;

  // The screens made from nibs, and the log viewer that the main screen's
  // "logfile" entry pushes.
  oxgui::RegisterLogViewNibs();
  oxgui::RegisterFileTransferStoryboards();
  oxgui::RegisterChatViewNib();
  oxgui::RegisterServiceSessionNibs();
  oxgui::KQMainViewController::SetLogViewControllerMaker(
      [](const std::string& nibName) { return std::make_shared<oxgui::KQLogViewController>(nibName); });
  // The main screen's and the chat's Files entry: a list of the documents
  // folder (the path given is that folder).
  oxgui::KQMainViewController::SetLocalFilesViewModelMaker(
      [](const std::wstring&) -> std::shared_ptr<oxgui::ILocalFilesViewModel> {
        return oxgui::FTLocalFilesViewModel::initWithDocumentPath();
      });

  if (services.askTheUser) {
    m_RemoteSupportDialog = oxgui::RemoteSupportConnectDialog::Create(std::move(services.dialogHandler));
  }

  if (mainScreen) {
    m_rootNavigationController =
        oxplatform::NavigationController::withRootViewController<oxgui::RSNavigationController>(mainScreen);
  } else {
    oxhelper::LogText(L"OXAppDelegate: the storyboard MainView gives no initial view controller", 400);
  }

  // The program's session screen unless one is given: the panel on the
  // root navigation controller, its chat screen the chat view.
  oxgui::RemoteSupportServerPanelMaker panelMaker = std::move(services.panelMaker);
  if (!panelMaker) {
    oxgui::ChatScreenMaker chatScreenMaker = std::move(services.chatScreenMaker);
    if (!chatScreenMaker) {
      chatScreenMaker = [](const std::weak_ptr<oxgui::IRemoteSupportChatWindow>& chatWindow) {
        return std::shared_ptr<oxgui::IChatScreen>(oxgui::ChatViewController::initWithChatWindow(chatWindow));
      };
    }
    panelMaker = [window = std::weak_ptr<oxplatform::NavigationController>(m_rootNavigationController),
                  chatScreenMaker](const std::shared_ptr<oxsessionmanagement::IIncomingSessionEntry>& entry) {
      oxgui::CRemoteSupportChatWindow::Collaborators collaborators;
      collaborators.screenMaker = chatScreenMaker;
      return std::shared_ptr<oxgui::IRemoteSupportServerPanel>(
          oxgui::CRemoteSupportServerPaneliOS::Create(entry, window, std::move(collaborators)));
    };
  }
  m_sessionUIController = oxgui::IncomingRemoteSupportSessionUIManager::initWithSessionManager(
      services.sessionManager, m_rootNavigationController, std::move(panelMaker));

  if (!m_rootNavigationController) return false;
  m_window = std::make_shared<oxplatform::Window>();
  m_window->setRootViewController(m_rootNavigationController);
  m_window->makeKeyAndVisible();
  return true;
}

void OXAppDelegate::WillTerminate() {
  if (!m_launched || m_terminated) return;
  OX_MAIN_THREAD_ONLY();
  m_terminated = true;
  // A pending request is answered before the box goes: no login waits for a
  // prompt that nobody can see any more.
  if (const std::shared_ptr<oxgui::RemoteSupportConnectDialog> dialog = std::move(m_RemoteSupportDialog)) {
    dialog->Teardown();
  }
  m_RemoteSupportDialog.reset();
  m_sessionUIController.reset();
  oxgui::KQMainViewController::SetLogViewControllerMaker(nullptr);
  oxgui::KQMainViewController::SetLocalFilesViewModelMaker(nullptr);
  if (m_window) m_window->setHidden(true);
  m_window.reset();
  m_rootNavigationController.reset();
}

}  // namespace oxapplication
