#pragma once
// A stand-in for the usage statistics: fills the core data with the fields and
// presence rules that every report carries, and hands the serialised message
// to a recorded writer only when its configuration double enables the event.

#include "core/bandwidth/IStatisticsEventSender.h"
#include "core/runtime/PlatformDescriptors.h"
#include "core/runtime/ProductVersion.h"
#include "core/runtime/StringConversion.h"
#include "statistics/GenericCoreData.pb.h"

#include <google/protobuf/message_lite.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace oxtest {

class RecordingStatisticsSender : public oxhelper::IStatisticsEventSender {
 public:
  struct Written {
    oxhelper::StatisticsEventName event;
    std::string bytes;
  };

  // Inputs of the core data.
  std::uint32_t clientId = 0;
  std::vector<std::wstring> preferredLanguages;      // first entry, lower case; "en" when empty
  std::function<std::wstring()> languageProvider;    // field 8 only when set
  std::wstring country = L"Germany";
  std::uint32_t installationClass = 0;

  // The configuration double: events enabled by "library/group/event".
  std::set<std::string> enabled;
  static std::string Key(const oxhelper::StatisticsEventName& e) { return e.library + "/" + e.group + "/" + e.event; }
  void Enable(const oxhelper::StatisticsEventName& e) { enabled.insert(Key(e)); }

  std::vector<Written> writer;
  int fillCalls = 0;

  void FillCoreData(oxstatisticsevents::GenericCoreData& core) override {
    ++fillCalls;
    if (clientId != 0) core.set_wendrakeid(clientId);
    oxstatisticsevents::OXVersionType* version = core.mutable_productversion();
    version->set_versionmajor(oxhelper::kVersionMajor);
    version->set_versionminor(oxhelper::kVersionMinor);
    version->set_versionbuild(oxhelper::kVersionBuild);
    version->set_edition(oxhelper::WString2Utf8(oxhelper::GetProductShortCode(), true));
    core.set_platform(oxstatisticsevents::OS_TYPE_5);
    core.set_osversion(oxhelper::WString2Utf8(oxhelper::GetOSVersionString(), true));
    std::string language = preferredLanguages.empty() ? "en" : oxhelper::WString2Utf8(preferredLanguages[0], true);
    std::transform(language.begin(), language.end(), language.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    core.set_systemlanguage(language);
    core.set_secondaryinstallationclass(oxstatisticsevents::INSTALLATION_CLASS_0);
    core.set_installationclass(static_cast<oxstatisticsevents::InstallationClassType>(installationClass));
    if (languageProvider) core.set_applanguage(oxhelper::WString2Utf8(languageProvider(), true));
    core.set_country(oxhelper::WString2Utf8(country, true));
  }

  void Send(const oxhelper::StatisticsEventName& event, const google::protobuf::MessageLite& message) override {
    if (enabled.count(Key(event)) == 0) return;
    writer.push_back({event, message.SerializeAsString()});
  }
};

}  // namespace oxtest
