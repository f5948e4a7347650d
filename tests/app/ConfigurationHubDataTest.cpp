/*
 * Checks what the application publishes to the configuration hub from the user's settings: a first
 * set of values at start, then one map per relevant change. A recording hub keeps each published
 * map, keyed by number: 8 and 19 for the languages, 10 for the feature mask and 15 for the
 * terminal server user. SendInitialValues and RegisterForChanges are separate steps, so tests can
 * look at either alone.
 */
#include "app/ConfigurationHubData.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/runtime/EditionFeatures.h"
#include "core/settings/ClientSettings.h"
#include "core/settings/ClientSettingsKeys.h"
#include "ipc/ClientEndpointCollaborators.h"
#include "platform/Locale.h"
#include "support/LogCapture.h"

namespace oxtest::configuration_hub_data_test {

namespace {

namespace Keys = oxclientbase::ClientSettingsKeys;
using Values = std::map<std::int32_t, SettingsValue>;

class RecordingHub : public oxinterprocessbase::IInterProcessConfigurationHub {
 public:
  void HandleIPCResponse(const oxinterprocessbase::ChannelCommandPtr&) override {}
  void HandleIPCConnect() override {}
  // One entry per call, not merged, so tests can count publications as well as read their values.
  void SetDecisionDataValue(const Values& values) override { published.push_back(values); }
  std::vector<Values> published;
};

// The same line is expected whichever of the two is missing.
constexpr wchar_t kMissing[] = L"ConfigurationHubData::ConfigurationHubData: configHub or userSettings not available";

class ConfigurationHubDataTest : public ::testing::Test {
 protected:
  // The preferred languages are process-wide. They are fixed here so the result does not depend on
  // the machine, and the destructor passes an empty list so the next test does not inherit them.
  ConfigurationHubDataTest() { oxplatform::SetPreferredLanguagesForTesting({"de-AT", "en"}); }
  ~ConfigurationHubDataTest() override { oxplatform::SetPreferredLanguagesForTesting({}); }

  void Set(const wchar_t* name, SettingsValue value) {
    settings->SetProperty(name, value, true, oxhelper::ChangedByUser);
  }

  // Settings with no converters, so tests change them directly through Set.
  std::shared_ptr<oxclientbase::ClientSettings> settings = std::make_shared<oxclientbase::ClientSettings>(
      oxhelper::PropertyFlags{2, 0}, oxclientbase::ClientSettings::ConverterList{}, 0);
  std::shared_ptr<RecordingHub> hub = std::make_shared<RecordingHub>();
};

TEST_F(ConfigurationHubDataTest, TheStartPublishesTheLanguagesAndTheTerminalServerUserOnlyWhenThereIsOne) {
  for (const std::int32_t user : {0, 4711}) {
    SCOPED_TRACE(user);
    // The hub is shared by both rounds, so the earlier round's map has to go first.
    hub->published.clear();
    Set(Keys::ClientIDOfTSUser, user);
    oxapplication::ConfigurationHubData data(settings, hub);
    data.SendInitialValues();
    ASSERT_EQ(hub->published.size(), 1u);
    const Values& values = hub->published[0];
    EXPECT_EQ(values.count(8), 1u);
    // The first preferred language, in lower case: "de-AT" becomes "de-at", and "en" is not used.
    EXPECT_EQ(values.at(19), SettingsValue(std::wstring(L"de-at")));
    if (user == 0) {
      // User 0 means there is none, leaving just keys 8 and 19; with 4711, key 15 joins them.
      EXPECT_EQ(values.size(), 2u);
    } else {
      EXPECT_EQ(values.at(15), SettingsValue(std::int32_t{4711}));
    }
  }
  // Without preferred languages the user's language is English.
  oxplatform::SetPreferredLanguagesForTesting({""});
  hub->published.clear();
  oxapplication::ConfigurationHubData data(settings, hub);
  data.SendInitialValues();
  EXPECT_EQ(hub->published.at(0).at(19), SettingsValue(std::wstring(L"en")));
}

TEST_F(ConfigurationHubDataTest, ChangesPublishTheFeatureMaskEveryTimeAndANonZeroTerminalServerUser) {
  oxapplication::ConfigurationHubData data(settings, hub);
  data.RegisterForChanges();
  EXPECT_TRUE(hub->published.empty());  // nothing at once

  // The current value is read and flipped, so the write is a real change whatever the default is.
  const bool chat = settings->GetBool(Keys::ChatToThisMachine);
  Set(Keys::ChatToThisMachine, !chat);
  ASSERT_EQ(hub->published.size(), 1u);
  // The whole map is compared, so nothing else may travel with the mask.
  EXPECT_EQ(hub->published[0],
            (Values{{10, static_cast<std::int32_t>(oxhelper::GetSupportedFeatures(*settings))}}));
  // Each change publishes the mask, whether it moved or not.
  Set(Keys::IsManagedDevice, !settings->GetBool(Keys::IsManagedDevice));
  ASSERT_EQ(hub->published.size(), 2u);
  EXPECT_EQ(hub->published[1].at(10), SettingsValue(static_cast<std::int32_t>(oxhelper::GetSupportedFeatures(*settings))));

  hub->published.clear();
  Set(Keys::ClientIDOfTSUser, std::int32_t{77});
  Set(Keys::ClientIDOfTSUser, std::int32_t{0});
  // 77 is published under key 15; going back to 0 publishes nothing, so one map remains. Neither
  // change sends the feature mask.
  EXPECT_EQ(hub->published, (std::vector<Values>{Values{{15, std::int32_t{77}}}}));
}

// Without a hub (or settings) the object says so, and publishes nothing,
// neither at start nor on a change, where it used to send to the missing hub.
TEST_F(ConfigurationHubDataTest, WithoutHubOrSettingsItSaysSoAndPublishesNothing) {
  for (const bool hubMissing : {true, false}) {
    SCOPED_TRACE(hubMissing ? "no hub" : "no settings");
    LogCapture log;
    // Exactly one of the two is null in each round.
    oxapplication::ConfigurationHubData data(hubMissing ? settings : nullptr, hubMissing ? nullptr : hub);
    EXPECT_TRUE(log.Contains(kMissing, 300));
    data.SendInitialValues();
    data.RegisterForChanges();
    // In the first round the hub was never handed over, so what counts there is that the changes
    // run through without one.
    Set(Keys::ChatToThisMachine, !settings->GetBool(Keys::ChatToThisMachine));
    Set(Keys::ClientIDOfTSUser, std::int32_t{5});
    EXPECT_TRUE(hub->published.empty());
  }
}

}  // namespace

}  // namespace oxtest::configuration_hub_data_test
