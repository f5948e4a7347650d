#pragma once
// The base converter: an ordered map from policy name to property name. A
// known policy name converts to one entry carrying the value unchanged (its type
// is checked by the settings object's set, not here). Subclasses override
// Convert with parsers of structured policy values and fall back to this lookup.

#include <map>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "core/settings/ISettingsConverter.h"

namespace oxhelper {

class SettingsConverterBase : public ISettingsConverter {
 public:
  SettingsConverterBase();
  ~SettingsConverterBase() override;

  // Policy names are compared as exact wide strings, letter case included.
  SettingsConversionEntries Convert(const std::wstring& policyName, const SettingsValue& value,
                                    bool enforce) override;
  // Calls this object's Convert (an override included); the extra word is not used here.
  SettingsConversionEntries ConvertOutgoing(const std::wstring& policyName, const SettingsValue& value, bool enforce,
                                            std::uint32_t extra) override;

  // Maps a policy name (UTF-8) to a property name, replacing an earlier mapping
  // of the same name. A name that is not valid UTF-8, or empty, is not added.
  void AddMapping(std::string_view policyNameUtf8, const std::wstring& propertyName);
  // The mapped property name; empty when the policy name is unknown.
  std::wstring GetMappedPropertyName(const std::wstring& policyName) const;

 private:
  std::map<std::wstring, std::wstring> m_nameMap;
  mutable std::shared_mutex m_mutex;
};

}  // namespace oxhelper
