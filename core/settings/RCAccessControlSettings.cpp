/*
 * Fills an access-control profile by wrapping the typed getters of a settings object in callbacks
 * and handing them to the readers of the base class. The overloads without a settings argument
 * fetch the process-wide object and forward to the others, where a null pointer ends in DenyAccess
 * before any key is read.
 */
#include "core/settings/RCAccessControlSettings.h"

#include "core/settings/ClientSettings.h"
#include "core/settings/ClientSettingsInstance.h"
#include "core/settings/ISettings.h"

namespace oxshared {
namespace {

using oxclientbase::RCAccessControl;

// The callback holds a reference to the settings, not a share in them, so it must not be called
// after the settings object is gone.
RCAccessControlSettingsBase::IntReader IntReaderOf(const oxhelper::ISettings& settings) {
  return [&settings](const std::wstring& key) { return settings.GetInt(key); };
}

RCAccessControlSettingsBase::BoolReader BoolReaderOf(const oxhelper::ISettings& settings) {
  return [&settings](const std::wstring& key) { return settings.GetBool(key); };
}

}  // namespace

void RCAccessControlSettings::Load(RCAccessControl& profile, std::int32_t side) {
  Load(profile, side, oxclientbase::GetClientSettingsInstance());
}

void RCAccessControlSettings::Load(RCAccessControl& profile, std::int32_t side,
                                   const std::shared_ptr<const oxhelper::ISettings>& settings) {
  // The whole profile is replaced, so no right that the caller had set in it survives.
  if (!settings) {
    profile = RCAccessControl(RCAccessControl::DenyAccess);
    return;
  }
  LoadFromReaders(profile, side, IntReaderOf(*settings), BoolReaderOf(*settings));
}

void RCAccessControlSettings::LoadCustom(RCAccessControl& profile, std::int32_t side) {
  LoadCustom(profile, side, oxclientbase::GetClientSettingsInstance());
}

void RCAccessControlSettings::LoadCustom(RCAccessControl& profile, std::int32_t side,
                                         const std::shared_ptr<const oxhelper::ISettings>& settings) {
  if (!settings) {
    profile = RCAccessControl(RCAccessControl::DenyAccess);
    return;
  }
  LoadCustomFromReaders(profile, side, IntReaderOf(*settings), BoolReaderOf(*settings));
}

}  // namespace oxshared
