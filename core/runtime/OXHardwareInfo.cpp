/*
 * Answers questions about the machine and the process owner through the platform layer. The text
 * facts share one helper that copies a named sysctl value, and the boot time is read into a fixed
 * structure; both are queried again on each call. The root, build-server and admin answers are
 * kept in function-local statics instead, so the first answer holds for the life of the process.
 */
#include "core/runtime/OXHardwareInfo.h"

#include <sys/time.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "core/runtime/DeviceHelpers.h"
#include "platform/Sysctl.h"
#include "platform/UserInfo.h"

namespace oxhelper {
namespace {

// A text value: the bytes up to the first NUL.
std::optional<std::string> SysctlText(const char* name) {
  size_t size = 0;
  std::unique_ptr<uint8_t[]> value = SysctlByNameCopy(name, &size);
  if (!value) return std::nullopt;
  const char* text = reinterpret_cast<const char*>(value.get());
  // The length is bounded by size, so a value without a NUL is not read past its end.
  return std::string(text, strnlen(text, size));
}

}  // namespace

std::optional<std::string> OXHardwareInfo::model() { return SysctlText("hw.model"); }

std::optional<std::chrono::system_clock::time_point> OXHardwareInfo::bootDate() {
  timeval boot{};
  size_t size = sizeof(boot);
  // The call also reports the size through the pointer; a reply of another length does not fill a
  // timeval and counts as no answer.
  if (oxplatform::SysctlByName("kern.boottime", &boot, &size) != 0 || size != sizeof(boot)) return std::nullopt;
  return std::chrono::system_clock::time_point(std::chrono::seconds(boot.tv_sec));
}

std::optional<std::string> OXHardwareInfo::osRevision() { return SysctlText("kern.osversion"); }

std::optional<std::string> OXHardwareInfo::kernelVersion() { return SysctlText("kern.osrelease"); }

std::optional<std::string> OXHardwareInfo::processorTypeName() { return SysctlText("machdep.cpu.brand_string"); }

bool IsAccountInGroup(const std::string& account, const std::string& group) {
  if (account.empty()) return false;
  const std::optional<std::vector<std::string>> members = oxplatform::GetGroupMembers(group);
  return members && std::find(members->begin(), members->end(), account) != members->end();
}

// Searching backwards from position 0 tests the start alone: "_xcsbuildd" matches, "my_xcs" does
// not.
bool IsXcodeServerUserName(const std::string& name) { return name.rfind("_xcs", 0) == 0; }

int ProcessInfoUser::processOwnerID() { return GetProcessOwnerUid(); }

bool ProcessInfoUser::isProcessOwnerRootUser() {
  static const bool root = GetProcessOwnerUid() == 0;
  return root;
}

bool ProcessInfoUser::isProcessOwnerConsoleUser() { return isProcessOwnerRootUser(); }

bool ProcessInfoUser::isProcessOwnerXcodeServerUser() {
  static const bool xcs = IsXcodeServerUserName(oxplatform::GetUserName());
  return xcs;
}

bool ProcessInfoUser::isProcessOwnerInAdminGroup() {
  static const bool admin = IsAccountInGroup(oxplatform::GetUserName(), "admin");
  return admin;
}

}  // namespace oxhelper
