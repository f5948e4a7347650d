/*
 * Works out the application's directories from one root and creates each when it is asked for. The
 * named getters go through Directory, which asks CurrentRoot for the override set by SetRoot or,
 * without one, for the environment's choice. Nothing is cached, so a new override or a changed
 * variable takes effect at the next call, while paths handed out earlier stay as they were.
 */
#include "platform/AppHome.h"

#include <cstdlib>
#include <mutex>
#include <pwd.h>
#include <system_error>
#include <unistd.h>

namespace oxplatform {

namespace {

// Guards g_override, whose empty value means that no override is set.
std::mutex g_appHomeMutex;
std::filesystem::path g_override;

std::filesystem::path HomeDirectory() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  // Covers processes started without HOME, by asking the user database for the home of the real
  // user id.
  if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir) return entry->pw_dir;
  return "/tmp";
}

std::filesystem::path EnvironmentRoot() {
  if (const char* root = std::getenv("OX_HOME"); root && *root) return root;
  if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data) {
    return std::filesystem::path(data) / "oxbrindle";
  }
  return HomeDirectory() / ".local" / "share" / "oxbrindle";
}

std::filesystem::path CurrentRoot() {
  std::lock_guard lock(g_appHomeMutex);
  return g_override.empty() ? EnvironmentRoot() : g_override;
}

}  // namespace

std::filesystem::path AppHome::Directory(const std::filesystem::path& relative) {
  // Joining an empty relative path would add a trailing separator to the root, so the root is used
  // as it is.
  const std::filesystem::path path = relative.empty() ? CurrentRoot() : CurrentRoot() / relative;
  std::error_code ignored;
  // The error code form does not throw for file system errors; the path is returned even if the
  // directory could not be made, and the caller finds out on using it.
  std::filesystem::create_directories(path, ignored);
  return path;
}

std::filesystem::path AppHome::Root() { return Directory({}); }
std::filesystem::path AppHome::Documents() { return Directory("Documents"); }
std::filesystem::path AppHome::Library() { return Directory("Library"); }
std::filesystem::path AppHome::Preferences() { return Directory(std::filesystem::path("Library") / "Preferences"); }
std::filesystem::path AppHome::Logs() { return Directory(std::filesystem::path("Library") / "Logs"); }
std::filesystem::path AppHome::Caches() { return Directory(std::filesystem::path("Library") / "Caches"); }
std::filesystem::path AppHome::Tmp() { return Directory("tmp"); }

std::filesystem::path AppHome::SetRoot(const std::filesystem::path& root) {
  std::lock_guard lock(g_appHomeMutex);
  std::filesystem::path previous = g_override;
  g_override = root;
  return previous;
}

}  // namespace oxplatform
