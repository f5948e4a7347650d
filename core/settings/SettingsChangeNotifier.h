#pragma once
// Tells the user interface when one of five user settings changes, with a
// notification of the platform's default notification centre (no sender, no
// user info):
//
//   "ClientIdOfSession"  -> "Seetings_IdDidUpdateNotification"        (calling thread)
//   "SessionPasswordText"-> "Settings_PasswordDidUpdateNotification"  (calling thread)
//   "Is_Logged_In"       -> "Settings_IsLoggedIn"                     (calling thread)
//   "NetworkAvail"       -> "Settings_IsLoggedIn"                     (calling thread)
//   "CGSComplexStatus"   -> "Settings_StatusCodeChangedNotidication"  (main thread, later)
//
// The misspelt names are the ones observers use. One notifier lives at a
// time: GetInstance returns the live one or makes and connects a new one; its
// connections end with it.

#include <boost/signals2/connection.hpp>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/runtime/SettingsValue.h"

namespace oxhelper {
class ISettings;
}

namespace oxshared {

// The hand-over of a call to the user-interface thread, without waiting. The
// GUI backend registers its own; by default calls go to the platform's main
// queue. An empty function restores the default.
using MainThreadInvoker = std::function<void(std::function<void()>)>;
void SetMainThreadInvoker(MainThreadInvoker invoker);
void InvokeOnMainThread(std::function<void()> call);

class SettingsChangeNotifier : public std::enable_shared_from_this<SettingsChangeNotifier> {
 public:
  static constexpr char kIdDidUpdateNotification[] = "Seetings_IdDidUpdateNotification";
  static constexpr char kPasswordDidUpdateNotification[] = "Settings_PasswordDidUpdateNotification";
  static constexpr char kIsLoggedInNotification[] = "Settings_IsLoggedIn";
  static constexpr char kStatusCodeChangedNotification[] = "Settings_StatusCodeChangedNotidication";

  // The live notifier, or a new one connected to UserSettingsInstance.
  static std::shared_ptr<SettingsChangeNotifier> GetInstance();

  // Connects the five settings of UserSettingsInstance (nothing when it is empty).
  void Initialize();
  // Connects the five settings of the given object.
  void Initialize(const std::shared_ptr<oxhelper::ISettings>& settings);

  void PostIdDidUpdate(const std::wstring& key, int value);
  void PostPasswordDidUpdate(const std::wstring& key, const std::wstring& value);
  void PostIsLoggedIn(const std::wstring& key, bool value);
  // Posts on the main thread.
  void PostStatusCodeChanged(const std::wstring& key, const SettingsValue& value);

 private:
  std::mutex m_connectionsMutex;
  std::vector<boost::signals2::scoped_connection> m_connections;
};

}  // namespace oxshared
