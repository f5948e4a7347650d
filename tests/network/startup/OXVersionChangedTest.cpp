#include "network/startup/OXVersionChanged.h"

#include <gtest/gtest.h>

#include <boost/signals2/signal.hpp>

#include <memory>
#include <string>
#include <vector>

#include "core/runtime/PropertyFlags.h"
#include "core/runtime/SettingsValue.h"
#include "core/settings/GlobalSettingsKeys.h"
#include "core/settings/MachineSettings.h"
#include "statistics/ClientStatisticsEvent.h"

namespace oxtest::ox_version_changed_test {
namespace {

using oxnetwork::OXVersionChanged;

// The statistics configuration as the check sees it: it keeps the listener
// and calls it when the test enables the event.
class ConfigurationDouble {
 public:
  OXVersionChanged::Subscribe Subscribe() {
    return [this](const oxhelper::StatisticsEvent& event, oxclientbase::StatisticsConfiguration::Listener listener,
                  bool callAtOnce) {
      events.push_back(event.GetId());
      callsAtOnce.push_back(callAtOnce);
      return signal.connect(std::move(listener));
    };
  }
  void Enable(bool enabled) { signal(oxclientbase::kEventNetVerChng, enabled); }

  boost::signals2::signal<void(const oxhelper::StatisticsEvent&, bool)> signal;
  std::vector<std::int32_t> events;
  std::vector<bool> callsAtOnce;
};

class OXVersionChangedTest : public ::testing::Test {
 protected:
  void Init(const std::wstring& previous, const std::wstring& current) {
    settings->SetProperty(oxhelper::GlobalSettingsKeys::PreviousVersion, SettingsValue(previous), true,
                          oxhelper::ChangedByLogic);
    settings->SetProperty(oxhelper::GlobalSettingsKeys::Version, SettingsValue(current), true, oxhelper::ChangedByLogic);
    OXVersionChanged::Collaborators collaborators;
    collaborators.settings = settings;
    collaborators.subscribe = configuration.Subscribe();
    collaborators.send = [this](const oxstatisticsevents::OXVersionChanged& message) { sent.push_back(message); };
    OXVersionChanged::Init(std::move(collaborators));
  }

  std::shared_ptr<oxnetwork::MachineSettings> settings = std::make_shared<oxnetwork::MachineSettings>();
  ConfigurationDouble configuration;
  std::vector<oxstatisticsevents::OXVersionChanged> sent;
};

// A version that is not higher than the previous one reports nothing.
TEST_F(OXVersionChangedTest, NoHigherVersionMakesNoSubscription) {
  Init(L"15.2.100", L"15.2.100");
  Init(L"15.3.1", L"15.2.100");
  EXPECT_TRUE(configuration.events.empty());
  EXPECT_FALSE(OXVersionChanged::GetPending());
}

// A higher version: subscribed to "NET", "VER", "CHNG" (called at once when
// enabled); the first enabled call sends the previous version's numbers
// with the core data, ends the subscription and releases the object.
TEST_F(OXVersionChangedTest, AHigherVersionIsReportedOnceTheEventIsEnabled) {
  Init(L"15.2.100", L"15.3.7");
  EXPECT_EQ(configuration.events, std::vector<std::int32_t>{oxclientbase::kEventNetVerChng.GetId()});
  EXPECT_EQ(configuration.callsAtOnce, std::vector<bool>{true});
  ASSERT_TRUE(OXVersionChanged::GetPending());
  configuration.Enable(false);
  EXPECT_TRUE(sent.empty());
  configuration.Enable(true);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].previousmajor(), 15u);
  EXPECT_EQ(sent[0].previousminor(), 2u);
  EXPECT_EQ(sent[0].previousbuild(), 100u);
  EXPECT_TRUE(sent[0].has_coredata());
  EXPECT_EQ(configuration.signal.num_slots(), 0u);
  EXPECT_FALSE(OXVersionChanged::GetPending());
  configuration.Enable(true);
  EXPECT_EQ(sent.size(), 1u);
}

// An unknown previous version (or one without build number) is reported
// without version numbers.
TEST_F(OXVersionChangedTest, AnUnknownPreviousVersionIsReportedWithoutNumbers) {
  for (const std::wstring previous : {L"", L"15.2"}) {
    sent.clear();
    Init(previous, L"15.3.7");
    configuration.Enable(true);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_FALSE(sent[0].has_previousmajor());
    EXPECT_FALSE(sent[0].has_previousbuild());
  }
}

}  // namespace
}  // namespace oxtest::ox_version_changed_test
