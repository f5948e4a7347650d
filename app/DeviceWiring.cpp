/*
 * Builds the device's GUI-side objects in stages and takes them down again. InstallMainThreadCall
 * sets up the call hand-over and the user settings, Make creates the handlers around the endpoint
 * and picks the owner of admitted sessions, and Launch passes the collaborators to the delegate.
 * The two setters for the application's objects must run before Make, which reads what they set.
 * The flags for Make and TakeDownGui are not cleared again, so a wiring that was taken down cannot
 * be made a second time.
 */
#include "app/DeviceWiring.h"

#include <utility>

#include "app/OXAppDelegate.h"
#include "app/SessionStartedCompletion.h"
#include "app/sessions/SessionManager.h"
#include "authentication/IIncomingLoginOwner.h"
#include "authentication/LoginManager.h"
#include "authentication/LoginServerMaker.h"
#include "core/settings/OXNotificationCenter.h"
#include "core/settings/SettingsChangeNotifier.h"
#include "core/settings/UserSettingsGUI.h"
#include "core/settings/UserSettingsInstance.h"
#include "gui/dialogs/COXMessageBoxHandlerGUI.h"
#include "gui/dialogs/IpcDialogCommandHandler.h"
#include "gui/services/IpcSessionIncomingServerHandler.h"
#include "gui/services/MainThreadCallSetup.h"
#include "ipc/InterProcessBase.h"
#include "meetings/quorrel/CommonQuorrelParticipantManager.h"
#include "participants/ICommonParticipantManager.h"
#include "platform/ui/MainThreadOnly.h"

namespace oxapplication {

DeviceWiring::DeviceWiring(Parameters parameters)
    : m_parameters(std::move(parameters)), m_delegate(std::make_unique<OXAppDelegate>()) {}

DeviceWiring::~DeviceWiring() { TakeDown(); }

void DeviceWiring::InstallMainThreadCall() {
  OX_MAIN_THREAD_ONLY();
  if (m_mainThreadCall) return;
  m_mainThreadCall = true;
  oxgui::InstallMainThreadCall(m_parameters.mainThreadTimers);
  // The GUI side's user settings (the endpoint keeps them in step with the
  // network side's), and the notifier that tells the screens of their
  // changes.
  m_userSettings = oxgui::UserSettingsGUI::Create();
  UserSettingsInstance.Set(m_userSettings);
  m_settingsNotifier = oxshared::SettingsChangeNotifier::GetInstance();
}

void DeviceWiring::Make(const std::shared_ptr<oxinterprocessbase::InterProcessBase>& endpoint) {
  OX_MAIN_THREAD_ONLY();
  if (m_made) return;
  m_made = true;
  // Does nothing when the caller already ran it before the endpoint existed; otherwise the objects
  // below still find the main-thread call and the user settings in place.
  InstallMainThreadCall();
  // The connection parameters of meetings of the newer generation get its
  // participant manager.
  oxshared::quorrel::RegisterCommonQuorrelParticipantManagerMaker();

  // Without an application object (the delegate's own tests) the message
  // boxes' list and the notification centre are the wiring's.
  if (!m_applicationGuiObjects) {
    m_boxes = std::make_shared<oxgui::COXMessageBoxHandlerGUI>();
    oxgui::COXMessageBoxHandlerGUI::Install(m_boxes);
    m_notificationCenter = m_parameters.eventHub
                               ? std::make_unique<oxgui::OXNotificationCenter>(m_parameters.eventHub)
                               : std::make_unique<oxgui::OXNotificationCenter>();
  }

  m_dialogs = m_parameters.dialogHandler;
  if (!m_dialogs && endpoint) m_dialogs = oxgui::IpcDialogCommandHandler::GetInstance();

  m_logins = m_parameters.logins ? m_parameters.logins : oxshared::LoginManager::GetInstance();
  m_owner = m_parameters.loginOwner;
  // An owner from the parameters wins, then the application's manager, then an IncomingSessions.
  // If the parameters give just a sessionManager, the application's manager is passed over and the
  // IncomingSessions becomes the owner.
  if (!m_owner && !HasOwnSessionManager()) m_owner = m_applicationSessions;
  // With an owner present, a report observer still gets an IncomingSessions, but that one does not
  // become the owner.
  if (!m_owner || m_parameters.sessionReports) {
    m_sessions = IncomingSessions::Create(endpoint, m_parameters.sessionReports, m_parameters.askTheUser);
    if (!m_owner) m_owner = m_sessions;
  }
  if (endpoint) {
    m_incoming = oxgui::IpcSessionIncomingServerHandler::Create(
        endpoint, m_owner, std::make_shared<oxshared::LoginServerMaker>(m_parameters.login, m_logins), m_logins);
    if (m_parameters.completeSessionStarted) {
      m_completion = SessionStartedCompletion::Create(endpoint, m_incoming, m_parameters.completeSessionStarted);
    }
  }
}

void DeviceWiring::UseApplicationSessionManager(std::shared_ptr<oxsessionmanagement::SessionManager> manager) {
  m_applicationSessions = std::move(manager);
}

bool DeviceWiring::Launch() {
  OX_MAIN_THREAD_ONLY();
  OXAppDelegate::LaunchServices services;
  services.sessionManager = m_parameters.sessionManager;
  if (!services.sessionManager && !HasOwnSessionManager()) services.sessionManager = m_applicationSessions;
  services.panelMaker = m_parameters.panelMaker;
  services.dialogHandler = m_dialogs;
  services.askTheUser = m_parameters.askTheUser;
  return m_delegate->DidFinishLaunching(std::move(services));
}

void DeviceWiring::TakeDownGui() {
  if (m_guiTakenDown || !m_made) return;
  OX_MAIN_THREAD_ONLY();
  m_guiTakenDown = true;
  // A pending prompt is answered first: no login waits for a box that goes.
  m_delegate->WillTerminate();
  // The logins are cancelled while the incoming handler and the session owner are still held here.
  if (m_logins) m_logins->CancelAll();
  m_completion.reset();
  m_incoming.reset();
  if (m_sessions) m_sessions->Clear();
  m_owner.reset();
  m_applicationSessions.reset();
  m_notificationCenter.reset();
  // m_boxes is set only when the wiring made the list itself, so a handler installed by the
  // application object is left in place.
  if (m_boxes) {
    m_boxes->CloseAllMessageBoxes();
    oxgui::COXMessageBoxHandlerGUI::Install(nullptr);
  }
  m_boxes.reset();
  m_dialogs.reset();
  // A handler handed in through the parameters is the caller's, so the process's instance is
  // released only when none was given.
  if (!m_parameters.dialogHandler) oxgui::IpcDialogCommandHandler::ReleaseInstance();
  oxshared::SetMeetingGenerationManagerMaker({});
}

void DeviceWiring::ResetMainThreadCall() {
  if (!m_mainThreadCall) return;
  OX_MAIN_THREAD_ONLY();
  m_mainThreadCall = false;
  oxgui::ResetMainThreadCall();
}

void DeviceWiring::ReleaseUserSettings() {
  m_settingsNotifier.reset();
  // The process-wide pointer is cleared only while this wiring still holds its settings, so a
  // second call cannot remove settings that were installed since.
  if (m_userSettings) UserSettingsInstance.Reset();
  m_userSettings.reset();
}

// Each part has no effect the second time, so the destructor can follow an explicit teardown. The
// main-thread call goes last because it was installed first.
void DeviceWiring::TakeDown() {
  TakeDownGui();
  ReleaseUserSettings();
  ResetMainThreadCall();
}

}  // namespace oxapplication
