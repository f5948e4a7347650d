/*
 * Turns decision data, feature registrations and registration replies into configuration commands
 * and back. Outgoing commands are built here and passed to SendToConfigurationHandler, which a
 * subclass supplies; incoming ones enter through HandleIPCResponse and end in the signal of their
 * feature. The signal map and the id map share one mutex and gain and lose a feature together, so
 * an id exists just as long as its signal. Each FeatureRegistration ties an adapter's slot to that
 * pair, and its destructor leads back into ReleaseFeature.
 */
#include "ipc/ConfigurationHub.h"

#include <boost/format.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <utility>

#include "core/runtime/Logging.h"
#include "core/runtime/StringConversion.h"
#include "core/runtime/Uuid.h"

namespace oxconfiguration {

namespace {

namespace CC = ConfigurationCommand;

// A message passes when its level is at or above the configured one: with a log level of 100,
// messages of 70 are dropped and those of 300 are written. Callers ask first, so that no text is
// formatted for nothing.
bool HubLogs(int level) { return oxhelper::GetLogLevel() <= level; }

}  // namespace

DecisionDataValue DecisionDataValue::Integer(std::uint32_t value) {
  DecisionDataValue made;
  made.type = kInteger;
  made.integer = value;
  return made;
}

DecisionDataValue DecisionDataValue::Text(std::string utf8) {
  DecisionDataValue made;
  made.type = kText;
  made.text = std::move(utf8);
  return made;
}

DecisionDataValue DecisionDataValue::Text(const std::wstring& text) {
  return Text(oxhelper::WString2Utf8(text, true));
}

FeatureRegistration::FeatureRegistration(boost::signals2::connection connection, std::function<void()> release)
    : m_connection(std::move(connection)), m_release(std::move(release)) {}

FeatureRegistration::~FeatureRegistration() {
  // The slot must be gone before the release runs, because ReleaseFeature counts the remaining
  // slots and would otherwise still find this one and keep the feature registered.
  if (m_connection.connected()) m_connection.disconnect();
  if (m_release) m_release();
}

ConfigurationHub::~ConfigurationHub() = default;

void ConfigurationHub::SetDecisionDataValueInternal(const DecisionData& data, std::optional<std::uint32_t> session) {
  const auto command = std::make_shared<oxhelper::BCommand>(CC::Make(CC::SetDecisionData));
  std::vector<oxhelper::ByteArrayTuple> entries;
  // The log shows 0 when no session is given; the command itself then carries no session parameter
  // at all.
  const std::uint32_t sessionForLog = session.value_or(0);
  // Each pair becomes a serialised command of its own inside the list. For example, key 5 with
  // Integer(7) gives an entry with key 5, value type 1 and value 7.
  for (const auto& [key, value] : data) {
    oxhelper::BCommand entry(CC::kEntryType);
    entry.AddParamUInt(CC::kEntryKey, key);
    entry.AddParamUInt(CC::kEntryValueType, value.type);
    if (value.type == DecisionDataValue::kText) {
      entry.AddParamStringA(CC::kEntryValue, value.text);
      if (HubLogs(70)) {
        oxhelper::LogFormatted(boost::wformat(L"ConfigurationHub::SetDecisionDataValueInternal(%1%): Setting %2% to \"%3%\"") %
                                   sessionForLog % key % oxhelper::Utf82WString(value.text, true),
                               70);
      }
    } else if (value.type == DecisionDataValue::kInteger) {
      entry.AddParamUInt(CC::kEntryValue, value.integer);
      if (HubLogs(70)) {
        oxhelper::LogFormatted(boost::wformat(L"ConfigurationHub::SetDecisionDataValueInternal(%1%): Setting %2% to %3%") %
                                   sessionForLog % key % value.integer,
                               70);
      }
    } else if (HubLogs(300)) {
      oxhelper::LogFormatted(
          boost::wformat(L"ConfigurationHub::SetDecisionDataValueInternal(%1%): Cannot set %2% because type %3% is not supported") %
              sessionForLog % key % value.type,
          300);
    }
    // An entry of an unsupported type is still sent, with its key and type but without a value.
    entries.push_back(entry.Serialize());
  }
  command->AddParamVectorOfByteArray(CC::kParam4, entries);
  if (session) command->AddParamUInt(CC::kParam5, *session);
  SendToConfigurationHandler(command, {});
}

void ConfigurationHub::ClearDecisionDataValueInternal(const std::vector<std::uint32_t>& keys,
                                                      std::optional<std::uint32_t> session) {
  const auto command = std::make_shared<oxhelper::BCommand>(CC::Make(CC::ClearDecisionData));
  CC::AddNumberList(*command, CC::kParam4, keys);
  if (session) command->AddParamUInt(CC::kParam5, *session);
  SendToConfigurationHandler(command, {});
}

void ConfigurationHub::RegisterFeature(FeatureID feature, const RegistrationCallback& registered, DataSlot slot) {
  std::optional<boost::uuids::uuid> newId;
  boost::signals2::connection connection;
  {
    std::lock_guard lock(m_mutex);
    std::shared_ptr<DataSignal>& signal = m_signals[feature];
    // A null pointer means that operator[] has just created the entry, so this is the feature's
    // first adapter. A second adapter finds the signal, only connects to it, and newId stays
    // empty.
    if (!signal) {
      signal = std::make_shared<DataSignal>();
      newId = oxhelper::GenerateUuid();
      m_registrationIds[feature] = *newId;
    }
    connection = signal->connect(std::move(slot));
  }
  // Throws std::bad_weak_ptr for a hub that is not shared (a programming error).
  const std::shared_ptr<ConfigurationHub> self = shared_from_this();
  // The registration belongs to the adapter and may outlive the hub. A weak pointer keeps it from
  // prolonging the hub's life and turns a late release into a no-op.
  std::weak_ptr<ConfigurationHub> weak = self;
  auto registration = std::make_shared<FeatureRegistration>(connection, [weak, feature] {
    if (const std::shared_ptr<ConfigurationHub> hub = weak.lock()) hub->ReleaseFeature(feature);
  });
  if (registered) registered(registration);
  // Sent after the mutex is released. The local registration lives until the function returns, so
  // if the callback keeps no copy, action 4 still goes out before the action 6 that its end
  // causes.
  if (newId) SendRegistration(feature, *newId);
}

void ConfigurationHub::SendRegistration(FeatureID feature, const boost::uuids::uuid& id) {
  const auto command = std::make_shared<oxhelper::BCommand>(CC::Make(CC::RegisterFeature));
  command->AddParamUInt(CC::kParam4, feature);
  command->AddParamUuid(CC::kParam5, id);
  // The reply handler captures the feature number alone and calls a static method, so an answer
  // arriving after the hub is gone does no harm.
  SendToConfigurationHandler(command, [feature](const oxhelper::BCommand& reply, int result) {
    HandleRegistrationResponse(reply, result, feature);
  });
}

void ConfigurationHub::ReleaseFeature(FeatureID feature) {
  std::optional<boost::uuids::uuid> released;
  // Declared outside the locked block so that the signal, if this is its last owner, is destroyed
  // after the mutex is released.
  std::shared_ptr<DataSignal> ended;
  {
    std::lock_guard lock(m_mutex);
    const auto signal = m_signals.find(feature);
    // Other adapters still hold the feature while slots remain. With two adapters, the first
    // release finds one slot and returns; the second finds none and unregisters.
    if (signal == m_signals.end() || signal->second->num_slots() != 0) return;
    ended = std::move(signal->second);
    m_signals.erase(signal);
    if (const auto id = m_registrationIds.find(feature); id != m_registrationIds.end()) {
      released = id->second;
      m_registrationIds.erase(id);
    }
  }
  if (!released) return;
  const auto command = std::make_shared<oxhelper::BCommand>(CC::Make(CC::UnregisterFeature));
  command->AddParamUuid(CC::kParam4, *released);
  command->AddParamUInt(CC::kParam5, feature);
  SendToConfigurationHandler(command, {});
}

void ConfigurationHub::HandleRegistrationResponse(const oxhelper::BCommand& /*reply*/, int result, FeatureID feature) {
  if (result == 0) {
    if (HubLogs(70)) {
      oxhelper::LogFormatted(
          boost::wformat(L"ConfigurationHub::HandleRegistrationResponse(): feature %1% registered successfully") % feature,
          70);
    }
    return;
  }
  if (HubLogs(300)) {
    oxhelper::LogFormatted(
        boost::wformat(L"ConfigurationHub::HandleRegistrationResponse(): registering for feature %1% failed with error %2%") %
            feature % result,
        300);
  }
}

void ConfigurationHub::HandleIPCConnect() {
  if (HubLogs(70)) oxhelper::LogText(L"ConfigurationHub::HandleIPCConnect(): renew feature registrations", 70);
  std::map<FeatureID, boost::uuids::uuid> registrations;
  {
    std::lock_guard lock(m_mutex);
    // Works on a copy because sending under the mutex is not allowed.
    registrations = m_registrationIds;
  }
  for (const auto& [feature, id] : registrations) SendRegistration(feature, id);
}

void ConfigurationHub::HandleIPCResponse(const oxhelper::BCommand& command) {
  if (!CC::IsConfigurationCommand(command) || CC::GetAction(command) != CC::ConfigurationData) {
    if (HubLogs(200)) {
      oxhelper::LogFormatted(
          boost::wformat(L"ConfigurationHub::HandleIPCResponse(): Unexpected command %1% or action type") %
              command.ToString(),
          200);
    }
    return;
  }
  const auto [featureSize, feature] = command.GetParamUInt(CC::kParam4);
  std::shared_ptr<DataSignal> signal;
  {
    std::lock_guard lock(m_mutex);
    // The size tells whether the parameter really was a 32-bit number; with any other size the
    // signal stays null and the command is dropped.
    if (featureSize == 4) {
      // The shared pointer keeps the signal alive during the call, even if a slot ends the
      // feature's last registration and the map entry goes.
      if (const auto found = m_signals.find(feature); found != m_signals.end()) signal = found->second;
    }
  }
  // A configuration for a feature nobody here holds is dropped silently.
  if (!signal) return;
  const ConfigurationDataList list = command.GetParamVectorOfByteArray(CC::kParam5).second;
  (*signal)(list);
}

std::optional<boost::uuids::uuid> ConfigurationHub::GetRegistrationId(FeatureID feature) const {
  std::lock_guard lock(m_mutex);
  const auto id = m_registrationIds.find(feature);
  if (id == m_registrationIds.end()) return std::nullopt;
  return id->second;
}

}  // namespace oxconfiguration
