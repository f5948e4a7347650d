#pragma once
// The settings object as the SRP password helper sees it: texts and bytes by
// key, the platform type and two edition predicates. Keys that the settings
// object does not carry read as empty and are not written.

#include <memory>

#include "encryption/crypto/ISRPPasswordSettings.h"

namespace oxhelper {

class ISettings;

class SettingsSRPAdapter : public oxclientbase::ISRPPasswordSettings {
 public:
  // The platform type of this build.
  static constexpr int kPlatformType = 4;

  // Keeps the settings object weakly: once it is gone, reads are empty and
  // writes do nothing.
  explicit SettingsSRPAdapter(std::weak_ptr<ISettings> settings);
  ~SettingsSRPAdapter() override;

  std::wstring GetText(const std::wstring& key) const override;
  CByteArrayWrapper GetBytes(const std::wstring& key) const override;
  void SetText(const std::wstring& key, const std::wstring& value) override;
  int GetPlatformType() const override;
  bool IsEditionIn2_3() const override;
  bool IsEditionIn3_11_12_24() const override;

 private:
  std::weak_ptr<ISettings> m_settings;
};

// Registers an adapter of the settings object as the SRP helper's process-wide
// settings (RegisterSRPPasswordSettings); null unregisters.
void RegisterSettingsForSRP(const std::shared_ptr<ISettings>& settings);

}  // namespace oxhelper
