#pragma once
// What the application delegate makes at launch for the device's screen and
// releases at termination: the main window with the main screen under a
// navigation controller, the incoming-session prompt and the control of the
// incoming sessions' screens. (The interface's subscription to the core's
// event hub, the notification centre, is the application object's.)
//
// Launch, in this order: the storyboard "MainView" (registered first when no
// screen package registered it) and its initial controller; the nibs of the
// log viewer and the chat screen, and the log viewer as the main screen's
// maker for its "logfile" entry (cleared at termination); the prompt (it
// registers with the dialog command handler), unless nobody can see the
// screens; a navigation controller with the main screen as root becomes the
// window's root; the session screens' manager with the session manager and
// that navigation controller as presenter; the window is made key and
// visible.
//
// Termination: the prompt's teardown (kind 0 unregistered, a pending request
// answered 1, the box closed), then the manager and the window go.
//
// Without a session manager the manager connects to nothing and no session
// screen is ever opened. The session screen (the panel) is made by the
// maker given; by default by the program's panel, which pushes the session's
// chat screen on the navigation controller (held weakly) and pops it when
// the session ends.
//
// Main thread only; launch once, terminate once (a second call does nothing).

#include <memory>

#include "gui/services/IChatScreen.h"
#include "gui/services/IRemoteSupportServerPanel.h"

namespace oxsessionmanagement {
class ISessionManager;
}
namespace oxplatform {
class NavigationController;
class ViewController;
class Window;
}  // namespace oxplatform
namespace oxgui {
class IncomingRemoteSupportSessionUIManager;
class IpcDialogCommandHandler;
class RemoteSupportConnectDialog;
}  // namespace oxgui

namespace oxapplication {

class OXAppDelegate {
 public:
  struct LaunchServices {
    // The application's session manager; null while there is none.
    std::shared_ptr<oxsessionmanagement::ISessionManager> sessionManager;
    // Makes an incoming session's remote-support screen; empty: the
    // program's panel (CRemoteSupportServerPaneliOS) on the root navigation
    // controller, whose chat window makes its screen with `chatScreenMaker`.
    oxgui::RemoteSupportServerPanelMaker panelMaker;
    // Makes the chat screen of the program's panel; empty: the chat screen
    // (ChatViewController).
    oxgui::ChatScreenMaker chatScreenMaker;
    // The dialog command handler the prompt registers with; null: the
    // process's (made on first use for the process's endpoint).
    std::shared_ptr<oxgui::IpcDialogCommandHandler> dialogHandler;
    // False when nobody can see the screens: no prompt is made, and the
    // dialog command handler answers the network side's prompt at once.
    bool askTheUser = true;
  };

  OXAppDelegate();
  ~OXAppDelegate();
  OXAppDelegate(const OXAppDelegate&) = delete;
  OXAppDelegate& operator=(const OXAppDelegate&) = delete;

  // False, logged, when the main storyboard gives no initial controller;
  // the prompt and the manager are made all the same.
  bool DidFinishLaunching(LaunchServices services);
  void WillTerminate();

  const std::shared_ptr<oxplatform::Window>& window() const { return m_window; }
  const std::shared_ptr<oxplatform::NavigationController>& rootNavigationController() const {
    return m_rootNavigationController;
  }
  const std::shared_ptr<oxgui::RemoteSupportConnectDialog>& remoteSupportDialog() const {
    return m_RemoteSupportDialog;
  }
  const std::shared_ptr<oxgui::IncomingRemoteSupportSessionUIManager>& sessionUIController() const {
    return m_sessionUIController;
  }

 private:
  bool m_launched = false;
  bool m_terminated = false;
  std::shared_ptr<oxplatform::Window> m_window;
  std::shared_ptr<oxplatform::NavigationController> m_rootNavigationController;
  std::shared_ptr<oxgui::RemoteSupportConnectDialog> m_RemoteSupportDialog;
  std::shared_ptr<oxgui::IncomingRemoteSupportSessionUIManager> m_sessionUIController;
};

}  // namespace oxapplication
