// The start statistics: one report per start of the network side, as soon as
// the configuration enables it, none after the stop; and what the report
// says about this device.

#include "network/startup/OXStartStatistics.h"

#include "core/runtime/DeviceHelpers.h"
#include "core/settings/OwnWendrakeID.h"
#include "network/startup/NetworkStartup.h"
#include "network/startup/OXStartStatisticsIOS.h"
#include "platform/DeviceProfile.h"
#include "platform/Sysctl.h"
#include "statistics/ClientStatisticsEvent.h"
#include "statistics/GenericStatisticsWriter.h"
#include "statistics/StatisticsConfiguration.h"
#include "tests/statistics/StatisticsTestDoubles.h"
#include "tests/support/HexText.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace oxtest::ox_start_statistics_test {

namespace {

using oxnetwork::OXStartStatistics;
namespace CK = oxclientbase::ClientSettingsKeys;

// Two event lists: the first enables the start event, the second names a different event and so
// leaves the start event out.
const std::string kStartPayload = EventListPayload({{"OX", "NET", "STRT", "STAT"}});
const std::string kOtherPayload = EventListPayload({{"OX", "NET", "SESS", "STAT"}});

// The process's configuration over a test adapter, with the client id known,
// the core data's settings and a recording writer; the start and stop as the
// network side calls them.
class OXStartStatisticsTest : public ::testing::Test {
 protected:
  // The configuration belongs to the whole process, so what an earlier test left is cleared first.
  // It has to be initialised before Install, which is given the configuration. The client ID 7 set
  // here is the one expected in the report's core data.
  OXStartStatisticsTest() {
    oxclientbase::StatisticsConfiguration::ResetForTesting();
    SetStatisticsSetting(*settings, CK::ClientIdOfSession, 7);
    oxclientbase::StatisticsConfiguration::Init(adapters.Factory(), settings);
    oxclientbase::GenericStatisticsWriter::SetSettings(settings);
    handle = oxhelper::StatisticsEvent::Install(writer, oxclientbase::StatisticsConfiguration::Get());
  }
  // The statistics object goes first, while the configuration and the writer are still there; the
  // rest is undone in reverse order of the setup.
  ~OXStartStatisticsTest() override {
    OXStartStatistics::Shutdown();
    oxhelper::StatisticsEvent::Uninstall(handle);
    oxclientbase::GenericStatisticsWriter::SetSettings({});
    oxclientbase::StatisticsConfiguration::ResetForTesting();
  }

  void Start() { parts.createStartStatistics(); }
  void Stop() { parts.releaseStartStatistics(); }
  void Deliver(const std::string& payload) { adapters.adapter->Deliver(payload); }
  std::size_t Reports() const { return writer->Reports().size(); }

  const oxnetwork::NetworkStartParts parts = oxnetwork::DefaultNetworkStartParts();
  std::shared_ptr<oxclientbase::ClientSettings> settings = MakeStatisticsSettings();
  AdapterFactoryRecord adapters;
  std::shared_ptr<RecordingStatisticsWriter> writer = std::make_shared<RecordingStatisticsWriter>();
  oxhelper::StatisticsHandle handle;
};

TEST_F(OXStartStatisticsTest, EnabledAtTheStartItReportsOnceInsideTheStart) {
  Deliver(kStartPayload);
  Start();
  // Nothing is delivered between Start and this reading, so the report must have been made within
  // the call to Start.
  const auto reports = writer->Reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].header, oxclientbase::kEventNetStrtStat.GetHeader());
  oxstatisticsevents::OXStartStatistics message;
  ASSERT_TRUE(message.ParseFromString(reports[0].bytes));
  EXPECT_TRUE(message.has_coredata());
  EXPECT_EQ(message.coredata().wendrakeid(), 7u);
  EXPECT_FALSE(OXStartStatistics::GetInstance()) << "gone once it reported";

  // A later list with the event again reports nothing more.
  Deliver(kOtherPayload);
  Deliver(kStartPayload);
  EXPECT_EQ(Reports(), 1u);
}

TEST_F(OXStartStatisticsTest, EnabledLaterItReportsThenAndOnlyOnce) {
  Start();
  EXPECT_EQ(Reports(), 0u);
  EXPECT_TRUE(OXStartStatistics::GetInstance());
  Deliver(kOtherPayload);
  EXPECT_EQ(Reports(), 0u);
  Deliver(kStartPayload);
  EXPECT_EQ(Reports(), 1u);
  EXPECT_FALSE(OXStartStatistics::GetInstance());
  Deliver(kOtherPayload);
  Deliver(kStartPayload);
  EXPECT_EQ(Reports(), 1u);

  // A new start after a stop reports again.
  Stop();
  Start();
  EXPECT_EQ(Reports(), 2u);
}

TEST_F(OXStartStatisticsTest, StoppedBeforeTheEventIsEnabledItNeverReports) {
  Start();
  Stop();
  EXPECT_FALSE(OXStartStatistics::GetInstance());
  // The list arrives after the stop, when there is no longer an instance to act on it.
  Deliver(kStartPayload);
  EXPECT_EQ(Reports(), 0u);
}

