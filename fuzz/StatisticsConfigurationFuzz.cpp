// The statistics configuration comes from the server: a length-prefixed list
// of event byte forms, delivered to the configuration's adapter. The input is
// delivered as that payload to a configuration whose client id is known, so
// that every new list is applied at once.
//
// Checks: nothing escapes the change callback; the registry of event keys
// stays within its cap; the enabled set is never larger than the registry;
// the event of four empty codes (id 0, what every entry that names no event
// decodes to) is never enabled.

#include "core/settings/ClientSettings.h"
#include "core/settings/ClientSettingsKeys.h"
#include "fuzz/FuzzSupport.h"
#include "statistics/IStatisticsConfigurationAdapter.h"
#include "statistics/StatisticsConfiguration.h"
#include "statistics/StatisticsEventRegistry.h"
#include "tests/statistics/StatisticsTestDoubles.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace oxfuzz::statistics_configuration_fuzz {

namespace {

struct World {
  std::shared_ptr<oxclientbase::ClientSettings> settings = std::make_shared<oxclientbase::ClientSettings>(
      oxhelper::PropertyFlags{1, 0}, oxclientbase::ClientSettings::ConverterList{}, 0);
  std::shared_ptr<oxtest::RecordingConfigurationAdapter> adapter =
      std::make_shared<oxtest::RecordingConfigurationAdapter>();
  std::shared_ptr<oxclientbase::StatisticsConfiguration> configuration =
      oxclientbase::StatisticsConfiguration::Create();

  World() {
    settings->SetProperty(oxclientbase::ClientSettingsKeys::ClientIdOfSession, 7, false, oxhelper::ChangedByLogic);
    configuration->Connect(
        [this](std::uint32_t, const std::map<std::uint32_t, oxclientbase::ConfigurationValueKind>&) {
          return adapter;
        },
        settings);
  }
};

World& TheWorld() {
  static World* const world = new World();
  return *world;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = oxfuzz::QuietLogging();
  (void)quiet;
  World& world = TheWorld();
  try {
    world.adapter->Deliver(std::string(reinterpret_cast<const char*>(data), size));
  } catch (...) {
    __builtin_trap();
  }
  const std::size_t keys = oxhelper::StatisticsEventRegistry::Instance().Count();
  if (keys > oxhelper::StatisticsEventRegistry::kMaxKeys) __builtin_trap();
  if (world.configuration->GetEnabledBitCount() > keys) __builtin_trap();
  if (world.configuration->IsEnabled(oxhelper::StatisticsEvent("", "", "", ""))) __builtin_trap();
  return 0;
}

}  // namespace oxfuzz::statistics_configuration_fuzz
