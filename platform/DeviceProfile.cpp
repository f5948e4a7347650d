/*
 * Supplies the device profile, building the default from the host name and machine id when it is
 * first asked for. Get, set and reset share one optional profile under a mutex, and callers
 * receive copies, so a later change does not touch a profile they hold.
 */
#include "platform/DeviceProfile.h"

#include <cctype>
#include <fstream>
#include <mutex>
#include <unistd.h>

namespace oxplatform {

namespace {

std::string HostName() {
  char buffer[256] = {};
  // Passing one byte less than the buffer keeps its last zero, so a name cut to fit still ends.
  if (gethostname(buffer, sizeof buffer - 1) == 0 && buffer[0]) return buffer;
  return "localhost";
}

// The machine id as an upper-case UUID text, when the system has one.
std::optional<std::string> MachineVendorIdentifier() {
  for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
    std::ifstream file(path);
    std::string line;
    if (!file || !std::getline(file, line)) continue;
    std::string hex;
    for (char c : line) {
      if (std::isxdigit(static_cast<unsigned char>(c))) hex.push_back(static_cast<char>(std::toupper(c)));
    }
    // A UUID needs 32 hex digits, grouped 8-4-4-4-12; a file with fewer is passed over for the
    // next path.
    if (hex.size() < 32) continue;
    hex.resize(32);
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
           hex.substr(20, 12);
  }
  return "5A0C4D2E-7B19-4F53-9C61-0E8D2B7F4A36";
}

std::mutex g_deviceProfileMutex;
std::optional<DeviceProfile> g_profile;

}  // namespace

DeviceProfile DefaultDeviceProfile() {
  DeviceProfile profile;
  profile.name = HostName();
  profile.vendorIdentifier = MachineVendorIdentifier();
  return profile;
}

DeviceProfile GetDeviceProfile() {
  std::lock_guard lock(g_deviceProfileMutex);
  if (!g_profile) g_profile = DefaultDeviceProfile();
  return *g_profile;
}

void SetDeviceProfile(const DeviceProfile& profile) {
  std::lock_guard lock(g_deviceProfileMutex);
  g_profile = profile;
}

void ResetDeviceProfile() {
  std::lock_guard lock(g_deviceProfileMutex);
  // The next GetDeviceProfile builds the default anew.
  g_profile.reset();
}

}  // namespace oxplatform
