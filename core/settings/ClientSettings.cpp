/*
 * Declares the client key table on the generic settings object and answers a few queries on top of
 * it. Construction passes the converters to the base, adds the properties and then connects the
 * time-out hook, which from then on decides what a set of that key stores. The port query prefers
 * the settings storage over this object's own value and ends at a built-in default, while the OEM
 * identifier helpers work on any settings object.
 */
#include "core/settings/ClientSettings.h"

#include <boost/format.hpp>

#include <exception>
#include <optional>
#include <variant>

#include "core/runtime/Logging.h"
#include "core/settings/ClientSettingsConverter.h"
#include "core/settings/GlobalSettingsKeys.h"
#include "core/settings/SettingsStorageFactory.h"
#include "core/settings/StorageInterface.h"

namespace oxclientbase {
namespace {

constexpr int kLogLevelError = 300;
constexpr int kLogLevelDebug = 70;

// Called while the base class is being constructed, so it must not touch the object. The
// additional converters are shared with the caller, not cloned.
ClientSettings::ConverterList BuildConverterList(const ClientSettings::ConverterList& additionalConverters) {
  ClientSettings::ConverterList converters;
  converters.reserve(additionalConverters.size() + 1);
  converters.push_back(std::make_shared<ClientSettingsConverter>());
  converters.insert(converters.end(), additionalConverters.begin(), additionalConverters.end());
  return converters;
}

// The 64-bit parameter takes an int32 setting without narrowing. The casts to uint16_t rely on
// this check: 65536 would otherwise become 0.
bool IsValidPort(std::int64_t port) { return port >= 1 && port <= 65535; }

void LogPortOutOfRange(std::int32_t value, std::uint16_t used) {
  if (oxhelper::GetLogLevel() > kLogLevelError) return;
  oxhelper::LogFormatted(
      boost::wformat(L"ClientSettings::GetIPCPortService: IPC_Port_Service %1% out of range, using %2%") % value % used,
      kLogLevelError);
}

}  // namespace

ClientSettings::ClientSettings(const oxhelper::PropertyFlags& kind, const ConverterList& additionalConverters,
                               int reserved)
    : oxhelper::Settings(kind, BuildConverterList(additionalConverters), reserved) {
  for (const ClientSettingDefinition& definition : GetClientSettingDefinitions()) {
    AddProperty(definition.name, definition.defaultValue, definition.flagWord, definition.typeCode);
  }
  // The key is declared above; the hook needs no state of this object, so it
  // stays safe however long the property handler lives.
  ConnectModifySetFun(ClientSettingsKeys::MsgBoxDefaultTimeout, &ClientSettings::ModifySetFun_MsgBoxDefaultTimeout);
}

ClientSettings::~ClientSettings() = default;

bool ClientSettings::ModifySetFun_MsgBoxDefaultTimeout(const std::wstring& name, const SettingsValue& value,
                                                       const oxhelper::ISettings::CommitCallback& commit) {
  try {
    // Throws when the variant holds another alternative. The handler below turns that, and a
    // standard exception from commit, into a log line.
    const std::int32_t proposed = std::get<std::int32_t>(value);
    // 5 is stored as 10, 1000 as 300, and 60 stays 60.
    std::int32_t clamped = proposed;
    if (clamped < kMinMsgBoxDefaultTimeout) clamped = kMinMsgBoxDefaultTimeout;
    if (clamped > kMaxMsgBoxDefaultTimeout) clamped = kMaxMsgBoxDefaultTimeout;
    if (commit) commit(name, SettingsValue(clamped));
  } catch (const std::exception& e) {
    if (oxhelper::GetLogLevel() <= kLogLevelError) {
      oxhelper::LogException(L"ClientSettings::ModifySetFun_MsgBoxDefaultTimeout", e);
    }
  }
  return false;
}

std::uint16_t ClientSettings::GetIPCPortService(int) const {
  return GetIPCPortService(oxhelper::CreateSettingsStorage(1, 1, std::wstring()));
}

std::uint16_t ClientSettings::GetIPCPortService(const std::shared_ptr<oxhelper::StorageInterface>& storage) const {
  const std::wstring key = oxhelper::GlobalSettingsKeys::IPC_Port_Service;
  // This object's value, or the built-in port when that is out of range too.
  const auto settingsPort = [this, &key]() -> std::uint16_t {
    const std::int32_t value = GetInt(key);
    if (IsValidPort(value)) return static_cast<std::uint16_t>(value);
    LogPortOutOfRange(value, kDefaultIPCPortService);
    return kDefaultIPCPortService;
  };

  std::optional<std::int32_t> stored;
  // A null storage leaves the optional empty and is treated like a missing key.
  if (storage) stored = storage->GetInt(key);
  if (!stored) return settingsPort();
  if (!IsValidPort(*stored)) {
    // Fetched before logging, because the log line names the port really used. If the stored value
    // is 0 and this object holds 70000, two lines appear, first for 70000 and then for 0, both
    // naming 5939.
    const std::uint16_t port = settingsPort();
    LogPortOutOfRange(*stored, port);
    return port;
  }
  return static_cast<std::uint16_t>(*stored);
}

bool ClientSettings::GetSharedMemoryIPC(int) const { return false; }

bool ClientSettings::GetSharedMemoryIPCFallback(int) const { return false; }

std::wstring GetOEMIDSetting(const std::shared_ptr<oxhelper::ISettings>& settings) {
  // The empty result has length 0, so HasValidOEMID is false for a null pointer.
  if (!settings) return std::wstring();
  return settings->GetString(ClientSettingsKeys::OEMID);
}

bool IsValidOEMID(const std::wstring& oemId) {
  // The test passes at levels up to and including 70, the level of the message itself.
  if (oxhelper::GetLogLevel() < kLogLevelDebug + 1) {
    oxhelper::LogFormatted(boost::wformat(L"IsValidOEMID: oemid:\"%1%\" length:\"%2%\"") % oemId % oemId.size(),
                           kLogLevelDebug);
  }
  return oemId.size() == 36 || oemId.size() == 6;
}

bool HasValidOEMID(const std::shared_ptr<oxhelper::ISettings>& settings) {
  return IsValidOEMID(GetOEMIDSetting(settings));
}

}  // namespace oxclientbase
