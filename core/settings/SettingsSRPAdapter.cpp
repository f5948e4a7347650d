/*
 * Translates the SRP helper's calls by key into calls on the settings object. Each access first
 * turns the weak reference into a strong one, which keeps the settings alive until the call ends,
 * and then checks that the key exists.
 */
#include "core/settings/SettingsSRPAdapter.h"

#include <utility>

#include "core/runtime/Edition.h"
#include "core/runtime/Logging.h"
#include "core/settings/ISettings.h"
#include "core/settings/SettingsDomainPersistent.h"

namespace oxhelper {

SettingsSRPAdapter::SettingsSRPAdapter(std::weak_ptr<ISettings> settings) : m_settings(std::move(settings)) {}

SettingsSRPAdapter::~SettingsSRPAdapter() = default;

std::wstring SettingsSRPAdapter::GetText(const std::wstring& key) const {
  std::shared_ptr<ISettings> settings = m_settings.lock();
  if (!settings || !settings->HasProperty(key)) return {};
  return settings->GetString(key);
}

CByteArrayWrapper SettingsSRPAdapter::GetBytes(const std::wstring& key) const {
  std::shared_ptr<ISettings> settings = m_settings.lock();
  if (!settings || !settings->HasProperty(key)) return {};
  return settings->GetByteArray(key);
}

void SettingsSRPAdapter::SetText(const std::wstring& key, const std::wstring& value) {
  std::shared_ptr<ISettings> settings = m_settings.lock();
  if (!settings || !settings->HasProperty(key)) return;
  try {
    // Recorded as changed by logic, so these writes can be told apart from the user's own changes.
    settings->SetProperty(key, value, false, ChangedByLogic);
  } catch (const SettingsValueTypeError& e) {
    // Reached when the key names a property of another type; the write is dropped and the caller
    // is not told.
    if (GetLogLevel() <= 300) LogException(L"SettingsSRPAdapter::SetText(): " + key, e);
  }
}

int SettingsSRPAdapter::GetPlatformType() const { return kPlatformType; }

// The oxhelper:: qualifier is needed: without it the name would find this member, which would call
// itself forever.
bool SettingsSRPAdapter::IsEditionIn2_3() const { return oxhelper::IsEditionIn2_3(); }

bool SettingsSRPAdapter::IsEditionIn3_11_12_24() const { return oxhelper::IsEditionIn3_11_12_24(); }

void RegisterSettingsForSRP(const std::shared_ptr<ISettings>& settings) {
  if (!settings) {
    oxclientbase::RegisterSRPPasswordSettings(nullptr);
    return;
  }
  oxclientbase::RegisterSRPPasswordSettings(std::make_shared<SettingsSRPAdapter>(settings));
}

}  // namespace oxhelper
