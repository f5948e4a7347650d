/*
 * Gathers facts about the device, the product and the languages into one core-data block for
 * reports. Start-up stores the settings and a language provider in one mutex-guarded state; a
 * report takes its own reference under the lock and uses it after the lock is released.
 * MakeCoreData builds the block from the small getters and setters here, and FillCoreData merges
 * that block into a caller's message.
 */
#include "statistics/GenericStatisticsWriter.h"

#include "core/runtime/HelperFuncs.h"
#include "core/runtime/PlatformDescriptors.h"
#include "core/runtime/ProcessQueries.h"
#include "core/runtime/ProductVersion.h"
#include "core/runtime/StringConversion.h"
#include "core/settings/ClientSettingsKeys.h"
#include "core/settings/ISettings.h"
#include "core/settings/OwnWendrakeID.h"
#include "statistics/OXVersionType.pb.h"

#include <mutex>
#include <utility>

namespace oxclientbase {

namespace {

// What start-up sets for every later report; read from any reporting thread.
struct GenericStatisticsState {
  std::mutex mutex;
  // Held weakly, so the statistics do not prolong the life of the settings; once they are gone
  // GetClientId returns 0.
  std::weak_ptr<oxhelper::ISettings> settings;
  // Shared and const, so that a report can go on calling the provider it picked up while another
  // thread replaces it.
  std::shared_ptr<const GenericStatisticsWriter::LanguageProvider> languageProvider;
};

GenericStatisticsState& TheGenericStatisticsState() {
  // Never destroyed: reports may still come from destructors at exit.
  static GenericStatisticsState* const state = new GenericStatisticsState();
  return *state;
}

// The product version, made once. It lives as long as the process and is
// never destroyed, so that nothing of it is freed after the protocol-buffer
// library has been shut down.
const oxstatisticsevents::OXVersionType& GenericStatisticsVersion() {
  static const oxstatisticsevents::OXVersionType* const version = [] {
    auto* message = new oxstatisticsevents::OXVersionType();
    message->set_versionmajor(oxhelper::kVersionMajor);
    message->set_versionminor(oxhelper::kVersionMinor);
    message->set_versionbuild(oxhelper::kVersionBuild);
    message->set_edition(oxhelper::WString2Utf8(oxhelper::GetProductShortCode(), false));
    return message;
  }();
  return *version;
}

}  // namespace

void GenericStatisticsWriter::SetSettings(const std::weak_ptr<oxhelper::ISettings>& settings) {
  // Declared before the lock, so the old reference swapped into it is released only when the mutex
  // is free again.
  std::weak_ptr<oxhelper::ISettings> previous = settings;
  GenericStatisticsState& state = TheGenericStatisticsState();
  std::lock_guard lock(state.mutex);
  state.settings.swap(previous);
}

void GenericStatisticsWriter::SetLanguageProvider(LanguageProvider provider) {
  std::shared_ptr<const LanguageProvider> replacement;
  // An empty function is stored as a null pointer, which MakeCoreData takes as no application
  // language.
  if (provider) replacement = std::make_shared<const LanguageProvider>(std::move(provider));
  {
    GenericStatisticsState& state = TheGenericStatisticsState();
    std::lock_guard lock(state.mutex);
    state.languageProvider.swap(replacement);
  }
  // The previous provider goes here, unlocked.
}

const wchar_t* GenericStatisticsWriter::GetClientIdSettingName() {
  return oxhelper::IsTerminalServer() ? ClientSettingsKeys::ClientIDOfTSUser : ClientSettingsKeys::ClientIdOfSession;
}

std::uint32_t GenericStatisticsWriter::GetClientIdOf(const oxhelper::ISettings& settings) {
  const std::uint32_t own = oxhelper::GetOwnWendrakeID(settings, std::wstring());
  // For example, own ID 0 and a setting of 1234 give 1234; with own ID 77 the setting is not read.
  return own != 0 ? own : settings.GetUInt(GetClientIdSettingName());
}

std::uint32_t GenericStatisticsWriter::GetClientId() {
  std::shared_ptr<oxhelper::ISettings> settings;
  {
    GenericStatisticsState& state = TheGenericStatisticsState();
    std::lock_guard lock(state.mutex);
    settings = state.settings.lock();
  }
  return settings ? GetClientIdOf(*settings) : 0;
}

void GenericStatisticsWriter::GetOxVersion(oxstatisticsevents::GenericCoreData& coreData) {
  // MergeFrom copies the fields, so the shared version message stays untouched by what callers do
  // with theirs.
  coreData.mutable_productversion()->MergeFrom(GenericStatisticsVersion());
}

std::string GenericStatisticsWriter::GetOSVersionText() {
  return oxhelper::WString2Utf8(oxhelper::GetOSVersionString(), false);
}

void GenericStatisticsWriter::SetCountry(oxstatisticsevents::GenericCoreData& coreData) {
  coreData.set_country(oxhelper::WString2Utf8(oxhelper::GetCountryDisplayName(), false));
}

oxstatisticsevents::GenericCoreData GenericStatisticsWriter::MakeCoreData() {
  std::shared_ptr<const LanguageProvider> languageProvider;
  {
    GenericStatisticsState& state = TheGenericStatisticsState();
    std::lock_guard lock(state.mutex);
    // The lock must end before GetClientId below, which takes the same non-recursive mutex, and
    // before the provider is called.
    languageProvider = state.languageProvider;
  }
  oxstatisticsevents::GenericCoreData coreData;
  if (const std::uint32_t clientId = GetClientId(); clientId != 0) coreData.set_wendrakeid(clientId);
  GetOxVersion(coreData);
  coreData.set_platform(static_cast<oxstatisticsevents::OsType>(GetPlatform()));
  coreData.set_osversion(GetOSVersionText());
  coreData.set_systemlanguage(oxhelper::WString2Utf8(oxhelper::HelperFuncs::GetPreferredLanguage(), false));
  coreData.set_secondaryinstallationclass(oxstatisticsevents::INSTALLATION_CLASS_0);
  coreData.set_installationclass(oxstatisticsevents::INSTALLATION_CLASS_0);
  if (languageProvider && *languageProvider)
    coreData.set_applanguage(oxhelper::WString2Utf8((*languageProvider)(), false));
  SetCountry(coreData);
  return coreData;
}

void GenericStatisticsWriter::FillCoreData(oxstatisticsevents::GenericCoreData& coreData) {
  // MergeFrom overwrites only what the fresh block has set: a client id already in coreData
  // survives when the current id is 0.
  coreData.MergeFrom(MakeCoreData());
}

}  // namespace oxclientbase
