#pragma once
// The GUI side of the device that the application delegate's launch makes,
// once for the process: the program and the test worlds make it through this
// object alone, the worlds handing in their scripted collaborators as
// parameters. The application object owns it.
//
// Made in the order the application's start takes (main thread):
//   InstallMainThreadCall, before the channel endpoint exists:
//     1. the main-thread call (the hand-over to the main queue), the GUI
//        side's user settings (the process's) and their change notifier;
//   Make, once the endpoint exists:
//     first the maker of the meeting generation's participant managers for
//     the connection parameters of kinds 2 to 4 (the process's), then
//     2. only without an application object (the delegate's own tests): the
//        message boxes' list (the process's message-box handler) and one
//        notification centre (the interface's subscription to the event
//        hub); with one, the application object makes these, the message
//        boxes' command handler, the main-window handler and the GUI states
//        in the steps of its initialisation;
//     3. the dialog command handler on the endpoint (the process's unless
//        given);
//     4. the incoming-session handler with the product's login maker and the
//        login registry; the owner of admitted sessions (the application's
//        session manager unless given; without either the program's
//        IncomingSessions); the IncomingSessions that report the sessions'
//        steps when a report is asked for; and the completion of the
//        session-started command when one is given;
//   Launch:
//     5. the delegate's launch: the main screen under its navigation
//        controller, the prompt (unless nobody can see the screens), the
//        session screens' manager, the window.
// TakeDownGui undoes 2-5 in the reverse order: the delegate terminates (a
// pending prompt is answered 1), the logins are cancelled and the registry
// closed, the handlers and the notification centre go, the message boxes are
// closed and their list released, the dialog handler released, the
// participant-manager maker taken away.
// ResetMainThreadCall and ReleaseUserSettings undo step 1 (the application's
// stop calls them late, in its own order); TakeDown does all three.
//
// Without an endpoint (the delegate's own tests) the channel's handlers are
// not made; everything else is. Main thread only; each step once.

#include <functional>
#include <memory>

#include "app/IncomingSessions.h"
#include "authentication/LoginCollaborators.h"
#include "core/runtime/DeadlineTimer.h"
#include "gui/services/IRemoteSupportServerPanel.h"

namespace oxhelper {
class BCommand;
}
namespace oxshared {
class CEventHub;
class SettingsChangeNotifier;
class IIncomingLoginOwner;
class LoginManager;
}  // namespace oxshared
namespace oxsessionmanagement {
class ISessionManager;
class SessionManager;
}  // namespace oxsessionmanagement
namespace oxinterprocessbase {
class InterProcessBase;
}
namespace oxgui {
class COXMessageBoxHandlerGUI;
class UserSettingsGUI;
class IpcDialogCommandHandler;
class IpcSessionIncomingServerHandler;
class OXNotificationCenter;
}  // namespace oxgui

namespace oxapplication {

class OXAppDelegate;
class SessionStartedCompletion;

// What the wiring is made with; empty members are the program's own.
struct DeviceWiringParameters {
  // Who takes the sessions admitted logins hand over; null: an
  // IncomingSessions that reports to `sessionReports`.
  std::shared_ptr<oxshared::IIncomingLoginOwner> loginOwner;
  IncomingSessions::Observer sessionReports;
  // The logins' collaborators; empty members are the product's.
  oxshared::LoginCollaborators login;
  // The login registry; null: the process's.
  std::shared_ptr<oxshared::LoginManager> logins;
  // The session manager, and the maker of the session screens (empty: the
  // program's panel with the chat screen).
  std::shared_ptr<oxsessionmanagement::ISessionManager> sessionManager;
  oxgui::RemoteSupportServerPanelMaker panelMaker;
  // The dialog command handler; null: the process's, on the endpoint.
  std::shared_ptr<oxgui::IpcDialogCommandHandler> dialogHandler;
  // The event hub of the notification centre; null: the process's.
  std::shared_ptr<oxshared::CEventHub> eventHub;
  // False when nobody can see the screens (a headless program): no prompt
  // is made, so the network side's prompt is answered as denied at once.
  bool askTheUser = true;
  // Adds to each session-started command what the network side does not
  // send yet, before the incoming-session handler takes it; empty: nothing.
  std::function<void(oxhelper::BCommand&)> completeSessionStarted;
  // The timers of the main-thread call's delayed calls (the seam's default
  // when empty).
  oxhelper::DeadlineTimerFactory mainThreadTimers;
};

class DeviceWiring {
 public:
  using Parameters = DeviceWiringParameters;

  explicit DeviceWiring(Parameters parameters = {});
  ~DeviceWiring();
  DeviceWiring(const DeviceWiring&) = delete;
  DeviceWiring& operator=(const DeviceWiring&) = delete;

  void InstallMainThreadCall();
  void Make(const std::shared_ptr<oxinterprocessbase::InterProcessBase>& endpoint);
  // False, logged, when the main screen could not be made.
  bool Launch();
  void TakeDownGui();
  void ResetMainThreadCall();
  void ReleaseUserSettings();
  void TakeDown();

  // The application object makes the message boxes' list and the
  // notification centre itself: Make leaves them out. Before Make.
  void UseApplicationGuiObjects() { m_applicationGuiObjects = true; }

  // The application's session manager: the owner of admitted sessions and
  // the delegate's session manager, unless the parameters give their own
  // owner or session manager (a test world's). Before Make.
  void UseApplicationSessionManager(std::shared_ptr<oxsessionmanagement::SessionManager> manager);
  // Whether the parameters gave an owner or a session manager of their own.
  bool HasOwnSessionManager() const { return m_parameters.loginOwner || m_parameters.sessionManager; }

  const std::shared_ptr<oxshared::IIncomingLoginOwner>& LoginOwner() const { return m_owner; }
  // The program's sessions (null when the owner was given).
  const std::shared_ptr<IncomingSessions>& Sessions() const { return m_sessions; }
  const std::shared_ptr<oxshared::LoginManager>& Logins() const { return m_logins; }
  const std::shared_ptr<oxgui::IpcSessionIncomingServerHandler>& IncomingHandler() const { return m_incoming; }
  // The wiring's own notification centre (none with an application object).
  oxgui::OXNotificationCenter* NotificationCenter() const { return m_notificationCenter.get(); }
  OXAppDelegate& Delegate() const { return *m_delegate; }

 private:
  Parameters m_parameters;
  std::shared_ptr<oxsessionmanagement::SessionManager> m_applicationSessions;
  bool m_applicationGuiObjects = false;
  bool m_mainThreadCall = false;
  bool m_made = false;
  bool m_guiTakenDown = false;
  std::shared_ptr<oxgui::UserSettingsGUI> m_userSettings;
  std::shared_ptr<oxshared::SettingsChangeNotifier> m_settingsNotifier;
  std::shared_ptr<oxshared::LoginManager> m_logins;
  std::shared_ptr<oxgui::COXMessageBoxHandlerGUI> m_boxes;
  std::unique_ptr<oxgui::OXNotificationCenter> m_notificationCenter;
  std::shared_ptr<oxgui::IpcDialogCommandHandler> m_dialogs;
  std::shared_ptr<IncomingSessions> m_sessions;
  std::shared_ptr<oxshared::IIncomingLoginOwner> m_owner;
  std::shared_ptr<oxgui::IpcSessionIncomingServerHandler> m_incoming;
  std::shared_ptr<SessionStartedCompletion> m_completion;
  std::unique_ptr<OXAppDelegate> m_delegate;
};

}  // namespace oxapplication
