#pragma once
// What every statistics report carries: the core data of the device and the
// product (oxstatisticsevents.GenericCoreData), filled from the settings set
// at start-up, the device's facts and the language provider.
//
// Core data, in the order it is filled: 1 the client id (only when not 0),
// 14 the product version, 5 the platform (5), 12 the system version text,
// 9 the preferred language, 7 and 6 the installation classes (both 0: this
// application installs one way only), 8 the application language (only with
// a language provider), 10 the country's name.

#include "statistics/GenericCoreData.pb.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace oxhelper {
class ISettings;
}

namespace oxclientbase {

class GenericStatisticsWriter {
 public:
  using LanguageProvider = std::function<std::wstring()>;

  static constexpr std::int32_t kPlatform = 5;

  static void SetSettings(const std::weak_ptr<oxhelper::ISettings>& settings);
  // An empty provider leaves field 8 out.
  static void SetLanguageProvider(LanguageProvider provider);

  // The client id: the process-wide own ID, else the settings' client id
  // setting; 0 without settings.
  static std::uint32_t GetClientId();
  // The same for the given settings.
  static std::uint32_t GetClientIdOf(const oxhelper::ISettings& settings);
  // The setting that holds the client id of the session.
  static const wchar_t* GetClientIdSettingName();

  // Sets field 14 from the product version, worked out once per process.
  static void GetOxVersion(oxstatisticsevents::GenericCoreData& coreData);
  static std::int32_t GetPlatform() { return kPlatform; }
  static std::string GetOSVersionText();
  // Field 10: the name of the current locale's country in its language.
  static void SetCountry(oxstatisticsevents::GenericCoreData& coreData);

  // A fresh core-data block.
  static oxstatisticsevents::GenericCoreData MakeCoreData();
  // Merges a fresh block into the given one.
  static void FillCoreData(oxstatisticsevents::GenericCoreData& coreData);
  // Merges a fresh block into the message's core data (its field named CoreData).
  template <class Message>
  static void FillCoreData(Message& message) {
    FillCoreData(*message.mutable_coredata());
  }
};

}  // namespace oxclientbase
