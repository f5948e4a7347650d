// The hole-punching statistics record: what each recording call writes, and
// the one report on destruction (result 6 when none was set, the core data,
// only when the configuration enables the event).

#include "network/udp/HolePunchStatistics.h"

#include "statistics/ClientStatisticsEvent.h"
#include "statistics/GenericStatisticsWriter.h"
#include "statistics/HolepunchingStatistics.pb.h"
#include "statistics/StatisticsConfiguration.h"
#include "tests/statistics/StatisticsTestDoubles.h"

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/udp.hpp>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace oxtest::hole_punch_statistics_test {

namespace {

using oxnetwork::HolePunchStatistics;
using Message = oxstatisticsevents::UdpHolePunching;
namespace CK = oxclientbase::ClientSettingsKeys;

// The list holds a single event, the path for hole punching. Until a test delivers it to the
// adapter, the event is not enabled and nothing is reported.
const std::string kUdphpPayload = EventListPayload({{"OX", "NET", "CONN", "UDPHP"}});

boost::asio::ip::udp::endpoint Endpoint(const char* address, std::uint16_t port) {
  return {boost::asio::ip::make_address(address), port};
}

// The record's bytes without the core data.
std::string FieldsWithoutCoreData(Message message) {
  // Takes the message by value, so clearing leaves the caller's copy whole. The remaining bytes
  // can be compared exactly: field 12 with value 6 is 0x60 0x06, as the tag is 12 * 8 + 0 = 96 =
  // 0x60.
  message.clear_coredata();
  return message.SerializeAsString();
}

// Configuration, writer settings and installed writer are global state that outlives a single
// test, so the fixture sets all three up and takes them down again. Tests that only look at the
// record's fields do without it.
class HolePunchStatisticsTest : public ::testing::Test {
 protected:
  HolePunchStatisticsTest() {
    oxclientbase::StatisticsConfiguration::ResetForTesting();
    SetStatisticsSetting(*settings, CK::ClientIdOfSession, 7);
    oxclientbase::StatisticsConfiguration::Init(adapters.Factory(), settings);
    oxclientbase::GenericStatisticsWriter::SetSettings(settings);
    // The writer is installed with the configuration, so this has to follow Init; the destructor
    // goes the other way and uninstalls it before the configuration is reset.
    handle = oxhelper::StatisticsEvent::Install(writer, oxclientbase::StatisticsConfiguration::Get());
  }
  ~HolePunchStatisticsTest() override {
    oxhelper::StatisticsEvent::Uninstall(handle);
    oxclientbase::GenericStatisticsWriter::SetSettings({});
    oxclientbase::StatisticsConfiguration::ResetForTesting();
  }

  std::shared_ptr<oxclientbase::ClientSettings> settings = MakeStatisticsSettings();
  AdapterFactoryRecord adapters;
  std::shared_ptr<RecordingStatisticsWriter> writer = std::make_shared<RecordingStatisticsWriter>();
  oxhelper::StatisticsHandle handle;
};

TEST_F(HolePunchStatisticsTest, UntouchedRecordReportsCoreDataNoResultAndSessionValueOnce) {
  adapters.adapter->Deliver(kUdphpPayload);
  HolePunchStatistics statistics;
  statistics.SetSessionValue(0);
  statistics.SendAndDestroy();
  // The second call must add nothing: the record marks itself as sent, and the test finds exactly
  // one report.
  statistics.SendAndDestroy();
  const auto reports = writer->Reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].header, oxclientbase::kEventNetConnUdphp.GetHeader());
  Message message;
  ASSERT_TRUE(message.ParseFromString(reports[0].bytes));
  ASSERT_TRUE(message.has_coredata());
  EXPECT_EQ(message.coredata().wendrakeid(), 7u);
  // Field 12 = 6 and field 13 = 0, nothing else.
  EXPECT_EQ(FieldsWithoutCoreData(message), std::string("\x60\x06\x68\x00", 4));
  EXPECT_FALSE(statistics.Message().has_result()) << "cleared once sent";
}

TEST_F(HolePunchStatisticsTest, NothingIsReportedWhileTheEventIsNotEnabled) {
  HolePunchStatistics statistics;
  statistics.SetResult(7);
  statistics.SendAndDestroy();
  EXPECT_TRUE(writer->Reports().empty());
  // The record counts as sent even though nothing was written, so enabling the event later would
  // not bring out an old report.
  EXPECT_TRUE(statistics.IsSent());
}

