/*
 * Looks policy names up in a map whose shared mutex lets lookups run side by side while AddMapping
 * has it alone. A hit becomes a single entry and a miss an empty list, which lets a chain of
 * converters move on to the next.
 */
#include "core/settings/SettingsConverterBase.h"

#include <mutex>

#include "core/runtime/StringConversion.h"

namespace oxhelper {

SettingsConverterBase::SettingsConverterBase() = default;
SettingsConverterBase::~SettingsConverterBase() = default;

SettingsConversionEntries SettingsConverterBase::Convert(const std::wstring& policyName, const SettingsValue& value,
                                                         bool enforce) {
  std::wstring propertyName = GetMappedPropertyName(policyName);
  if (propertyName.empty()) return {};
  return {SettingsConversionEntry{std::move(propertyName), value, enforce}};
}

SettingsConversionEntries SettingsConverterBase::ConvertOutgoing(const std::wstring& policyName,
                                                                 const SettingsValue& value, bool enforce,
                                                                 std::uint32_t) {
  return Convert(policyName, value, enforce);
}

void SettingsConverterBase::AddMapping(std::string_view policyNameUtf8, const std::wstring& propertyName) {
  std::wstring policyName = Utf82WString(policyNameUtf8, false);
  // Refusing empty property names keeps the lookup clear: an empty answer from
  // GetMappedPropertyName can only mean an unknown policy.
  if (policyName.empty() || propertyName.empty()) return;
  std::unique_lock lock(m_mutex);
  m_nameMap[std::move(policyName)] = propertyName;
}

std::wstring SettingsConverterBase::GetMappedPropertyName(const std::wstring& policyName) const {
  std::shared_lock lock(m_mutex);
  auto it = m_nameMap.find(policyName);
  // The name is copied out before the lock ends, since AddMapping may replace the stored string
  // afterwards.
  return it == m_nameMap.end() ? std::wstring() : it->second;
}

}  // namespace oxhelper
