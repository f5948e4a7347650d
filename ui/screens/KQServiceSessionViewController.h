#pragma once
// The screen of an instant-support link: the main screen with the session
// code in the badge ("Session code", "s12-345-678") instead of the device ID
// while logged in with a network ("-" otherwise; 18-point fonts on a phone),
// and a button that leaves it: the button asks the screen's owner (the
// application delegate, through its slot) to close it. While no partner has
// joined (no running incoming session), going to the background schedules a
// reminder notification "IDS_SERVICE_CASE_WAITING_FOR_PARTNER" each time;
// the screen cancels its own reminders when it goes, nobody else's.
//
// Made from the nib "KQServiceSession" ("KQServiceSession_iPad" on a
// tablet); RegisterServiceSessionNibs registers both. Options open the scene
// "KQMainSettingsStoryboardID" of the storyboard "KQSettings". Main thread.

#include <memory>
#include <string>

#include "app/sessions/ISessionManager.h"
#include "core/runtime/GenericSessionIdentifier.h"
#include "platform/NotificationCenter.h"
#include "ui/screens/KQMainViewController.h"

namespace oxgui {

class KQServiceSessionViewController : public KQMainViewController {
 public:
  // The settings read: the GUI's user settings unless given.
  explicit KQServiceSessionViewController(std::string nibName,
                                          std::shared_ptr<oxhelper::ISettings> settings = nullptr);
  ~KQServiceSessionViewController() override;

  const std::shared_ptr<oxsessionmanagement::ISessionManager>& sessionManager() const { return m_sessionManager; }
  void setSessionManager(std::shared_ptr<oxsessionmanagement::ISessionManager> manager) {
    m_sessionManager = std::move(manager);
  }
  oxhelper::SupportSessionIdentifier identifier() const { return m_identifier; }
  void setIdentifier(const oxhelper::SupportSessionIdentifier& identifier) { m_identifier = identifier; }

  void viewDidLoad() override;
  void updateIDLabelInternal() override;
  void ButtonBelowLabelPressed() override;
  void OpenOptions() override;
  void triggerWaitingInBackgroundNotification();

  // The identifier of this screen's reminders.
  const std::string& waitingNotificationIdentifier() const { return m_notificationIdentifier; }

  // The badge text: "-" unless logged in with a network, else the code's text.
  static std::wstring CodeTextFor(const oxhelper::ISettings* settings,
                                  const oxhelper::GenericSessionIdentifier& identifier);

 private:
  std::shared_ptr<oxsessionmanagement::ISessionManager> m_sessionManager;
  oxhelper::SupportSessionIdentifier m_identifier;
  const std::string m_notificationIdentifier;
  oxplatform::ObservationGroup m_backgroundObservation;
};

// Registers the nibs "KQServiceSession" and "KQServiceSession_iPad".
void RegisterServiceSessionNibs();

}  // namespace oxgui
