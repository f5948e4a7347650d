/*
 * Keeps the own ID in two places: one atomic number for the whole process and a mutex-guarded map
 * by server name. The setter writes the map on every call and the number only in some cases, while
 * a getter reads just one of the two, chosen by the server name and the custom-server setting at
 * that moment.
 */
#include "core/settings/OwnWendrakeID.h"

#include "core/settings/GlobalSettingsKeys.h"
#include "core/settings/ISettings.h"

#include <atomic>
#include <map>
#include <mutex>

namespace oxhelper {
namespace {

std::atomic<std::uint32_t> g_ownWendrakeID{0};

std::mutex& OwnWendrakeIDServerMutex() {
  static std::mutex mutex;
  return mutex;
}

std::map<std::wstring, std::uint32_t>& OwnWendrakeIDByServer() {
  static std::map<std::wstring, std::uint32_t> ids;
  return ids;
}

}  // namespace

std::uint32_t GetOwnWendrakeID() { return g_ownWendrakeID.load(); }

std::uint32_t GetOwnWendrakeID(const ISettings& settings, const std::wstring& serverName) {
  if (serverName.empty() || !settings.GetBool(GlobalSettingsKeys::Uses_CustomServer)) return g_ownWendrakeID.load();
  std::lock_guard lock(OwnWendrakeIDServerMutex());
  const auto it = OwnWendrakeIDByServer().find(serverName);
  // Looking up with find means that asking about an unknown server adds no entry.
  return it == OwnWendrakeIDByServer().end() ? 0 : it->second;
}

void SetOwnWendrakeID(const ISettings& settings, std::uint32_t id, const std::wstring& serverName) {
  if (serverName.empty() || !settings.GetBool(GlobalSettingsKeys::Uses_CustomServer) ||
      serverName == settings.GetString(GlobalSettingsKeys::Gatewayname)) {
    g_ownWendrakeID.store(id);
  }
  // The settings are read before this lock, so the mutex is not held during calls into them.
  std::lock_guard lock(OwnWendrakeIDServerMutex());
  OwnWendrakeIDByServer()[serverName] = id;
}

void ResetOwnWendrakeIDForTesting() {
  g_ownWendrakeID.store(0);
  std::lock_guard lock(OwnWendrakeIDServerMutex());
  OwnWendrakeIDByServer().clear();
}

}  // namespace oxhelper
