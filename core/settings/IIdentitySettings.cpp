/*
 * Forwards each call to the settings object that the adapter shares ownership of; that object must
 * not be null, since the calls dereference it directly.
 */
#include "core/settings/IIdentitySettings.h"

#include "core/settings/ISettings.h"

namespace oxhelper {

IdentitySettingsAdapter::IdentitySettingsAdapter(std::shared_ptr<ISettings> settings)
    : m_settings(std::move(settings)) {}

int IdentitySettingsAdapter::GetInt(const std::wstring& name) const { return m_settings->GetInt(name); }

unsigned int IdentitySettingsAdapter::GetUInt(const std::wstring& name) const { return m_settings->GetUInt(name); }

std::wstring IdentitySettingsAdapter::GetString(const std::wstring& name) const { return m_settings->GetString(name); }

// Users of the narrow interface cannot choose the storage mode or the origin; both are fixed here.
void IdentitySettingsAdapter::SetProperty(const std::wstring& name, const SettingsValue& value) {
  m_settings->SetProperty(name, value, false, ChangedByUser);
}

}  // namespace oxhelper
