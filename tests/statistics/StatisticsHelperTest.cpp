// The client's statistics helpers: the default header in both variants, the
// core data every report carries, and the start-up that wires the writer and
// the configuration into the reporting.

#include "statistics/StatisticsHelper.h"

#include "core/commands/ByteArrayHelper.h"
#include "core/runtime/Edition.h"
#include "core/settings/OwnWendrakeID.h"
#include "platform/DeviceProfile.h"
#include "platform/Locale.h"
#include "statistics/ClientStatisticsEvent.h"
#include "statistics/DefaultHeader.h"
#include "statistics/GenericStatisticsWriter.h"
#include "statistics/OXManagerStatistics.pb.h"
#include "statistics/StatisticsConfiguration.h"
#include "statistics/StatisticsTestDoubles.h"
#include "support/HexText.h"
#include "support/ManualClock.h"

#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace oxtest::statistics_helper_test {

namespace {

using oxclientbase::DefaultHeader;
using oxclientbase::GenericStatisticsWriter;
using oxhelper::StatisticsHeader;
namespace CK = oxclientbase::ClientSettingsKeys;

// A whole second, so its ISO text has no fraction. Adding seven microseconds, as one case does,
// appends six digits: 20240102T030405.000007.
const boost::posix_time::ptime kTime = boost::posix_time::from_iso_string("20240102T030405");

// Process-wide facts set for one test and put back after it.
class StatisticsHelperTest : public ::testing::Test {
 protected:
  StatisticsHelperTest() {
    oxhelper::SetEdition(oxhelper::kApplicationEdition);
    oxplatform::ResetDeviceProfile();
    oxplatform::SetCurrentLocaleIdentifier("de_DE");
    // The first language is Austrian while the locale is German, so the expected "de-at" and
    // "Deutschland" show that language and country are taken from different places.
    oxplatform::SetPreferredLanguagesForTesting({"de-AT", "en"});
    oxhelper::SetOwnWendrakeID(*settings, 0, L"");
  }
  // The writer's settings, its language provider and the default header are set through static
  // calls and outlive the fixture, so they are emptied here for the next test.
  ~StatisticsHelperTest() override {
    oxplatform::SetCurrentLocaleIdentifier("");
    oxplatform::SetPreferredLanguagesForTesting({});
    GenericStatisticsWriter::SetSettings({});
    GenericStatisticsWriter::SetLanguageProvider({});
    oxhelper::StatisticsEvent::SetDefaultHeader({});
  }

