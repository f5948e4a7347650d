/*
 * Lets logger code run without a real settings store and lets a test look at what was written.
 * Define fills both maps, while Put and SetValue change only the value, so the domain value stays
 * behind as the default. SetValue also calls the bound logger, which may read and set values here
 * again before that call returns.
 */
#pragma once
// A settings object as the logger sees it: values and domain values in maps,
// every set recorded. Like the settings layer's handlers, a set of "Log_Level"
// or "Logging_Is_Paused" is applied to the bound logger.

#include "core/runtime/CLogging.h"
#include "core/runtime/ILoggerSettings.h"

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace oxtest {

// Holds the logger by raw pointer, so a bound logger must live for as long as values are set.
class FakeLoggerSettings final : public oxhelper::ILoggerSettings {
 public:
  explicit FakeLoggerSettings(oxhelper::CLogging* logger = nullptr) : logger_(logger) {
    // The type held counts as much as the value: readers ask the variant for one exact
    // alternative, so an integer must be stored as std::int32_t and a text as std::wstring.
    Define(L"Log_Level", std::int32_t{100});
    Define(L"LogLevelVerboseStarted", std::wstring());
    Define(L"Logging_Is_Paused", false);
    Define(L"Version", std::wstring(L"11.0.71671 KQ"));
    Define(L"ClientID", std::int32_t{0});
    Define(L"Gatewayname", std::wstring(L"gateway.example"));
    Define(L"ClientIC", std::int32_t{1234});
    Define(L"Proxy_Type", std::int32_t{2});
    Define(L"Proxy_IP", std::wstring(L"10.1.2.3:8080"));
    Define(L"ProxyUsername", std::wstring(L"proxyuser"));
  }

  void Define(const std::wstring& key, const SettingsValue& domainValue) {
    std::lock_guard lock(mutex_);
    domain_[key] = domainValue;
    values_[key] = domainValue;
  }
  // Sets a value without recording it or applying it to the logger.
  void Put(const std::wstring& key, const SettingsValue& value) {
    std::lock_guard lock(mutex_);
    values_[key] = value;
  }

  // An unknown key gives a default-constructed SettingsValue, not an error.
  SettingsValue GetValue(const std::wstring& key) const override {
    std::lock_guard lock(mutex_);
    const auto found = values_.find(key);
    return found == values_.end() ? SettingsValue() : found->second;
  }
  SettingsValue GetDomainValue(const std::wstring& key) const override {
    std::lock_guard lock(mutex_);
    const auto found = domain_.find(key);
    return found == domain_.end() ? SettingsValue() : found->second;
  }
  void SetValue(const std::wstring& key, const SettingsValue& value) override {
    {
      // The lock ends with this block, before the logger is called. The logger comes back through
      // GetValue and SetValue, and the mutex is not recursive, so holding it would deadlock.
      std::lock_guard lock(mutex_);
      values_[key] = value;
      sets_.emplace_back(key, value);
    }
    if (!logger_) return;
    // std::get throws std::bad_variant_access if the value holds another type.
    if (key == L"Log_Level") logger_->SetLogLevel(std::get<std::int32_t>(value));
    if (key == L"Logging_Is_Paused") logger_->SetSuspended(std::get<bool>(value));
  }
  std::uint32_t GetOwnId() const override { return ownId; }

  // Returns a copy made under the lock, in the order of the SetValue calls; Define and Put leave
  // no entry.
  std::vector<std::pair<std::wstring, SettingsValue>> Sets() const {
    std::lock_guard lock(mutex_);
    return sets_;
  }
  // Gives an empty text for a missing key and for a value of another type, so an empty result does
  // not prove that the key is set.
  std::wstring Text(const std::wstring& key) const {
    const SettingsValue value = GetValue(key);
    const auto* text = std::get_if<std::wstring>(&value);
    return text ? *text : std::wstring();
  }
  // Gives -1 for a missing key or a value that is not a std::int32_t.
  std::int32_t Int(const std::wstring& key) const {
    const SettingsValue value = GetValue(key);
    const auto* number = std::get_if<std::int32_t>(&value);
    return number ? *number : -1;
  }

  std::uint32_t ownId = 987654321;

 private:
  // Not owned; null means that sets are only stored and recorded.
  oxhelper::CLogging* logger_;
  mutable std::mutex mutex_;
  std::map<std::wstring, SettingsValue> values_;
  std::map<std::wstring, SettingsValue> domain_;
  std::vector<std::pair<std::wstring, SettingsValue>> sets_;
};

}  // namespace oxtest
