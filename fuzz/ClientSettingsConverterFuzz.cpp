// Policy values converted into client settings. Byte 0 picks the policy name
// from the parsed and mapped names the client converter knows (bit 7 the
// enforce flag), byte 1 the value's kind (even: the rest as UTF-8 text, the
// JSON documents' form; odd: the first four bytes as an int), the rest the
// value. Nothing may throw, crash or read out of bounds, and every entry must
// carry the flag that came in and a value of a settings kind.
#include "core/runtime/SettingsValue.h"
#include "core/settings/ClientSettingsConverter.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/PolicyFuzzSupport.h"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace oxfuzz::client_settings_converter_fuzz {

namespace {

const wchar_t* const kNames[] = {
    L"PasswordStrength", L"WindowsLogon",           L"BlackWhitelist",         L"CheckForNewVersion",
    L"AutoInstallNewVersions", L"WakeOnLan",        L"IncomingLanConnections", L"AccessControlIncoming",
    L"UseUDP",           L"StartWithSystem",        L"CloseToTray"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = oxfuzz::QuietLogging(1000);
  (void)quiet;
  const std::optional<oxfuzz::PolicyValue> policy = oxfuzz::ReadPolicyValue(data, size, kNames);
  if (!policy) return 0;
  const bool enforce = policy->enforce;
  static oxclientbase::ClientSettingsConverter converter;
  const auto entries = converter.Convert(policy->name, policy->value, enforce);
  Check(entries.size() <= 13);
  for (const auto& entry : entries) {
    Check(entry.enforce == enforce);
    Check(!entry.propertyName.empty());
    Check(oxhelper::IsDefined(entry.value));
  }
  return 0;
}

}  // namespace oxfuzz::client_settings_converter_fuzz
