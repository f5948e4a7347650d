#pragma once
// The few settings operations that the machine identifier and the login-token
// import use: typed reads and a set. IdentitySettingsAdapter provides them over
// a settings object (the machine settings for the identifier, the user settings
// for the import).

#include "core/runtime/SettingsValue.h"

#include <memory>
#include <string>

namespace oxhelper {

class ISettings;

class IIdentitySettings {
 public:
  virtual ~IIdentitySettings() = default;
  virtual int GetInt(const std::wstring& name) const = 0;
  virtual unsigned int GetUInt(const std::wstring& name) const = 0;
  virtual std::wstring GetString(const std::wstring& name) const = 0;
  // A change made by the program: stored, not memory only.
  virtual void SetProperty(const std::wstring& name, const SettingsValue& value) = 0;
};

class IdentitySettingsAdapter final : public IIdentitySettings {
 public:
  explicit IdentitySettingsAdapter(std::shared_ptr<ISettings> settings);

  int GetInt(const std::wstring& name) const override;
  unsigned int GetUInt(const std::wstring& name) const override;
  std::wstring GetString(const std::wstring& name) const override;
  // SetProperty of the settings with memory-only false and ChangedByUser.
  void SetProperty(const std::wstring& name, const SettingsValue& value) override;

 private:
  std::shared_ptr<ISettings> m_settings;
};

}  // namespace oxhelper
