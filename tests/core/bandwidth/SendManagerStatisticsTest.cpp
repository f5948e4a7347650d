/*
 * Checks how the manager statistics message is filled, encoded and handed to a sender. The
 * fixture's recording sender supplies the core data and keeps the serialised bytes of enabled
 * events, which the tests parse, decode with protoc or compare byte for byte. A sender is either
 * installed with SetStatisticsEventSender, for the call without arguments, or passed straight to
 * the send or build function.
 */
#include "core/bandwidth/SendManagerStatistics.h"

#include "core/bandwidth/RecordingStatisticsSender.h"
#include "statistics/OXManagerStatistics.pb.h"

#include <gtest/gtest.h>

#include "tests/support/RequiredTool.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace oxtest::send_manager_statistics_test {

namespace {

bool HaveProtoc() { return oxtest::ToolOnPath("protoc"); }

class ManagerStatisticsTest : public ::testing::Test {
 protected:
  // The recording sender drops events whose key is not enabled, so without this the writer would
  // stay empty in the tests that send through it.
  void SetUp() override { sender->Enable(oxhelper::ManagerStatisticsEvent()); }
  // The installed sender outlives a test; left in place, it would still receive what the next test
  // sends.
  void TearDown() override { oxhelper::SetStatisticsEventSender(nullptr); }
  std::shared_ptr<oxtest::RecordingStatisticsSender> sender = std::make_shared<oxtest::RecordingStatisticsSender>();
};

TEST_F(ManagerStatisticsTest, SentUnderItsEventWithKindAndCoreData) {
  oxhelper::SetStatisticsEventSender(sender);
  oxhelper::SendManagerStatistics();
  ASSERT_EQ(sender->writer.size(), 1u);
  EXPECT_EQ(sender->writer[0].event.library, "CB");
  EXPECT_EQ(sender->writer[0].event.group, "OX");
  EXPECT_EQ(sender->writer[0].event.event, "MGMR");
  EXPECT_EQ(sender->fillCalls, 1);

  oxstatisticsevents::OXManagerStatistics parsed;
  ASSERT_TRUE(parsed.ParseFromString(sender->writer[0].bytes));
  EXPECT_TRUE(parsed.has_kind());
  EXPECT_EQ(parsed.kind(), oxstatisticsevents::MANAGER_STATISTICS_KIND_1);
  ASSERT_TRUE(parsed.has_coredata());
  const oxstatisticsevents::GenericCoreData& core = parsed.coredata();
  EXPECT_FALSE(core.has_wendrakeid()) << "client ID 0 is left out";
  EXPECT_EQ(core.platform(), oxstatisticsevents::OS_TYPE_5);
  EXPECT_TRUE(core.has_secondaryinstallationclass());
  EXPECT_EQ(core.productversion().versionbuild(), 71671u);
  for (bool present : {core.has_providednumber1(), core.has_providednumber2(), core.has_oxbrindleversion(),
                       core.has_category(), core.has_wincoredata(), core.has_applanguage()}) {
    EXPECT_FALSE(present);
  }
}

TEST_F(ManagerStatisticsTest, DecodesAsKindOneWithPlatformFive) {
  if (!HaveProtoc()) GTEST_SKIP() << "protoc is not installed";
  sender->clientId = 0;
  oxhelper::SendManagerStatistics(*sender);
  ASSERT_EQ(sender->writer.size(), 1u);
  // The process ID keeps parallel test processes off each other's file. The stream in the block
  // below is a temporary, so it is flushed and closed before protoc reads the file.
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("mgmr-" + std::to_string(::getpid()) + ".bin");
  { std::ofstream(file, std::ios::binary) << sender->writer[0].bytes; }
  const std::string decoded = ToolOutput("protoc --decode_raw < " + file.string());
  std::filesystem::remove(file);
  // Top level: field 1 (core data) then "2: 1"; inside, "5: 5" and no field 1.
  EXPECT_NE(decoded.find("\n2: 1\n"), std::string::npos) << decoded;
  EXPECT_EQ(decoded.rfind("1 {\n", 0), 0u) << decoded;
  EXPECT_NE(decoded.find("  5: 5\n"), std::string::npos) << decoded;
  // Two spaces of indent single out the core data's own field 1; the version's field 1 sits four
  // spaces deep and does not match.
  EXPECT_EQ(decoded.find("\n  1: "), std::string::npos) << decoded;
  EXPECT_NE(decoded.find("  14 {\n    1: 11\n    2: 0\n    3: 71671\n"), std::string::npos) << decoded;
}

TEST_F(ManagerStatisticsTest, CommittedBytesOfAFixedFill) {
  // Checked with protoc --decode_raw: 1 { 1: 123456 5: 5 6: 0 7: 0 9: "de-at" 10: "Y" 12: "x"
  // 14 { 1: 11 2: 0 3: 71671 4: "KQ" } } 2: 1 (fields in ascending order, whatever the fill order).
  oxstatisticsevents::GenericCoreData core;
  core.set_wendrakeid(123456);
  auto* version = core.mutable_productversion();
  version->set_versionmajor(11);
  version->set_versionminor(0);
  version->set_versionbuild(71671);
  version->set_edition("KQ");
  core.set_platform(oxstatisticsevents::OS_TYPE_5);
  core.set_osversion("x");
  core.set_systemlanguage("de-at");
  core.set_secondaryinstallationclass(oxstatisticsevents::INSTALLATION_CLASS_0);
  core.set_installationclass(oxstatisticsevents::INSTALLATION_CLASS_0);
  core.set_country("Y");
  // Merges in a prepared core and keeps the bytes of the last send, with no enable check, so
  // values of the machine such as its OS version stay out of the comparison.
  struct FixedSender : oxhelper::IStatisticsEventSender {
    oxstatisticsevents::GenericCoreData core;
    std::string bytes;
    void FillCoreData(oxstatisticsevents::GenericCoreData& c) override { c.MergeFrom(core); }
    void Send(const oxhelper::StatisticsEventName&, const google::protobuf::MessageLite& m) override {
      bytes = m.SerializeAsString();
    }
  } fixed;
  fixed.core = core;
  oxhelper::SendManagerStatistics(fixed);
  // The explicit length is needed because the bytes contain zeros, and a plain C string would end
  // at the first. Lengths nest: the version takes 12 bytes (0x0c), the core data 37 (0x25), and
  // its two-byte header plus two bytes for the kind make 41. The literals are split so that the
  // "de" of "de-at" is not read as part of the hex escape before it.
  const std::string expected(
      "\x0a\x25"
      "\x08\xc0\xc4\x07"
      "\x28\x05"
      "\x30\x00"
      "\x38\x00"
      "\x4a\x05" "de-at"
      "\x52\x01" "Y"
      "\x62\x01" "x"
      "\x72\x0c" "\x08\x0b\x10\x00\x18\xf7\xaf\x04\x22\x02" "KQ"
      "\x10\x01",
      41);
  EXPECT_EQ(fixed.bytes, expected);
}

TEST_F(ManagerStatisticsTest, NothingReachesTheWriterWhenDisabledOrWithoutSender) {
  sender->enabled.clear();
  oxhelper::SetStatisticsEventSender(sender);
  oxhelper::SendManagerStatistics();
  EXPECT_TRUE(sender->writer.empty());

  oxhelper::SetStatisticsEventSender(nullptr);
  oxhelper::SendManagerStatistics();  // dropped without a sender
  // The one fill comes from the disabled send: the message is built before the sender looks at
  // whether the event is enabled. The call without a sender adds none.
  EXPECT_EQ(sender->fillCalls, 1);
}

TEST_F(ManagerStatisticsTest, CoreDataFollowsTheFillRules) {
  sender->clientId = 987654321;
  sender->preferredLanguages = {L"DE-AT", L"en"};
  sender->languageProvider = [] { return std::wstring(L"zhTW"); };
  oxstatisticsevents::OXManagerStatistics message = oxhelper::BuildManagerStatistics(*sender);
  const auto& core = message.coredata();
  EXPECT_EQ(core.wendrakeid(), 987654321u);
  // The first preferred language is lower-cased, DE-AT to de-at, while the application language
  // keeps its case.
  EXPECT_EQ(core.systemlanguage(), "de-at");
  EXPECT_EQ(core.applanguage(), "zhTW");
  EXPECT_EQ(core.country(), "Germany");
  EXPECT_EQ(core.productversion().edition(), "KQ");

  sender->preferredLanguages.clear();
  EXPECT_EQ(oxhelper::BuildManagerStatistics(*sender).coredata().systemlanguage(), "en");
}

}  // namespace

}  // namespace oxtest::send_manager_statistics_test
