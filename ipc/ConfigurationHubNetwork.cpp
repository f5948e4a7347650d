/*
 * Collects the network side's settings into numbered decision data and passes them, with readiness
 * and session commands, to the configuration handler by direct call. Setting the handler publishes
 * the version data; a change of the login setting, received through a settings signal, publishes
 * the login data and then the readiness. The handler is held weakly under a mutex that is released
 * before the handler is called. A hub without settings still publishes, with zeros and empty texts
 * in place of the settings' values.
 */
#include "ipc/ConfigurationHubNetwork.h"

#include <cwctype>
#include <limits>
#include <utility>

#include "core/runtime/EditionFeatures.h"
#include "core/runtime/HelperFuncs.h"
#include "core/settings/ClientSettings.h"
#include "core/settings/ClientSettingsKeys.h"
#include "core/settings/GlobalSettingsKeys.h"
#include "core/settings/ISettings.h"
#include "ipc/ConfigurationIPCCommandHandler.h"

namespace oxconfiguration {

namespace {

namespace CC = ConfigurationCommand;
namespace CK = oxclientbase::ClientSettingsKeys;

constexpr std::uint32_t kKeySettingsStatus = 1;
// First of three consecutive keys: PublishVersionData adds 0, 1 and 2 to it, so 3, 4 and 5 belong
// to the version numbers.
constexpr std::uint32_t kKeyVersionMajor = 3;
constexpr std::uint32_t kKeyVersionExtra = 6;
constexpr std::uint32_t kKeySupportedFeatures1 = 10;
constexpr std::uint32_t kKeySupportedFeatures2 = 11;
constexpr std::uint32_t kKeyUserLanguage = 19;
constexpr std::uint32_t kKeyEnvironment = 26;
constexpr std::uint32_t kKeyOEMID = 28;

// The status of the client settings: they keep none on this platform (0 from
// their construction on), so key 1 is not published.
std::int32_t SettingsStatus() { return 0; }

}  // namespace

std::shared_ptr<ConfigurationHubNetwork> ConfigurationHubNetwork::Create(std::shared_ptr<oxhelper::ISettings> settings) {
  auto hub = std::make_shared<ConfigurationHubNetwork>(settings);
  if (settings) {
    // The slot holds the hub weakly. The hub owns the connection, so a strong capture would let
    // the hub's own slot keep it alive, and the destructor that disconnects would not run.
    std::weak_ptr<ConfigurationHubNetwork> weak = hub;
    hub->m_loggedInConnection = settings->ConnectBoolChanged(
        CK::Is_Logged_In,
        [weak](const std::wstring& name, bool previous) {
          if (const auto live = weak.lock()) live->HandleLoggedInChanged(name, previous);
        },
        0);
  }
  return hub;
}

ConfigurationHubNetwork::ConfigurationHubNetwork(std::shared_ptr<oxhelper::ISettings> settings)
    : m_settings(std::move(settings)) {}

// Cuts the connection before the members go; left to the member's own destructor, it would be cut
// only after the handler pointer and its mutex were destroyed.
ConfigurationHubNetwork::~ConfigurationHubNetwork() { m_loggedInConnection.disconnect(); }

void ConfigurationHubNetwork::SetDecisionDataValue(const DecisionData& data) {
  SetDecisionDataValueInternal(data, std::nullopt);
}

void ConfigurationHubNetwork::ClearDecisionDataValue(const std::vector<std::uint32_t>& keys) {
  ClearDecisionDataValueInternal(keys, std::nullopt);
}

// Copies a strong reference under the mutex and runs the command without it, so the handler lives
// until the call ends and may call back into the hub. The reply callback runs before this method
// returns; with no handler or no command it is not called at all.
void ConfigurationHubNetwork::SendToConfigurationHandler(const CommandPtr& command, ReplyCallback reply) {
  std::shared_ptr<ConfigurationIPCCommandHandler> handler;
  {
    std::lock_guard lock(m_handlerMutex);
    handler = m_handler.lock();
  }
  if (!handler || !command) return;
  const oxhelper::BCommand answer = handler->HandleDirectCommand(*command);
  if (reply) reply(answer, 0);
}

void ConfigurationHubNetwork::SetConfigurationIPCCommandHandler(
    const std::shared_ptr<ConfigurationIPCCommandHandler>& handler) {
  {
    std::lock_guard lock(m_handlerMutex);
    m_handler = handler;
  }
  // Called after the mutex is released, since SendToConfigurationHandler locks the same
  // non-recursive mutex.
  PublishVersionData();
}

void ConfigurationHubNetwork::RemoveSessionData(std::uint32_t session) {
  const auto command = std::make_shared<oxhelper::BCommand>(CC::Make(CC::RemoveSessionData));
  command->AddParamUInt(CC::kParam4, session);
  SendToConfigurationHandler(command, {});
}

void ConfigurationHubNetwork::HandleLoggedInChanged(const std::wstring& /*name*/, bool previous) {
  if (!m_settings) return;
  // The signal brings the earlier value, so the present one is read back. Login data go out before
  // the readiness, and go out again when the value is true but unchanged; the readiness needs a
  // real change.
  const bool current = m_settings->GetBool(CK::Is_Logged_In);
  if (current) PublishLoginData();
  if (current == previous) return;
  const auto command = std::make_shared<oxhelper::BCommand>(CC::Make(CC::SetReady));
  command->AddParamBool(CC::kParam4, current);
  SendToConfigurationHandler(command, {});
}

// Cuts at the dots and keeps a piece only when it is all digits and fits 32 bits: "15.42.8" gives
// 15, 42, 8, "15.x.8.2" gives 15, 0, 8, and "15" gives 15, 0, 0.
std::vector<std::uint32_t> ConfigurationHubNetwork::VersionNumbers(const std::wstring& version) {
  std::vector<std::uint32_t> numbers(3, 0);
  std::size_t start = 0;
  for (std::size_t index = 0; index < numbers.size() && start <= version.size(); ++index) {
    const std::size_t dot = version.find(L'.', start);
    const std::wstring piece = version.substr(start, dot == std::wstring::npos ? std::wstring::npos : dot - start);
    std::uint64_t value = 0;
    bool numeric = !piece.empty();
    for (const wchar_t c : piece) {
      if (c < L'0' || c > L'9') {
        numeric = false;
        break;
      }
      value = value * 10 + static_cast<std::uint64_t>(c - L'0');
      // Checked after each digit, so the 64-bit value cannot overflow however long the piece is;
      // 4294967296 is one too large and leaves 0.
      if (value > std::numeric_limits<std::uint32_t>::max()) {
        numeric = false;
        break;
      }
    }
    if (numeric) numbers[index] = static_cast<std::uint32_t>(value);
    if (dot == std::wstring::npos) break;
    start = dot + 1;
  }
  return numbers;
}

void ConfigurationHubNetwork::PublishVersionData() {
  DecisionData data;
  const std::wstring version = m_settings ? m_settings->GetString(oxhelper::GlobalSettingsKeys::Version) : std::wstring();
  const std::vector<std::uint32_t> numbers = VersionNumbers(version);
  for (std::uint32_t i = 0; i < numbers.size(); ++i) data[kKeyVersionMajor + i] = DecisionDataValue::Integer(numbers[i]);
  data[kKeyVersionExtra] = DecisionDataValue::Text(std::string());
  data[kKeyEnvironment] = DecisionDataValue::Integer(
      m_settings ? static_cast<std::uint32_t>(m_settings->GetInt(CK::ConfigurationEnvironment)) : 0);
  AddOEMIDValue(data);
  SetDecisionDataValue(data);
}

void ConfigurationHubNetwork::PublishLoginData() {
  DecisionData data;
  if (const std::int32_t status = SettingsStatus(); status != 0) {
    data[kKeySettingsStatus] = DecisionDataValue::Integer(static_cast<std::uint32_t>(status));
  }
  data[kKeySupportedFeatures1] =
      DecisionDataValue::Integer(m_settings ? oxhelper::GetSupportedFeatures(*m_settings) : 0);
  data[kKeySupportedFeatures2] = DecisionDataValue::Integer(oxhelper::GetExtendedFeatures(0));
  data[kKeyUserLanguage] = DecisionDataValue::Text(oxhelper::HelperFuncs::GetPreferredLanguage());
  AddOEMIDValue(data);
  SetDecisionDataValue(data);
}

void ConfigurationHubNetwork::AddOEMIDValue(DecisionData& data) const {
  const std::wstring oemId = m_settings ? oxclientbase::GetOEMIDSetting(m_settings) : std::wstring();
  data[kKeyOEMID] = DecisionDataValue::Text(oxclientbase::IsValidOEMID(oemId) ? oemId : std::wstring());
}

}  // namespace oxconfiguration
