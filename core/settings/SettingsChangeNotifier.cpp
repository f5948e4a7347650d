/*
 * Turns change signals of the user settings into named notifications that carry no value, so an
 * observer has to read the new one itself. Initialize connects a small lambda for each watched
 * key, and each lambda calls the matching Post method if the notifier still lives. The global
 * reference is weak, so whoever holds the pointer from GetInstance decides how long notifications
 * keep coming.
 */
#include "core/settings/SettingsChangeNotifier.h"

#include <mutex>

#include "core/settings/ClientSettings.h"
#include "core/settings/ClientSettingsKeys.h"
#include "core/settings/UserSettingsInstance.h"
#include "core/settings/UserSettingsKeys.h"
#include "platform/MainQueue.h"
#include "platform/NotificationCenter.h"

namespace oxshared {
namespace {

std::mutex g_invokerMutex;
MainThreadInvoker g_invoker;

std::mutex g_instanceMutex;
std::weak_ptr<SettingsChangeNotifier> g_instance;

void Post(const char* name) { oxplatform::NotificationCenter::DefaultCenter().PostNotification(name); }

}  // namespace

void SetMainThreadInvoker(MainThreadInvoker invoker) {
  std::lock_guard<std::mutex> lock(g_invokerMutex);
  g_invoker = std::move(invoker);
}

void InvokeOnMainThread(std::function<void()> call) {
  MainThreadInvoker invoker;
  {
    // The invoker is copied under the lock and called after its release, so one that runs the call
    // at once may itself use SetMainThreadInvoker without a deadlock.
    std::lock_guard<std::mutex> lock(g_invokerMutex);
    invoker = g_invoker;
  }
  if (invoker)
    invoker(std::move(call));
  else
    oxplatform::PostToMainQueue(std::move(call));
}

std::shared_ptr<SettingsChangeNotifier> SettingsChangeNotifier::GetInstance() {
  // Held through construction and connecting, so two threads cannot each make a notifier. Nothing
  // called from Initialize may come back to GetInstance on this thread.
  std::lock_guard<std::mutex> lock(g_instanceMutex);
  if (std::shared_ptr<SettingsChangeNotifier> live = g_instance.lock()) return live;
  auto notifier = std::make_shared<SettingsChangeNotifier>();
  // Connecting cannot move into the constructor: weak_from_this is empty until a shared_ptr owns
  // the object, and every receiver would then do nothing.
  notifier->Initialize();
  g_instance = notifier;
  return notifier;
}

void SettingsChangeNotifier::Initialize() {
  if (const std::shared_ptr<oxclientbase::ClientSettings> settings = UserSettingsInstance.Get()) Initialize(settings);
}

// Calls add up: a second call with the same object connects again, and each change is then posted
// twice.
void SettingsChangeNotifier::Initialize(const std::shared_ptr<oxhelper::ISettings>& settings) {
  if (!settings) return;
  // Each receiver holds the notifier weakly: once it is gone they do nothing,
  // and its connections end with it.
  const std::weak_ptr<SettingsChangeNotifier> self = weak_from_this();
  std::vector<boost::signals2::connection> made;
  made.push_back(settings->ConnectIntChanged(
      oxclientbase::ClientSettingsKeys::ClientIdOfSession,
      [self](const std::wstring& key, int value) {
        if (auto n = self.lock()) n->PostIdDidUpdate(key, value);
      },
      0));
  made.push_back(settings->ConnectStringChanged(
      UserSettingsKeys::SessionPasswordText,
      [self](const std::wstring& key, std::wstring value) {
        if (auto n = self.lock()) n->PostPasswordDidUpdate(key, value);
      },
      0));
  // Both keys share one receiver, and PostIsLoggedIn ignores name and value, so observers cannot
  // tell from the notification which of the two changed.
  for (const wchar_t* key : {oxclientbase::ClientSettingsKeys::Is_Logged_In, oxclientbase::ClientSettingsKeys::NetworkAvail}) {
    made.push_back(settings->ConnectBoolChanged(
        key,
        [self](const std::wstring& name, bool value) {
          if (auto n = self.lock()) n->PostIsLoggedIn(name, value);
        },
        0));
  }
  made.push_back(settings->ConnectValueChanged(
      UserSettingsKeys::CGSComplexStatus,
      [self](const std::wstring& key, const SettingsValue& value) {
        if (auto n = self.lock()) n->PostStatusCodeChanged(key, value);
      },
      0));
  // Only the hand-over is locked, not the connecting above. Storing each connection as a scoped
  // one is what ends it with the notifier.
  std::lock_guard<std::mutex> lock(m_connectionsMutex);
  for (auto& connection : made) m_connections.emplace_back(std::move(connection));
}

void SettingsChangeNotifier::PostIdDidUpdate(const std::wstring&, int) { Post(kIdDidUpdateNotification); }

void SettingsChangeNotifier::PostPasswordDidUpdate(const std::wstring&, const std::wstring&) {
  Post(kPasswordDidUpdateNotification);
}

void SettingsChangeNotifier::PostIsLoggedIn(const std::wstring&, bool) { Post(kIsLoggedInNotification); }

void SettingsChangeNotifier::PostStatusCodeChanged(const std::wstring&, const SettingsValue&) {
  // The lambda captures nothing, so it can still run after the notifier and the value are gone.
  InvokeOnMainThread([] { Post(kStatusCodeChangedNotification); });
}

}  // namespace oxshared