TEST_F(OXStartStatisticsTest, AStopWhileTheListIsAppliedOnAnotherThreadLeavesAtMostOneReport) {
  for (int round = 0; round < 50; ++round) {
    SCOPED_TRACE(round);
    // Takes the start event out again after the previous round, so that Start finds it disabled
    // and the report is left to the thread below.
    Deliver(kOtherPayload);
    const std::size_t before = Reports();
    Start();
    // Delivery and stop race, and both outcomes are allowed: one report if the list is applied
    // first, none if the stop wins. The 50 rounds give different interleavings a chance.
    std::thread applier([&] { Deliver(kStartPayload); });
    Stop();
    // The thread must be finished before counting, or a report still being written could be
    // missed.
    applier.join();
    EXPECT_LE(Reports(), before + 1);
    EXPECT_FALSE(OXStartStatistics::GetInstance());
  }
}

// The wire form of the message with only the fields that `copy` takes.
template <class Copy>
std::string FieldsOf(const oxstatisticsevents::OXStartStatistics& message, Copy copy) {
  // Serialising writes just the fields that were set, so a message holding one copied field yields
  // the bytes of that field alone.
  oxstatisticsevents::OXStartStatistics only;
  copy(message, only);
  return HexText(oxhelper::MakeByteArrayTuple(only.SerializeAsString()));
}

TEST(OXStartStatisticsIOS, TheReportDescribesThisDevice) {
  struct Case {
    const char* name;
    const char* zone;
    std::optional<std::string> model;
    std::string offset;
  };
  // The offsets are the wire form of a zigzag varint in field 15, whose tag byte is 78. For
  // Kolkata 94 05 is 20 + 5 * 128 = 660, which stands for 330 minutes; e7 02 is 103 + 2 * 128 =
  // 359, which stands for -180. In the Etc zone names the sign is reversed, so GMT+3 lies west.
  const std::vector<Case> cases = {
      {"five and a half hours east", "Asia/Kolkata", std::string("iPhone8,1"), "789405"},
      {"three hours west, empty model", "Etc/GMT+3", std::string(), "78e702"},
      {"UTC, no model", "UTC", std::nullopt, "7800"},
  };
  oxplatform::ResetDeviceProfile();
  const char* const zone = std::getenv("TZ");
  // The value is copied because setenv may invalidate the pointer from getenv. An empty optional
  // records that TZ was not set at all, so that the end can unset it again.
  const std::optional<std::string> previousZone = zone ? std::optional<std::string>(zone) : std::nullopt;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setenv("TZ", c.zone, 1);
    oxplatform::OverrideSysctlForTesting("hw.model", c.model);
    oxplatform::OverrideSysctlForTesting("kern.osrelease", std::string("5.10.0"));
    oxnetwork::OXStartStatisticsIOS device;
    const oxstatisticsevents::OXStartStatistics message = device.MakeMessage();

    EXPECT_EQ(FieldsOf(message, [](const auto& from, auto& to) { to.set_utcoffsetminutes(from.utcoffsetminutes()); }),
              c.offset);
    EXPECT_EQ(FieldsOf(message, [](const auto& from, auto& to) { to.set_cpuname(from.cpuname()); }), "2200");
    // 18 is the tag of field 3 as a varint, followed by the value 1. The next two read the same
    // way: field 8 with 3, and field 10 with 1.
    EXPECT_EQ(FieldsOf(message, [](const auto& from, auto& to) { to.set_platformcode(from.platformcode()); }), "1801");
    EXPECT_EQ(FieldsOf(message, [](const auto& from, auto& to) { to.set_platformkind(from.platformkind()); }), "4003");
    EXPECT_EQ(FieldsOf(message, [](const auto& from, auto& to) { to.set_platformflag(from.platformflag()); }), "5001");
    // An empty model counts like a missing one: in both cases the field is left out of the
    // message.
    EXPECT_EQ(message.has_model(), c.model && !c.model->empty());
    if (message.has_model()) EXPECT_EQ(message.model(), *c.model);
    EXPECT_EQ(message.kernelversion(), "5.10.0");
    EXPECT_EQ(message.osversiontext(), "iPHo  932");
    EXPECT_EQ(message.bitness(),
              oxhelper::IsCPU64BitCapable() ? oxstatisticsevents::Bits64 : oxstatisticsevents::Bits32);
    // The expected values come from the device helpers at run time, so the test does not depend on
    // the machine it runs on.
    EXPECT_EQ(message.cpucount(), static_cast<std::uint32_t>(oxhelper::GetPhysicalCPUCount()));
    EXPECT_EQ(message.memorysize(), oxhelper::GetPhysicalMemorySize());
    EXPECT_FALSE(message.has_platformtext());
    EXPECT_FALSE(message.has_extratext());
    EXPECT_TRUE(message.has_coredata());
  }
  // The overrides and TZ hold for the whole process and would otherwise reach later tests.
  oxplatform::ClearSysctlOverridesForTesting();
  if (previousZone) setenv("TZ", previousZone->c_str(), 1);
  else unsetenv("TZ");
}

}  // namespace

}  // namespace oxtest::ox_start_statistics_test
