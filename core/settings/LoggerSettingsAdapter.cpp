/*
 * The logger's reads and writes are forwarded to a settings object that is held weakly. Each call
 * locks the weak pointer for its own duration, so the settings cannot disappear halfway through.
 * InitializeLogging creates the adapter, stores it as the current one and then hands it to the
 * process-wide logger.
 */
#include "core/settings/LoggerSettingsAdapter.h"

#include "core/runtime/CLogging.h"
#include "core/settings/ISettings.h"

#include <mutex>
#include <utility>

namespace oxhelper {

LoggerSettingsAdapter::LoggerSettingsAdapter(std::weak_ptr<ISettings> settings, OwnIdQuery ownId)
    : settings_(std::move(settings)), ownId_(std::move(ownId)) {}

SettingsValue LoggerSettingsAdapter::GetValue(const std::wstring& key) const {
  const auto settings = settings_.lock();
  // An unknown key reads the same as settings that are gone: a default SettingsValue.
  if (!settings || !settings->HasProperty(key)) return SettingsValue();
  return settings->GetValue(key);
}

SettingsValue LoggerSettingsAdapter::GetDomainValue(const std::wstring& key) const {
  const auto settings = settings_.lock();
  if (!settings || !settings->HasProperty(key)) return SettingsValue();
  return settings->GetDomainValue(key);
}

void LoggerSettingsAdapter::SetValue(const std::wstring& key, const SettingsValue& value) {
  if (const auto settings = settings_.lock()) settings->SetProperty(key, value, false, ChangedByLogic);
}

std::uint32_t LoggerSettingsAdapter::GetOwnId() const {
  // The query takes precedence and still answers after the settings are gone; without either, the
  // ID is 0.
  if (ownId_) return ownId_();
  const auto settings = settings_.lock();
  return settings ? static_cast<std::uint32_t>(settings->GetCachedClientID()) : 0;
}

void InitializeLogging(const std::shared_ptr<ISettings>& settings,
                       const std::shared_ptr<ILoggerMachineIdentifier>& machineIdentifier,
                       LoggerSettingsAdapter::OwnIdQuery ownId) {
  // The logger keeps the adapter weakly; this slot keeps the current one.
  static std::mutex& mutex = *new std::mutex;
  // Both objects are allocated and never deleted, so no destructor takes them away while the
  // process exits.
  static std::shared_ptr<LoggerSettingsAdapter>& current = *new std::shared_ptr<LoggerSettingsAdapter>;
  std::shared_ptr<LoggerSettingsAdapter> adapter =
      settings ? std::make_shared<LoggerSettingsAdapter>(settings, std::move(ownId)) : nullptr;
  {
    std::lock_guard lock(mutex);
    // Without this slot the adapter would be destroyed when the function returns. Null settings
    // store null and release the former adapter.
    current = adapter;
  }
  CLogging::Instance().Initialize(adapter, machineIdentifier);
}

}  // namespace oxhelper