  // Shared, so that a test can drop its own reference and see what a header provider does once the
  // settings are gone.
  std::shared_ptr<oxclientbase::ClientSettings> settings = MakeStatisticsSettings();
  std::shared_ptr<SettableRouterClock> clock = std::make_shared<SettableRouterClock>();
};

// The debug variant needs both a debug text and the test keys; either alone gives the plain
// header. A clock without a time removes the T entry from both variants.
TEST_F(StatisticsHelperTest, TheDefaultHeaderHasItsVariantChosenOnce) {
  struct Case {
    const char* name;
    std::wstring debug;
    bool testKeys;
    std::optional<boost::posix_time::ptime> time;
    StatisticsHeader expected;
  };
  const StatisticsHeader debugEntries{
      {"__DEBUG", "x"}, {"__WENDRAKEID", "0"}, {"__OS", "IOS"}, {"__M", "11.0.71671 KQ"}};
  auto with = [](StatisticsHeader header, const StatisticsHeader& more) {
    header.insert(more.begin(), more.end());
    return header;
  };
  const std::vector<Case> cases = {
      {"basic", L"", true, kTime, {{"P", "G"}, {"T", "20240102T030405"}}},
      {"microseconds", L"", false, kTime + boost::posix_time::microseconds(7),
       {{"P", "G"}, {"T", "20240102T030405.000007"}}},
      {"no time", L"", true, std::nullopt, {{"P", "G"}}},
      {"debug text without the test deployment", L"x", false, kTime, {{"P", "G"}, {"T", "20240102T030405"}}},
      {"debug", L"x", true, kTime, with({{"P", "G"}, {"T", "20240102T030405"}}, debugEntries)},
      {"debug, no time", L"x", true, std::nullopt, with({{"P", "G"}}, debugEntries)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both settings must be in place before Get is called, because that call fixes the variant for
    // the provider it returns.
    SetStatisticsSetting(*settings, CK::ClientStatisticsDebug, c.debug);
    SetStatisticsSetting(*settings, oxhelper::GlobalSettingsKeys::UseTestMasterKeys, c.testKeys);
    clock->Set(c.time.value_or(boost::posix_time::ptime(boost::posix_time::not_a_date_time)));
    const auto provider = DefaultHeader::Get('G', settings, clock);
    EXPECT_EQ(provider(), c.expected);
    // The variant stays what it was when the provider was made.
    SetStatisticsSetting(*settings, CK::ClientStatisticsDebug, std::wstring(c.debug.empty() ? L"y" : L""));
    // __OS occurs only in the debug entries, so its count tells the variant. In the basic row the
    // text turns from empty to "y" with the test keys on, which would switch to the debug header
    // if the setting were read again.
    EXPECT_EQ(provider().count("__OS"), c.expected.count("__OS"));
  }
}

TEST_F(StatisticsHelperTest, TheDebugHeaderTakesTheClientIdWhileTheSettingsExist) {
  SetStatisticsSetting(*settings, CK::ClientStatisticsDebug, std::wstring(L"dbg"));
  SetStatisticsSetting(*settings, oxhelper::GlobalSettingsKeys::UseTestMasterKeys, true);
  SetStatisticsSetting(*settings, CK::ClientIdOfSession, 7);
  auto provider = DefaultHeader::Get('G', settings, clock);
  EXPECT_EQ(provider().at("__WENDRAKEID"), "7");
  oxhelper::SetOwnWendrakeID(*settings, 123456789, L"");
  EXPECT_EQ(provider().at("__WENDRAKEID"), "123456789") << "the own ID comes first";
  oxhelper::SetOwnWendrakeID(*settings, 0, L"");

  // Drops the test's reference to the settings. __DEBUG and __WENDRAKEID are then expected to go,
  // while __OS and __M stay since the variant remains debug. T is missing as well because this
  // test never sets the clock.
  settings.reset();
  EXPECT_EQ(provider(), (StatisticsHeader{{"P", "G"}, {"__OS", "IOS"}, {"__M", "11.0.71671 KQ"}}));
}

// The wire form of the core data with only the fields taken from `core`.
std::string FieldsOf(const oxstatisticsevents::GenericCoreData& core,
                     void (*copy)(const oxstatisticsevents::GenericCoreData&, oxstatisticsevents::GenericCoreData&)) {
  // An empty message that receives only the copied fields, so the hex text shows their field
  // numbers and values and nothing else.
  oxstatisticsevents::GenericCoreData only;
  copy(core, only);
  return HexText(oxhelper::MakeByteArrayTuple(only.SerializeAsString()));
}

TEST_F(StatisticsHelperTest, TheCoreDataCarriesTheDeviceAndTheProduct) {
  GenericStatisticsWriter::SetSettings(settings);
  oxstatisticsevents::GenericCoreData core;
  GenericStatisticsWriter::FillCoreData(core);

  EXPECT_FALSE(core.has_wendrakeid()) << "no client id";
  // 72 0c opens field 14 with 12 bytes; inside, 08 0b is 11, 10 00 is 0, 18 f7af04 is 71671 and 22
  // 02 4b51 is the text KQ. Together that is the version 11.0.71671 KQ.
  EXPECT_EQ(FieldsOf(core, [](const auto& from, auto& to) { *to.mutable_productversion() = from.productversion(); }),
            "720c080b100018f7af0422024b51");
  EXPECT_EQ(FieldsOf(core, [](const auto& from, auto& to) { to.set_platform(from.platform()); }), "2805");
  EXPECT_EQ(core.osversion(), "iPHo  932");
  EXPECT_EQ(core.systemlanguage(), "de-at");
  EXPECT_EQ(FieldsOf(core,
                     [](const auto& from, auto& to) {
                       to.set_installationclass(from.installationclass());
                       to.set_secondaryinstallationclass(from.secondaryinstallationclass());
                     }),
            "30003800");
  // The copy above sets both classes whether or not the source had them, so the bytes alone do not
  // prove that the writer filled them in. Presence needs its own check.
  EXPECT_TRUE(core.has_installationclass() && core.has_secondaryinstallationclass());
  EXPECT_FALSE(core.has_applanguage()) << "no language provider";
  EXPECT_EQ(core.country(), "Deutschland");
  EXPECT_FALSE(core.has_providednumber1() || core.has_providednumber2() || core.has_oxbrindleversion() ||
               core.has_category() || core.has_wincoredata());

  // The writer already has these settings, so the new ID shows that it is read when the data is
  // filled, not when the settings are installed.
  SetStatisticsSetting(*settings, CK::ClientIdOfSession, 7);
  GenericStatisticsWriter::SetLanguageProvider([] { return std::wstring(L"zhTW"); });
  oxstatisticsevents::OXManagerStatistics message;
  GenericStatisticsWriter::FillCoreData(message);
  EXPECT_EQ(message.coredata().wendrakeid(), 7u);
  EXPECT_EQ(message.coredata().applanguage(), "zhTW");

  // Without settings there is no client id.
  GenericStatisticsWriter::SetSettings({});
  // The fixture's settings still hold session ID 7, so the 0 must come from the writer having no
  // settings.
  EXPECT_EQ(GenericStatisticsWriter::GetClientId(), 0u);
}

// The header list of an event command, as entries.
StatisticsHeader HeaderOf(const oxhelper::BCommand& event) {
  StatisticsHeader header;
  // Parameter 1 is a list within a list: the outer one has an element for each header entry, and
  // the lambda splits such an element into its strings, name first and value second.
  const auto entries = oxhelper::ByteArrayHelper::ByteArrayTupleToVector<std::vector<std::string>>(
      event.GetParam(1), [](const std::uint8_t* data, std::uint32_t length) {
        return oxhelper::ByteArrayHelper::ByteArrayTupleToVector<std::string>(
                   oxhelper::MakeByteArrayTuple(data, length), &oxhelper::ByteArrayHelper::DeserializeByteString)
            .second;
      });
  // at() throws when an entry has fewer than two strings, so a malformed header fails the test.
  // For a repeated name, emplace keeps the first value.
  for (const auto& entry : entries.second) header.emplace(entry.at(0), entry.at(1));
  return header;
}

TEST_F(StatisticsHelperTest, StartInstallsTheWriterAndTheConfigurationForTheReports) {
  for (const bool withAdapters : {true, false}) {
    SCOPED_TRACE(withAdapters ? "with adapters" : "without adapters");
    oxclientbase::StatisticsConfiguration::ResetForTesting();
    const auto timers = ManualClock::Create();
    timers->InstallAsDefault();
    SetStatisticsSetting(*settings, CK::ClientIdOfSession, 7);
    SetStatisticsSetting(*settings, CK::Is_Logged_In, true);
    clock->Set(kTime);
    auto sender = std::make_shared<RecordingStatisticSender>();
    AdapterFactoryRecord adapters;

    const oxclientbase::StatisticsConfigurationAdapterFactory factory =
        withAdapters ? adapters.Factory() : oxclientbase::StatisticsConfigurationAdapterFactory();
    oxhelper::StatisticsHandle handle = oxclientbase::StatisticsHelper::Start(
        'G', settings, sender, clock, factory, [] { return std::wstring(L"de"); });
    adapters.adapter->Deliver(EventListPayload({{"OX", "CB", "OX", "MGMR"}}));
    oxstatisticsevents::OXManagerStatistics message;
    message.set_kind(oxstatisticsevents::MANAGER_STATISTICS_KIND_1);
    oxclientbase::kEventCbOxMgmr.Send(message);
    // The flush comes before the count is checked, so that a report still held by the writer has
    // reached the sender by then.
    handle.writer->Flush();

    if (withAdapters) {
      ASSERT_EQ(sender->Count(), 1u);
      EXPECT_EQ(sender->At(0).code, 28);
      const auto events = BatchEvents(sender->At(0).command);
      ASSERT_EQ(events.size(), 1u);
      // N, L, G and E carry the four names of the event, while P and T come from the default
      // header, made from the 'G' and the clock given to Start.
      EXPECT_EQ(HeaderOf(events[0]), (StatisticsHeader{{"N", "OX"}, {"L", "CB"}, {"G", "OX"}, {"E", "MGMR"},
                                                       {"P", "G"}, {"T", "20240102T030405"}}));
      EXPECT_EQ(std::string(oxhelper::ByteArrayView(events[0].GetParam(2))), message.SerializeAsString());
      EXPECT_EQ(GenericStatisticsWriter::MakeCoreData().applanguage(), "de");
    } else {
      EXPECT_EQ(adapters.calls, 0);
      EXPECT_EQ(sender->Count(), 0u) << "without a configuration nothing is reported";
    }

    oxhelper::StatisticsEvent::Uninstall(handle);
    oxclientbase::StatisticsConfiguration::Shutdown();
    oxclientbase::kEventCbOxMgmr.Send(message);
    EXPECT_EQ(sender->Count(), withAdapters ? 1u : 0u) << "nothing after the stop";
    ManualClock::UninstallDefault();
  }
  oxclientbase::StatisticsConfiguration::ResetForTesting();
}

}  // namespace

}  // namespace oxtest::statistics_helper_test
