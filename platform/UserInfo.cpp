/*
 * Answers who the application's user is and who belongs to a group, looking first at values set
 * through the ForTesting functions and then at the system's account databases. The user id is a
 * plain atomic, while the name and the groups share one mutex. The getters hold that mutex just
 * long enough to check for an override, so the system lookup runs unlocked and nothing it finds is
 * stored.
 */
#include "platform/UserInfo.h"

#include <atomic>
#include <cstdlib>
#include <grp.h>
#include <map>
#include <mutex>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace oxplatform {

namespace {
std::atomic<int32_t> g_userId{kDefaultUserId};
std::mutex g_userInfoMutex;
std::string g_userName;
// An entry holding nullopt makes the group answer none; a group without an entry is looked up in
// the system.
std::map<std::string, std::optional<std::vector<std::string>>> g_groups;

std::optional<std::vector<std::string>> SystemGroupMembers(const std::string& name) {
  long size = sysconf(_SC_GETGR_R_SIZE_MAX);
  // sysconf gives -1 when it has no fixed limit, hence the fallback size.
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  group entry{};
  group* result = nullptr;
  if (getgrnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &result) != 0 || !result || !result->gr_mem) {
    return std::nullopt;
  }
  std::vector<std::string> members;
  // gr_mem ends with a null pointer; the names are copied because they point into the local
  // buffer.
  for (char** member = result->gr_mem; *member; ++member) members.emplace_back(*member);
  return members;
}

std::string SystemUserName() {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry{};
  passwd* result = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result && result->pw_name &&
      *result->pw_name) {
    return result->pw_name;
  }
  if (const char* user = std::getenv("USER"); user && *user) return user;
  return "mobile";
}
}  // namespace

int32_t GetUserId() { return g_userId.load(); }

std::string GetUserName() {
  {
    std::lock_guard lock(g_userInfoMutex);
    if (!g_userName.empty()) return g_userName;
  }
  return SystemUserName();
}

std::optional<std::vector<std::string>> GetGroupMembers(const std::string& group) {
  {
    std::lock_guard lock(g_userInfoMutex);
    if (const auto it = g_groups.find(group); it != g_groups.end()) return it->second;
  }
  return SystemGroupMembers(group);
}

void SetGroupMembersForTesting(const std::string& group, std::optional<std::vector<std::string>> members) {
  std::lock_guard lock(g_userInfoMutex);
  g_groups[group] = std::move(members);
}

void ClearGroupsForTesting() {
  std::lock_guard lock(g_userInfoMutex);
  g_groups.clear();
}

void SetUserIdForTesting(int32_t userId) { g_userId.store(userId); }

void SetUserNameForTesting(const std::string& name) {
  std::lock_guard lock(g_userInfoMutex);
  g_userName = name;
}

}  // namespace oxplatform
