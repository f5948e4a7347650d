#pragma once
// Tells a waiting partner that this device is back online after a remote
// reboot or update. Before such a restart the restore-session settings are
// written elsewhere ("Restore_Session_*"); once the device is logged in
// again, or when the GUI side reports its main window, the dispatcher sends
// the online notification (class 3, type 31) to the partner through the
// master, has the session's instant-support code registered again, and
// clears the request. A request that did not ask to notify is dropped one
// hour after its token time.
//
// The main window's report sets the wait-for-login flag for good: from then
// on a send waits for "Is_Logged_In". One send runs at a time: a send asked
// for while another runs (the login and the main window at once) makes the
// running one look again when it is done, so that the partner hears once.
// Nothing is called under the dispatcher's lock.

#include <boost/date_time/posix_time/ptime.hpp>
#include <boost/signals2/connection.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "core/commands/BCommand.h"

namespace oxhelper {
class ISettings;
class IUtcClock;
}  // namespace oxhelper

namespace oxnetwork {

// What the dispatcher reaches; empty members take the process's own.
struct OnlineNotificationCollaborators {
  // The machine settings of the restore-session request (none while the
  // network side does not run).
  std::function<std::shared_ptr<oxhelper::ISettings>()> settings;
  // Sends a command to the master over the keep-alive channel as the device ID.
  std::function<void(oxhelper::BCommand& command, std::uint32_t sender)> sendToMaster;
  // Registers the code at the instant-support handler again; false when
  // there is no handler.
  std::function<bool(std::int32_t code)> registerInstantSupport;
  // The calendar time (the token's age).
  std::shared_ptr<oxhelper::IUtcClock> clock;
};

class COnlineNotificationDispatcher {
 public:
  // The online notification.
  static constexpr std::uint8_t kNotificationType = 31;
  static constexpr std::uint8_t kNotificationClass = 3;
  static constexpr std::int32_t kNotificationKind = 15;
  // A token without a notification lives this long.
  static constexpr long kTokenLifetimeSeconds = 3600;

  // The process's dispatcher, made on first use (never destroyed).
  static COnlineNotificationDispatcher& GetInstance();

  explicit COnlineNotificationDispatcher(OnlineNotificationCollaborators collaborators = {});
  COnlineNotificationDispatcher(const COnlineNotificationDispatcher&) = delete;
  COnlineNotificationDispatcher& operator=(const COnlineNotificationDispatcher&) = delete;
  ~COnlineNotificationDispatcher();

  // Connects the login handler to the change of "Is_Logged_In" (replacing an
  // earlier connection).
  void SetFun_IsLoggedIn();
  // True when the online notification was sent. `wait`: from now on every
  // send waits for the login.
  bool Send(bool wait);
  // The login handler (any change of "Is_Logged_In").
  void LoginChanged();

  // The token time's text ("YYYYMMDDTHHMMSS", UTC); the earliest time there is
  // for a text that does not parse (logged).
  static boost::posix_time::ptime ParseTokenTime(const std::wstring& text);

 private:
  bool SendOnce(oxhelper::ISettings& settings);
  bool TokenValid(oxhelper::ISettings& settings) const;

  const OnlineNotificationCollaborators m_collaborators;
  std::atomic<bool> m_waitForLogin{false};
  std::mutex m_mutex;
  bool m_sending = false;    // under m_mutex
  bool m_sendAgain = false;  // under m_mutex
  boost::signals2::scoped_connection m_login;
};

}  // namespace oxnetwork
