/*
 * Lets a test prepare identity settings, run code against them, and then check both the final
 * values and the sequence of writes.
 */
#pragma once
// A settings double for the identity classes: values in a map, every set
// recorded in order.
#include "core/settings/IIdentitySettings.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace oxtest {

class RecordingIdentitySettings : public oxhelper::IIdentitySettings {
 public:
  // A missing name and a value of another type both read as 0; nothing is converted and nothing
  // throws.
  int GetInt(const std::wstring& name) const override {
    const auto it = values.find(name);
    return it != values.end() && std::holds_alternative<std::int32_t>(it->second) ? std::get<std::int32_t>(it->second)
                                                                                 : 0;
  }
  // Goes through the signed value, so a stored -1 reads as 4294967295.
  unsigned int GetUInt(const std::wstring& name) const override { return static_cast<unsigned>(GetInt(name)); }
  std::wstring GetString(const std::wstring& name) const override {
    const auto it = values.find(name);
    return it != values.end() && std::holds_alternative<std::wstring>(it->second) ? std::get<std::wstring>(it->second)
                                                                                 : std::wstring();
  }
  void SetProperty(const std::wstring& name, const SettingsValue& value) override {
    // Logged even when the value does not change: setting the same value twice adds two entries
    // here but leaves one in values.
    sets.emplace_back(name, value);
    values[name] = value;
  }

  // Public so that a test can fill in starting values without leaving a trace in sets.
  std::map<std::wstring, SettingsValue> values;
  std::vector<std::pair<std::wstring, SettingsValue>> sets;
};

}  // namespace oxtest
