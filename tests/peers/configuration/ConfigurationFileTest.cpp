// The lab's configuration file and its statistics sink: what a file gives
// the configuration service, and the event keys of the device's batches and
// the figures of its sessions' statistics.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/commands/BCommand.h"
#include "statistics/BCommandWriter.h"
#include "statistics/SessionStatistics.pb.h"
#include "statistics/StatisticsEvent.h"
#include "tests/peers/configuration/ConfigurationFile.h"
#include "tests/peers/configuration/StatisticsSink.h"

namespace oxtest {
namespace {

using peers::ConfigurationService;
using peers::WireBytesT;

// The input covers the line forms side by side: a comment, an empty line, a CRLF ending and all
// five kinds. Each setting line reads as feature, key, kind and value, so "9 3 uint 258" lands
// under feature 9 with key 3.
TEST(ConfigurationFileTest, EachKindGivesTheBytesOfItsValue) {
  std::string error;
  const auto features = peers::ParseConfigurationFile(
      "# settings\n\n9 2 text https://console x\n9 3 uint 258\r\n5 1 hex 0a 0B\n5 2 bool 1\n1 1 events OX/GUI/GRA/STAT\n",
      error);
  ASSERT_TRUE(features) << error;
  // Two settings for feature 9 show that the comment and the empty line added nothing; the
  // assertion also guards the indexing below.
  ASSERT_EQ(features->at(9).size(), 2u);
  const std::string url = "https://console x";
  // The text runs to the end of the line, so the space inside it belongs to the value.
  EXPECT_EQ(features->at(9)[0].value, WireBytesT(url.begin(), url.end()));
  EXPECT_EQ(features->at(9)[1].key, 3u);
  // A uint becomes four bytes, lowest first: 258 is 1 * 256 + 2, hence 2, 1, 0, 0. The carriage
  // return after the number must not disturb it.
  EXPECT_EQ(features->at(9)[1].value, (WireBytesT{2, 1, 0, 0}));
  EXPECT_EQ(features->at(5)[0].value, (WireBytesT{0x0a, 0x0b}));
  EXPECT_EQ(features->at(5)[1].value, WireBytesT{1});
  // The value of an events line is a list of byte arrays in the form ReadList takes, with one
  // element for the single key given here.
  const auto events = ConfigurationService::ReadList(features->at(1)[0].value);
  ASSERT_TRUE(events);
  ASSERT_EQ(events->size(), 1u);
  // The byte form the product reads back into the event.
  const oxhelper::StatisticsEvent event = oxhelper::StatisticsEvent::FromByteArray(
      oxhelper::MakeByteArrayTuple(events->front().data(), events->front().size()));
  // The key's parts map by position: in OX/GUI/GRA/STAT the third part is G and the fourth is E.
  EXPECT_EQ(event.GetHeader().at("G"), "GRA");
  EXPECT_EQ(event.GetHeader().at("E"), "STAT");
}

TEST(ConfigurationFileTest, ALineThatDoesNotReadIsNamedAndNothingIsTaken) {
  // The first case puts a good line ahead of the bad one: the whole parse still fails, and the
  // count starts at 1. Among the others, 4294967296 is one more than 32 bits hold, "abc" has an
  // odd number of hex digits, and the event keys have three parts or an empty one.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"9 2 text x\nnine 2 text x\n", "line 2"},
      {"9 3 uint 4294967296\n", "line 1"},
      {"9 3 uint -1\n", "line 1"},
      {"9 4 bool yes\n", "line 1"},
      {"9 5 hex abc\n", "line 1"},
      {"1 1 events OX/GUI/STAT\n", "line 1"},
      {"1 1 events OX//GRA/STAT\n", "line 1"},
      {"9 6 float 1.5\n", "unknown kind"},
  };
  for (const auto& [text, expected] : cases) {
    std::string error;
    EXPECT_FALSE(peers::ParseConfigurationFile(text, error)) << text;
    // Only a fragment of the message is looked for, so its remaining wording may change freely.
    EXPECT_NE(error.find(expected), std::string::npos) << text << " -> " << error;
  }
}

TEST(StatisticsSinkTest, ABatchOfTheWriterIsAcceptedAndItsEventKeysRecorded) {
  peers::StatisticsSink sink;
  // N, L, G and E form the printed key, in that order; V travels in the header but does not appear
  // in the expected line.
  oxhelper::StatisticsHeader header{{"N", "OX"}, {"L", "NET"}, {"G", "SESS"}, {"E", "STAT"}, {"V", "1"}};
  const auto first = oxclientbase::BCommandWriter::MakeEventCommand(header, oxhelper::MakeByteArrayTuple("ab", 2));
  // The header is changed after the first command was made, yet that command must still be
  // reported as STAT.
  header["E"] = "OTHER";
  const auto second = oxclientbase::BCommandWriter::MakeEventCommand(header, oxhelper::ByteArrayTuple());
  const oxhelper::ByteArrayTuple batch = oxclientbase::BCommandWriter::MakeBatchCommand({first, second}).Serialize();
  // The tuple holds the size in first and the bytes in second, so this range copies the complete
  // batch.
  const auto answer = sink.Handle(1000, WireBytesT(batch.second.get(), batch.second.get() + batch.first));
  ASSERT_TRUE(answer);
  ASSERT_EQ(sink.Batches().size(), 1u);
  EXPECT_EQ(peers::StatisticsSink::Line(sink.Batches()[0]),
            "statistics: batch of 2 events from 1000: OX/NET/SESS/STAT OX/NET/SESS/OTHER");
  // Two bytes without any event are still answered, and they are recorded as a second batch with
  // an empty event list.
  EXPECT_TRUE(sink.Handle(1000, WireBytesT{1, 0}));
  EXPECT_TRUE(sink.Batches()[1].events.empty());
}

// The sink reads a session's statistics with its own reader; the message is
// written here by the product's schema: every kind of field by its name
// (negative numbers and enums, a text, the nested core data), a field the
// schema does not name, and a message cut short.
TEST(StatisticsSinkTest, ASessionsStatisticsAreReadFieldByField) {
  oxstatisticsevents::SessionStatistics statistics;
  statistics.set_actionid(7);
  statistics.set_connectiontype(oxstatisticsevents::SESSION_TYPE_ENUM_3);
  statistics.set_proxysettings(oxstatisticsevents::PROXY_SETTINGS_ENUM_MINUS_1);
  statistics.set_reconnectsperformed(1);
  statistics.set_sessiongracefullyclosed(true);
  statistics.set_bandwidth(-1);
  statistics.set_platform("arm \"x\"\n");
  statistics.set_passiveconnectiontype(oxstatisticsevents::CONNECTION_MODE_ENUM_7);
  statistics.set_udpactiveduration(300);
  // Asking for the mutable submessage marks it as present although nothing in it is set, so it is
  // written with length zero and read back as "(0 bytes)".
  statistics.mutable_coredata();
  std::string bytes = statistics.SerializeAsString();
  // The tag is a varint: 0x40 + (0x0c << 7) = 1600, and 1600 >> 3 = 200 with wire type 0. Appended
  // after the serialized message, it must come out as the last figure.
  bytes += std::string("\xc0\x0c\x05", 3);  // field 200, varint 5
  const WireBytesT message(bytes.begin(), bytes.end());

  const peers::StatisticsSink::Figures figures = peers::StatisticsSink::ReadSessionStatistics(message);
  // The order matters in this comparison and is that of the serialized fields, not of the setters:
  // ProxySettings precedes ConnectionType although it was set later.
  const peers::StatisticsSink::Figures expected = {
      {"ActionID", "7"},           {"ProxySettings", "-1"},        {"ConnectionType", "3"},
      {"ReconnectsPerformed", "1"}, {"SessionGracefullyClosed", "true"}, {"BandWidth", "-1"},
      {"Platform", "\"arm \\\"x\\\"\\x0a\""}, {"PassiveConnectionType", "7"}, {"UdpActiveDuration", "300"},
      {"CoreData", "(0 bytes)"},   {"field 200", "5"}};
  EXPECT_EQ(figures, expected);
  EXPECT_EQ(peers::StatisticsSink::FigureOf(figures, "UdpActiveDuration"), std::optional<std::string>("300"));
  // A field that was not set has no figure at all, rather than a zero.
  EXPECT_FALSE(peers::StatisticsSink::FigureOf(figures, "Latency"));

  // Cut inside the text's bytes: what came before it, then where it stopped.
  const std::size_t cut = bytes.find("arm");
  // The length before the text still announces 8 bytes, but only the "a" is kept, so the reader
  // runs out in the middle of Platform.
  const peers::StatisticsSink::Figures shortened =
      peers::StatisticsSink::ReadSessionStatistics(WireBytesT(message.begin(), message.begin() + cut + 1));
  ASSERT_FALSE(shortened.empty());
  EXPECT_EQ(shortened.back().name, "unreadable");
  EXPECT_EQ(peers::StatisticsSink::FigureOf(shortened, "BandWidth"), std::optional<std::string>("-1"));
  EXPECT_FALSE(peers::StatisticsSink::FigureOf(shortened, "Platform"));

  // In a batch: the session's line beside the event keys.
  oxhelper::StatisticsHeader header{{"N", "OX"}, {"L", "NET"}, {"G", "SESS"}, {"E", "STAT"}, {"V", "1"}};
  oxstatisticsevents::SessionStatistics small;
  small.set_reconnectsperformed(1);
  small.set_connectiontype(oxstatisticsevents::SESSION_TYPE_ENUM_7);
  const std::string smallBytes = small.SerializeAsString();
  const auto session = oxclientbase::BCommandWriter::MakeEventCommand(
      header, oxhelper::MakeByteArrayTuple(smallBytes.data(), smallBytes.size()));
  header["E"] = "OTHER";
  const auto other = oxclientbase::BCommandWriter::MakeEventCommand(header, oxhelper::MakeByteArrayTuple("ab", 2));
  // The other event goes first, so the session must be found by its event key and not by its place
  // in the batch. The payload "ab" of the other event must not produce a session line.
  const oxhelper::ByteArrayTuple batch = oxclientbase::BCommandWriter::MakeBatchCommand({other, session}).Serialize();
  peers::StatisticsSink sink;
  ASSERT_TRUE(sink.Handle(1000, WireBytesT(batch.second.get(), batch.second.get() + batch.first)));
  ASSERT_EQ(sink.Batches().size(), 1u);
  EXPECT_EQ(peers::StatisticsSink::SessionLines(sink.Batches()[0]),
            std::vector<std::string>{"statistics: session of 1000: ConnectionType=7 ReconnectsPerformed=1"});
}

}  // namespace
}  // namespace oxtest
