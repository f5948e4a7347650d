/*
 * Passes languages and chosen settings on to the configuration hub as numbered values.
 * SendInitialValues sends the starting values in one map. RegisterForChanges connects to the
 * settings, whose signals then run a small handler that reads the current value and sends it
 * through Publish as a map of one entry.
 */
#include "app/ConfigurationHubData.h"

#include <cwctype>
#include <string>
#include <utility>

#include "core/runtime/EditionFeatures.h"
#include "core/runtime/Logging.h"
#include "core/runtime/NSStringTranslation.h"
#include "core/runtime/StringConversion.h"
#include "core/settings/ClientSettingsKeys.h"
#include "core/settings/ISettings.h"
#include "ipc/ClientEndpointCollaborators.h"
#include "platform/Locale.h"
#include "platform/PlatformString.h"

namespace oxapplication {

namespace {

namespace Keys = oxclientbase::ClientSettingsKeys;

// An empty result is still sent under its key.
std::wstring ClientLanguage() {
  const oxplatform::PlatformStringRef language = oxhelper::LanguageString();
  return language ? oxhelper::Utf82WString(language->ToUtf8(), true) : std::wstring();
}

// Falls back to "en" when the list or its first entry is empty. The whole tag is put in lower
// case, so "de-DE" becomes "de-de".
std::wstring UserLanguage() {
  const std::vector<std::string> preferred = oxplatform::PreferredLanguages();
  std::wstring language = preferred.empty() || preferred.front().empty()
                              ? std::wstring(L"en")
                              : oxhelper::Utf82WString(preferred.front(), true);
  for (wchar_t& c : language) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
  return language;
}

}  // namespace

ConfigurationHubData::ConfigurationHubData(
    std::shared_ptr<oxhelper::ISettings> userSettings,
    std::shared_ptr<oxinterprocessbase::IInterProcessConfigurationHub> configurationHub)
    : m_userSettings(std::move(userSettings)), m_configurationHub(std::move(configurationHub)) {
  if (!CanPublish()) {
    oxhelper::LogText(L"ConfigurationHubData::ConfigurationHubData: configHub or userSettings not available", 300);
  }
}

ConfigurationHubData::~ConfigurationHubData() = default;

void ConfigurationHubData::SendInitialValues() {
  if (!CanPublish()) return;
  std::map<std::int32_t, SettingsValue> values;
  values[kClientLanguage] = ClientLanguage();
  values[kUserLanguage] = UserLanguage();
  const std::int32_t terminalServerUser = m_userSettings->GetInt(Keys::ClientIDOfTSUser);
  // With an ID of 0 the map holds two entries, 8 and 19; with 1234 it holds three.
  if (terminalServerUser != 0) values[kSessionWendrakeId] = terminalServerUser;
  m_configurationHub->SetDecisionDataValue(values);
}

// To be called once: a further call adds a second set of observers, and each change is then
// published twice.
void ConfigurationHubData::RegisterForChanges() {
  if (!CanPublish()) return;
  // The handlers are given the value from before the change: each reads the
  // settings again.
  for (const wchar_t* name : {Keys::IsManagedDevice, Keys::ChatToThisMachine, Keys::HideOnlineStateOfOX}) {
    // The handler holds a bare pointer to this object. That works because m_observers holds scoped
    // connections and is declared last: it is destroyed first, disconnecting while the settings
    // and hub pointers still exist.
    m_observers.emplace_back(
        m_userSettings->ConnectBoolChanged(name, [this](const std::wstring&, bool) { SupportedFeaturesChanged(); }, 0));
  }
  m_observers.emplace_back(m_userSettings->ConnectIntChanged(
      Keys::ClientIDOfTSUser, [this](const std::wstring&, int) { TerminalServerUserChanged(); }, 0));
}

void ConfigurationHubData::SupportedFeaturesChanged() {
  // The mask is computed afresh from the settings, so one handler serves all three names. It goes
  // out as a signed number, so a mask with bit 31 set is sent as a negative value.
  Publish(kSupportedFeatures1, static_cast<std::int32_t>(oxhelper::GetSupportedFeatures(*m_userSettings)));
}

void ConfigurationHubData::TerminalServerUserChanged() {
  const std::int32_t terminalServerUser = m_userSettings->GetInt(Keys::ClientIDOfTSUser);
  // A change from 1234 to 0 sends nothing, and 1234 stays the last ID published from here.
  if (terminalServerUser != 0) Publish(kSessionWendrakeId, terminalServerUser);
}

// The pointers go unchecked because the callers are change handlers, connected only after
// CanPublish has passed.
void ConfigurationHubData::Publish(std::int32_t key, SettingsValue value) {
  std::map<std::int32_t, SettingsValue> values;
  values.emplace(key, std::move(value));
  m_configurationHub->SetDecisionDataValue(values);
}

}  // namespace oxapplication
