/*
 * Checks the collector that gathers the data of one login and sends it as a statistics event. Its
 * setters fill either the record or the current try; NewTry and SendStatistics move a try that has
 * content into the record. The fixture installs a recording writer, so the tests parse the bytes
 * that were really sent and compare them with what the setters were given. The installed writer
 * and the registered sender are global, which is why they are taken out again.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "authentication/AuthenticationInfoStatisticsServer.h"
#include "core/bandwidth/IStatisticsEventSender.h"
#include "core/runtime/Logging.h"
#include "statistics/ClientStatisticsEvent.h"
#include "statistics/GenericCoreData.pb.h"
#include "statistics/GenericStatisticsWriter.h"
#include "statistics/StatisticsEvent.h"
#include "support/LogCapture.h"
#include "tests/authentication/AuthenticationTestSupport.h"
#include "tests/statistics/StatisticsTestDoubles.h"

namespace oxtest::authentication_info_statistics_server_test {

namespace {

class AuthenticationInfoStatisticsServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    oxhelper::SetLogLevel(0);
    // The login event is enabled in the configuration before that configuration is installed.
    configuration->Enable(oxclientbase::kEventShLoginSrv);
    handle = oxhelper::StatisticsEvent::Install(writer, configuration);
  }
  // Each test has its own writer and configuration, so the installation must end with the test
  // that made it.
  void TearDown() override { oxhelper::StatisticsEvent::Uninstall(handle); }

  std::shared_ptr<RecordingStatisticsWriter> writer = std::make_shared<RecordingStatisticsWriter>();
  std::shared_ptr<StatisticsConfigurationDouble> configuration = std::make_shared<StatisticsConfigurationDouble>();
  oxhelper::StatisticsHandle handle;
  oxshared::AuthenticationInfoStatisticsServer collector;
  LogCapture log;
};

// One login's record as the event carries it; the collector starts afresh.
TEST_F(AuthenticationInfoStatisticsServerTest, TheRecordIsSentAsTheLoginEventAndStartsAfresh) {
  // Arrives in the bytes below as field 5 with the value 4, the maximum minus one.
  collector.SetMaxAttempts(5);
  collector.SetOfferedTypes({1, 2});
  collector.SetRemainingAttempts(5);
  collector.SetAuthenticationType(1);
  collector.SetPasswordKind(3);
  collector.SendStatistics(7, 123456789, 1);
  const auto reports = writer->Reports();
  ASSERT_EQ(reports.size(), 1u);
  oxstatisticsevents::AuthenticationInfosServer sent;
  // The ASSERT stops the test on bytes that do not parse, since the comparisons below would then
  // say nothing.
  ASSERT_TRUE(sent.ParseFromString(reports[0].bytes));
  // Field 2: the client's core data, filled by the sender that Install registered.
  EXPECT_EQ(sent.coredata().SerializeAsString(),
            oxclientbase::GenericStatisticsWriter::MakeCoreData().SerializeAsString());
  // Clear empties the message, but mutable_coredata keeps the field present, hence the "12 00" in
  // the expected bytes: field 2 with length 0.
  sent.mutable_coredata()->Clear();
  EXPECT_EQ(ToHex(sent.SerializeAsString()),
            ToHex(WireBytes("08 07 12 00 18 95 9A EF 3A 28 04 32 06 08 01 10 05 30 03 38 01 38 02 50 01")));
  // The header carries the event's name in three parts.
  EXPECT_EQ(reports[0].header.at("L"), "SH");
  EXPECT_EQ(reports[0].header.at("G"), "LOGIN");
  EXPECT_EQ(reports[0].header.at("E"), "SRV");
  EXPECT_TRUE(collector.WasSent());
  // A size of 0 means that no field is set at all, not merely that the values are zero.
  EXPECT_EQ(collector.GetRecord().ByteSizeLong(), 0u);
  EXPECT_EQ(collector.GetCurrentTry().ByteSizeLong(), 0u);
}

// The registered sender fills the record's core data (field 2), each time.
class CoreDataSender : public oxhelper::IStatisticsEventSender {
 public:
  // The counter is raised before it is written, so the first record gets 1 and the second 2.
  void FillCoreData(oxstatisticsevents::GenericCoreData& coreData) override { coreData.set_wendrakeid(++fills); }
  // Does nothing, yet both records reach the writer in the test below: the registered sender
  // supplies the core data but does not carry the event.
  void Send(const oxhelper::StatisticsEventName&, const google::protobuf::MessageLite&) override {}
  std::uint32_t fills = 0;
};

TEST_F(AuthenticationInfoStatisticsServerTest, TheCoreDataComeFromTheRegisteredSender) {
  auto sender = std::make_shared<CoreDataSender>();
  // Takes the place of the sender that Install registered.
  oxhelper::SetStatisticsEventSender(sender);
  collector.SendStatistics(7, 8, 2);
  collector.SendStatistics(7, 8, 2);
  // Done before the first ASSERT, which could leave the test early with this sender still
  // registered.
  oxhelper::SetStatisticsEventSender(nullptr);
  const auto reports = writer->Reports();
  ASSERT_EQ(reports.size(), 2u);
  for (std::uint32_t i = 0; i < 2; ++i) {
    oxstatisticsevents::AuthenticationInfosServer sent;
    ASSERT_TRUE(sent.ParseFromString(reports[i].bytes));
    ASSERT_TRUE(sent.has_coredata());
    EXPECT_EQ(sent.coredata().wendrakeid(), i + 1);
  }
}

// A try is appended when any of its fields is set, once; field 5 is the
// maximum minus one, signed.
TEST_F(AuthenticationInfoStatisticsServerTest, TriesAreAppendedOnlyWithContent) {
  // Nothing is set yet, so no try is appended. The 0 set next counts as content, the second NewTry
  // appends it, and the third finds an empty try again. That makes one try.
  collector.NewTry();
  collector.SetRemainingAttempts(0);
  collector.NewTry();
  collector.NewTry();
  // These two values open the second try. It is still the current one when the size is checked
  // below and joins the record only in SendStatistics.
  collector.SetAcceptedPasswordIndex(1);
  collector.SetPasswordCount(3);
  collector.SetMaxAttempts(3);
  collector.SetBlockDuration(60);
  collector.SetBlockCount(2);
  EXPECT_EQ(collector.GetRecord().tries_size(), 1);
  EXPECT_EQ(collector.GetRecord().allowedretries(), 2);
  // 0 - 1 must come out as -1 and not wrap to a large unsigned number.
  collector.SetMaxAttempts(0);
  EXPECT_EQ(collector.GetRecord().allowedretries(), -1);
  collector.SendStatistics(0, 0, 2);
  oxstatisticsevents::AuthenticationInfosServer sent;
  ASSERT_TRUE(sent.ParseFromString(writer->Reports().at(0).bytes));
  ASSERT_EQ(sent.tries_size(), 2);
  EXPECT_EQ(sent.tries(1).matchedpasswordindex(), 1u);
  EXPECT_EQ(sent.tries(1).passwordcount(), 3u);
  EXPECT_EQ(sent.blockseconds(), 60u);
  EXPECT_EQ(sent.failedattempts(), 2u);
  EXPECT_EQ(sent.result(), 2);
}

// Values come from the partner (the chosen type) and from callers; one that
// its enumeration does not hold is not recorded, and said so.
TEST_F(AuthenticationInfoStatisticsServerTest, AValueOutsideItsEnumerationIsNotRecorded) {
  // 8 is the highest type that is recorded, as the end of the test shows. The second value is
  // logged as 4294967295, so it is printed unsigned, while the password kind -1 keeps its sign.
  collector.SetAuthenticationType(9);
  collector.SetAuthenticationType(0xFFFFFFFF);
  collector.SetRetryInfoType(5);
  collector.SetPasswordKind(-1);
  collector.SetPasswordKind(5);
  EXPECT_EQ(collector.GetCurrentTry().ByteSizeLong(), 0u);
  collector.SetRejectReason(14);
  // Only the 9 is dropped from the list; 2 and 3 stay in order, which puts 3 at index 1.
  collector.SetOfferedTypes({2, 9, 3});
  // The result 7 is left out, but the event is still sent with its other fields.
  collector.SendStatistics(1, 2, 7);
  oxstatisticsevents::AuthenticationInfosServer sent;
  ASSERT_TRUE(sent.ParseFromString(writer->Reports().at(0).bytes));
  // All the values given for the try were refused, so it had no content and was not appended.
  EXPECT_EQ(sent.tries_size(), 0);
  EXPECT_FALSE(sent.has_loginresult());
  EXPECT_FALSE(sent.has_result());
  ASSERT_EQ(sent.offeredtypes_size(), 2);
  EXPECT_EQ(sent.offeredtypes(1), 3);
  for (const wchar_t* value : {L"9", L"4294967295", L"5", L"-1", L"14", L"7"}) {
    EXPECT_TRUE(log.Contains(std::wstring(L"AuthenticationInfoStatisticsServer: value ") + value + L" not recorded", 200))
        << testing::PrintToString(std::wstring(value));
  }
  // The edges of each enumeration are recorded.
  collector.SetAuthenticationType(8);
  collector.SetRetryInfoType(4);
  collector.SetPasswordKind(0);
  collector.SetRejectReason(13);
  EXPECT_EQ(collector.GetCurrentTry().authenticationtype(), 8);
  EXPECT_EQ(collector.GetCurrentTry().retryinfo(), 4);
  // Presence is tested for kind 0 because a getter returns a value for an unset field too.
  EXPECT_TRUE(collector.GetCurrentTry().has_passwordsource());
  EXPECT_EQ(collector.GetRecord().loginresult(), 13);
}

}  // namespace

}  // namespace oxtest::authentication_info_statistics_server_test
