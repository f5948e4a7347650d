/*
 * Registers one feature with the configuration hub and turns each delivered list of serialised
 * settings into a typed key table. The hub's data callback decodes the list into a fresh map,
 * swaps it in under the value lock and only then posts the changed callback, so a consumer told of
 * a change reads that delivery or a newer one. The registration, the values and the callback each
 * have a lock of their own, and what gets replaced is destroyed after the lock is released.
 */
#include "ipc/ConfigurationAdapter.h"

#include <boost/asio/post.hpp>

#include <utility>

#include "core/runtime/BasicIOService.h"

namespace oxconfiguration {

namespace {

constexpr std::uint8_t kSettingClass = 37;
constexpr std::uint8_t kSettingType = 6;
constexpr std::uint8_t kSettingKey = 1;
constexpr std::uint8_t kSettingValue = 2;

// The value of parameter 2 read as the kind the consumer expects.
ConfigurationValue ReadSetting(const oxhelper::BCommand& setting, ConfigurationValue::Kind kind) {
  ConfigurationValue value;
  // The sizes that come with the values are not looked at, so the kind tells what the consumer
  // expected, not what arrived.
  value.kind = kind;
  switch (kind) {
    case ConfigurationValue::ByteArray:
      value.bytes = setting.GetParam(kSettingValue);
      break;
    case ConfigurationValue::Bool:
      value.flag = setting.GetParamBool(kSettingValue).second;
      break;
    case ConfigurationValue::UInt32:
      value.number = setting.GetParamUInt(kSettingValue).second;
      break;
    case ConfigurationValue::Text:
      value.text = setting.GetParamStringA(kSettingValue).second;
      break;
    case ConfigurationValue::None:
      break;
  }
  return value;
}

}  // namespace

ConfigurationAdapter::ConfigurationAdapter(FeatureID feature, std::shared_ptr<ConfigurationHub> hub,
                                           boost::asio::io_context* service)
    : m_feature(feature), m_hub(std::move(hub)), m_service(service) {}

ConfigurationAdapter::~ConfigurationAdapter() = default;

void ConfigurationAdapter::Register() {
  // Throws std::bad_weak_ptr for an adapter that is not shared.
  const std::shared_ptr<ConfigurationAdapter> self = shared_from_this();
  if (!m_hub) return;
  std::weak_ptr<ConfigurationAdapter> weak = self;
  m_hub->RegisterFeature(
      m_feature,
      [weak](const std::shared_ptr<FeatureRegistration>& registration) {
        if (const auto adapter = weak.lock()) adapter->HandleFeatureRegistration(registration);
      },
      [weak](const ConfigurationDataList& list) {
        if (const auto adapter = weak.lock()) adapter->HandleConfigurationData(list);
      });
}

void ConfigurationAdapter::SetChangedCallback(ChangedCallback callback) {
  // Declared before the lock guard so that it is destroyed after it: the old callback and whatever
  // it captured end with the lock already released.
  ChangedCallback previous;
  std::lock_guard lock(m_callbackMutex);
  previous = std::exchange(m_changed, std::move(callback));
}

void ConfigurationAdapter::HandleFeatureRegistration(const std::shared_ptr<FeatureRegistration>& registration) {
  std::shared_ptr<FeatureRegistration> previous;
  {
    std::lock_guard lock(m_registrationMutex);
    previous = std::exchange(m_registration, registration);
  }
  // A registration replaced here ends outside the lock.
}

void ConfigurationAdapter::HandleConfigurationData(const ConfigurationDataList& list) {
  // Asked before a lock is taken, since this runs the consumer's own override.
  const KeyValueTypes expected = GetKeyValueTypes();
  std::map<std::uint32_t, ConfigurationValue> values;
  for (const oxhelper::ByteArrayTuple& bytes : list) {
    oxhelper::BCommand setting;
    if (!setting.DeserializeComplete(bytes)) continue;
    if (setting.GetCommandClass() != kSettingClass || setting.GetCommandType() != kSettingType) continue;
    const auto [keySize, key] = setting.GetParamUInt(kSettingKey);
    // A later duplicate is dropped: when key 7 comes with "a" and then with "b", "a" stays.
    if (keySize != 4 || values.count(key) != 0) continue;
    const auto kind = expected.find(key);
    // An unexpected key still takes its place in the map: GetValue returns it with kind None,
    // while the two TryGet methods refuse it.
    values.emplace(key, ReadSetting(setting, kind == expected.end() ? ConfigurationValue::None : kind->second));
  }
  {
    std::lock_guard lock(m_valueMutex);
    // The swap keeps the lock short; the old values are destroyed at the end of the method,
    // outside it.
    m_values.swap(values);
  }
  ChangedCallback changed;
  {
    std::lock_guard lock(m_callbackMutex);
    changed = m_changed;
  }
  if (changed) boost::asio::post(m_service ? *m_service : oxhelper::GetIOService(), std::move(changed));
}

std::optional<ConfigurationValue> ConfigurationAdapter::GetValue(std::uint32_t key) const {
  std::lock_guard lock(m_valueMutex);
  const auto value = m_values.find(key);
  if (value == m_values.end()) return std::nullopt;
  return value->second;
}

bool ConfigurationAdapter::TryGetBytesValue(std::uint32_t key, oxhelper::ByteArrayTuple& bytes) const {
  const std::optional<ConfigurationValue> value = GetValue(key);
  // A key read as another kind counts as absent here, and the caller's bytes stay untouched.
  if (!value || value->kind != ConfigurationValue::ByteArray) return false;
  bytes = value->bytes;
  return true;
}

bool ConfigurationAdapter::TryGetStringValue(std::uint32_t key, std::string& text) const {
  const std::optional<ConfigurationValue> value = GetValue(key);
  if (!value || value->kind != ConfigurationValue::Text) return false;
  text = value->text;
  return true;
}

}  // namespace oxconfiguration
