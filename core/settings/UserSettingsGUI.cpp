/*
 * Decides whether a reported setting replaces the own value; true from ReceivedSettingCheck means
 * that the own one was kept.
 */
#include "core/settings/UserSettingsGUI.h"

#include "core/settings/ClientSettingsKeys.h"

namespace oxgui {

namespace ck = oxclientbase::ClientSettingsKeys;

std::shared_ptr<UserSettingsGUI> UserSettingsGUI::Create() {
  std::shared_ptr<UserSettingsGUI> settings = std::make_shared<UserSettingsGUI>();
  // Called on the complete object, so virtual calls inside it reach this class's overrides.
  settings->Initialize();
  return settings;
}

UserSettingsGUI::UserSettingsGUI() = default;
UserSettingsGUI::~UserSettingsGUI() = default;

bool UserSettingsGUI::KeepsOwnValue(std::wstring_view name) {
  return name == ck::CKQPasswordId || name == ck::CKQPasswordData || name == ck::CPFPassword;
}

bool UserSettingsGUI::ReceivedSettingCheck(const oxhelper::BCommand& command) {
  std::wstring name;
  SettingsValue received;
  // An unreadable command also gives false, so false doesn't prove that a value was applied.
  if (!ReadSettingsChangeCommand(command, name, received)) return false;
  const SettingsValue current = GetValue(name);
  if (oxhelper::SettingsValueEquals(current, received)) {
    // Equal values change nothing; the three keep-own settings apply it all the same.
    if (KeepsOwnValue(name)) ReceivedSetProperty(name, received);
    return false;
  }
  // With domain value A, own B and received C, B stays; were the own value A, C would be applied.
  if (KeepsOwnValue(name) && !oxhelper::SettingsValueEquals(current, GetDomainValue(name))) return true;
  ReceivedSetProperty(name, received);
  return false;
}

}  // namespace oxgui
