/*
 * Thin wrappers over errno, the resolver error, pthreads, syslog and the device profile.
 */
#include "core/runtime/PlatformHelpers.h"

#include "core/runtime/StringConversion.h"
#include "platform/DeviceProfile.h"

#include <netdb.h>
#include <syslog.h>

#include <cerrno>

namespace oxhelper {

// Call it straight after the failure, since later library calls may overwrite errno.
int GetLastErrorNumber() { return errno; }

int GetLastResolverError() { return h_errno; }

pthread_t GetCurrentThreadHandle() { return pthread_self(); }

void SystemLog(const std::wstring& text) {
  const std::string utf8 = WStringToString(text);
  // The fixed format keeps a "%" in the text from being read as a conversion.
  syslog(LOG_CRIT, "%s", utf8.c_str());
}

std::wstring GetVendorIdentifier() {
  const auto identifier = oxplatform::GetDeviceProfile().vendorIdentifier;
  return identifier ? StringToWString(*identifier) : std::wstring();
}

}  // namespace oxhelper
