#pragma once
// The settings object as the logger sees it: values, domain values and sets of
// the logging keys and the banner's keys, and the device's own ID.
// InitializeLogging binds the process-wide logger to a settings object.

#include "core/runtime/ILoggerSettings.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace oxhelper {

class ISettings;

class LoggerSettingsAdapter final : public ILoggerSettings {
 public:
  using OwnIdQuery = std::function<std::uint32_t()>;

  // The settings are held weakly: once they are gone, values read as
  // undefined and sets are dropped. Without an own-ID query the own ID is the
  // settings' cached client ID.
  explicit LoggerSettingsAdapter(std::weak_ptr<ISettings> settings, OwnIdQuery ownId = {});

  SettingsValue GetValue(const std::wstring& key) const override;
  SettingsValue GetDomainValue(const std::wstring& key) const override;
  // A change by the program's logic, stored like any other.
  void SetValue(const std::wstring& key, const SettingsValue& value) override;
  std::uint32_t GetOwnId() const override;

 private:
  std::weak_ptr<ISettings> settings_;
  OwnIdQuery ownId_;
};

// Binds the process-wide logger to the settings (through an adapter kept for
// the process) and the machine identifier, and writes the start banner.
void InitializeLogging(const std::shared_ptr<ISettings>& settings,
                       const std::shared_ptr<ILoggerMachineIdentifier>& machineIdentifier,
                       LoggerSettingsAdapter::OwnIdQuery ownId = {});

}  // namespace oxhelper