TEST(HolePunchStatisticsFieldsTest, ResultsTakeOnlyValidValuesAndTheLatestWins) {
  struct Case {
    std::vector<std::int32_t> results;
    bool present;
    std::int32_t expected;
  };
  // The values 0, 8 and -1 are ignored and leave an earlier result in place: 4 followed by 8 stays
  // 4. Among valid values the last one wins, so 2 followed by 4 gives 4.
  const std::vector<Case> cases = {
      {{0}, false, 0}, {{8}, false, 0}, {{-1}, false, 0}, {{2, 4}, true, 4},
      {{4, 0}, true, 4}, {{4, 8}, true, 4}, {{1}, true, 1},
  };
  for (const Case& c : cases) {
    HolePunchStatistics statistics;
    for (const std::int32_t r : c.results) statistics.SetResult(r);
    EXPECT_EQ(statistics.Message().has_result(), c.present);
    if (c.present) EXPECT_EQ(statistics.Message().result(), c.expected);
  }
  HolePunchStatistics statistics;
  statistics.SetResult(4);
  // Setting the endpoint also sets the result to Success, replacing the 4, and fills in port and
  // private flag. A later SetResult replaces Success again, so the order of the calls decides what
  // is reported.
  statistics.SetEndpoint(Endpoint("192.168.1.9", 4000));
  EXPECT_EQ(statistics.Message().result(), Message::Success);
  EXPECT_EQ(statistics.Message().udpport(), 4000u);
  EXPECT_TRUE(statistics.Message().privateendpoint());
  statistics.SetResult(3);
  EXPECT_EQ(statistics.Message().result(), Message::Exception);
  statistics.SetEndpoint(Endpoint("203.0.113.5", 4001));
  EXPECT_FALSE(statistics.Message().privateendpoint());
}

TEST(HolePunchStatisticsFieldsTest, PartnerPortsStopAtZeroAndAreWrittenUnpacked) {
  HolePunchStatistics statistics;
  const std::uint16_t ports[] = {5000, 5001, 0, 6000};
  statistics.AddValues(ports, 4);
  // Unpacked means that the tag 0x20, field 4 as a varint, is repeated for each port. 5000 is 39 *
  // 128 + 8, written as 0x88 0x27, low seven bits first. The 6000 behind the zero is missing.
  EXPECT_EQ(statistics.Message().SerializeAsString(), std::string("\x20\x88\x27\x20\x89\x27", 6));
  const std::uint16_t none[] = {0, 7000};
  statistics.AddValues(none, 2);
  EXPECT_EQ(statistics.Message().partnerports_size(), 2);

  // At most 20 per flow.
  std::vector<std::uint16_t> many(25);
  // The ports 100 to 124 contain no zero, so only the cap can end the list: 20 of 25 are kept.
  for (std::size_t i = 0; i < many.size(); ++i) many[i] = static_cast<std::uint16_t>(100 + i);
  HolePunchStatistics full;
  full.AddValues(many.data(), many.size());
  EXPECT_EQ(full.Message().partnerports_size(), 20);

  // The packed form reads the same.
  Message packed;
  // Tag 0x22 is field 4 with a length, here 4 bytes for both ports. Protobuf parsers accept either
  // form for a repeated number, so only the writing side is tied to the unpacked one.
  ASSERT_TRUE(packed.ParseFromString(std::string("\x22\x04\x88\x27\x89\x27", 6)));
  ASSERT_EQ(packed.partnerports_size(), 2);
  EXPECT_EQ(packed.partnerports(0), 5000u);
  EXPECT_EQ(packed.partnerports(1), 5001u);
}

TEST(HolePunchStatisticsFieldsTest, CountersAndFlags) {
  HolePunchStatistics statistics;
  EXPECT_FALSE(statistics.Message().has_punchessent());
  statistics.CountPunchSent();
  statistics.CountPunchSent();
  EXPECT_EQ(statistics.Message().punchessent(), 2u);

  // Loopback, the private range 10.x and link-local fe80:: do not count as public, and the field
  // stays absent instead of being 0. The two addresses after them raise it to 2.
  statistics.CountPublicPunchReceived(Endpoint("127.0.0.1", 1));
  statistics.CountPublicPunchReceived(Endpoint("10.1.2.3", 1));
  statistics.CountPublicPunchReceived(Endpoint("fe80::1", 1));
  EXPECT_FALSE(statistics.Message().has_publicpunchesreceived());
  statistics.CountPublicPunchReceived(Endpoint("203.0.113.5", 1));
  statistics.CountPublicPunchReceived(Endpoint("2001:db8::1", 1));
  EXPECT_EQ(statistics.Message().publicpunchesreceived(), 2u);

  statistics.SetAvailability(true);
  EXPECT_TRUE(statistics.Message().pinganswered());
  EXPECT_FALSE(statistics.Message().has_connectivityrequested());
  // The two values are not mirror images: true writes only that the ping was answered, while false
  // also marks the connectivity as requested.
  statistics.SetAvailability(false);
  EXPECT_FALSE(statistics.Message().pinganswered());
  EXPECT_TRUE(statistics.Message().connectivityrequested());

  // The setters write fields with quite different names: mode flag to requestudpmode, endpoint not
  // observed to fixedpeerendpoint, and connection value to maxpacketsize. These checks pin that
  // mapping.
  statistics.SetModeFlag(true);
  statistics.SetEndpointNotObserved(true);
  statistics.SetConnectionValue(1008);
  EXPECT_TRUE(statistics.Message().requestudpmode());
  EXPECT_TRUE(statistics.Message().fixedpeerendpoint());
  EXPECT_EQ(statistics.Message().maxpacketsize(), 1008u);
}

}  // namespace

}  // namespace oxtest::hole_punch_statistics_test
