#pragma once
// Hardware and system facts for the start statistics, and who owns the
// process (for the logger). Each fact is none when the system does not answer.
#include <chrono>
#include <optional>
#include <string>

namespace oxhelper {

class OXHardwareInfo {
 public:
  // "hw.model".
  static std::optional<std::string> model();
  // The kernel's boot time in whole seconds since 1970.
  static std::optional<std::chrono::system_clock::time_point> bootDate();
  // "kern.osversion": the system build.
  static std::optional<std::string> osRevision();
  // The kernel release ("kern.osrelease").
  static std::optional<std::string> kernelVersion();
  // "machdep.cpu.brand_string".
  static std::optional<std::string> processorTypeName();
};

// The process owner, each answer worked out once and kept.
class ProcessInfoUser {
 public:
  static int processOwnerID();
  static bool isProcessOwnerRootUser();
  // There is no console user apart from root here.
  static bool isProcessOwnerConsoleUser();
  // The owner's name begins with "_xcs".
  static bool isProcessOwnerXcodeServerUser();
  // The owner's account is listed in the group "admin".
  static bool isProcessOwnerInAdminGroup();
};

// Whether the account is listed among the group's members; false when the
// account name is empty or the group or its member list is missing.
bool IsAccountInGroup(const std::string& account, const std::string& group);
// Whether the user name marks a build-server account.
bool IsXcodeServerUserName(const std::string& name);

}  // namespace oxhelper
