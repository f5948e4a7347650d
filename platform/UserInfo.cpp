#include "platform/UserInfo.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace oxplatform {

namespace {
std::atomic<int32_t> g_userId{kDefaultUserId};
std::mutex g_userInfoMutex;
std::string g_userName;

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

void SetUserIdForTesting(int32_t userId) { g_userId.store(userId); }

void SetUserNameForTesting(const std::string& name) {
  std::lock_guard lock(g_userInfoMutex);
  g_userName = name;
}

}  // namespace oxplatform
