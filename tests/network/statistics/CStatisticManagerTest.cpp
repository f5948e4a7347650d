// The statistic store: the kinds' checks, the entries and the message they
// fill, the master report and the session event built from two stores, and
// the GUI side's statistics commands.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/commands/BCommand.h"
#include "network/statistics/CStatisticManager.h"
#include "statistics/ClientStatisticsEvent.h"
#include "statistics/StatisticsEvent.h"
#include "support/HexText.h"
#include "support/LogCapture.h"
#include "tests/statistics/StatisticsTestDoubles.h"

namespace oxtest::c_statistic_manager_test {
namespace {

using oxnetwork::CStatisticManager;
using oxnetwork::StatisticValue;

// The entry of a key, when the store has one.
std::optional<CStatisticManager::Entry> EntryOf(const CStatisticManager& store, std::int32_t key) {
  const auto entries = store.GetEntries();
  const auto found = entries.find(key);
  if (found == entries.end()) return std::nullopt;
  return found->second;
}

// The parameter of the store's master report, as hexadecimal text ("" when absent).
std::string ReportParam(const CStatisticManager& store, std::uint8_t id) {
  oxhelper::BCommand command;
  store.CopyToCommand(command);
  return command.HasParam(id) ? HexText(command.GetParam(id)) : std::string();
}

struct SetterCase {
  const char* what;
  std::function<void(CStatisticManager&)> set;
  std::int32_t key;
  bool entry;            // an entry was made
  std::uint64_t number;  // its number
  std::wstring text;     // its text
  std::string param;     // the master report's parameter ("" none)
  bool fieldSet;         // the message's field has its presence bit
  bool wrongTypeLine;    // "Wrong data type" for the key
};

// Each setter against the kinds: ranges on the 64-bit value as passed, text
// lengths, the wrong alternative (entry only, logged), an enum value outside
// its set (entry only, quiet), the key without a field.
TEST(CStatisticManagerTest, SettersCheckTheKindAndTheFieldTakesOnlyItsAlternative) {
  using S = CStatisticManager;
  const std::vector<SetterCase> cases = {
      {"byte 256", [](S& s) { s.SetUnsigned(2, 256); }, 2, false, 0, L"", "", false, false},
      {"byte 255", [](S& s) { s.SetUnsigned(2, 255); }, 2, true, 255, L"", "ff", true, false},
      {"byte -1 signed", [](S& s) { s.SetSigned(2, -1); }, 2, false, 0, L"", "", false, false},
      {"short -1", [](S& s) { s.SetSigned(108, -1); }, 108, true, ~0ULL, L"", "ffff", true, false},
      {"short 32768", [](S& s) { s.SetSigned(108, 32768); }, 108, false, 0, L"", "", false, false},
      {"short -32768 as unsigned pattern", [](S& s) { s.SetUnsigned(75, static_cast<std::uint64_t>(-32768LL)); }, 75,
       true, static_cast<std::uint64_t>(-32768LL), L"", "0080", true, false},
      {"int 2^31", [](S& s) { s.SetUnsigned(0, 2147483648ULL); }, 0, false, 0, L"", "", false, false},
      {"int 2^31-1", [](S& s) { s.SetUnsigned(0, 2147483647ULL); }, 0, true, 2147483647ULL, L"", "ffffff7f", true,
       false},
      {"int with high bits", [](S& s) { s.SetUnsigned(0, 0x100000001ULL); }, 0, false, 0, L"", "", false, false},
      {"bool 2", [](S& s) { s.SetUnsigned(15, 2); }, 15, false, 0, L"", "", false, false},
      {"text2 DE", [](S& s) { s.SetText(9, L"DE"); }, 9, true, 0, L"DE", "440045000000", true, false},
      {"text2 DEU", [](S& s) { s.SetText(9, L"DEU"); }, 9, false, 0, L"", "", false, false},
      {"text10 of 11", [](S& s) { s.SetText(7, std::wstring(11, L'x')); }, 7, false, 0, L"", "", false, false},
      {"empty text on a number key", [](S& s) { s.SetText(0, L""); }, 0, true, 0, L"", "", false, true},
      {"text on a number key", [](S& s) { s.SetText(0, L"1"); }, 0, false, 0, L"", "", false, false},
      {"number on a text key", [](S& s) { s.SetUnsigned(9, 1); }, 9, false, 0, L"", "", false, false},
      {"bool on a text key", [](S& s) { s.SetBool(9, true); }, 9, false, 0, L"", "", false, false},
      {"unsigned on a bool field", [](S& s) { s.SetUnsigned(15, 1); }, 15, true, 1, L"", "01", false, true},
      {"bool on a bool field", [](S& s) { s.SetBool(15, true); }, 15, true, 1, L"", "01", true, false},
      {"bool on a byte key, no range test", [](S& s) { s.SetBool(2, true); }, 2, true, 1, L"", "01", false, true},
      {"signed on an unsigned field", [](S& s) { s.SetSigned(35, 5); }, 35, true, 5, L"", "05000000", false, true},
      {"enum 0 outside its set", [](S& s) { s.SetUnsigned(113, 0); }, 113, true, 0, L"", "", false, false},
      {"enum 1 in its set", [](S& s) { s.SetUnsigned(113, 1); }, 113, true, 1, L"", "01", true, false},
      {"machine identifier", [](S& s) { s.SetText(115, L"M"); }, 115, true, 0, L"M", "4d000000", false, false},
      {"machine identifier as number", [](S& s) { s.SetUnsigned(115, 1); }, 115, false, 0, L"", "", false, false},
      {"zero is kept but not reported", [](S& s) { s.SetUnsigned(35, 0); }, 35, true, 0, L"", "", true, false},
      {"false is kept but not reported", [](S& s) { s.SetBool(15, false); }, 15, true, 0, L"", "", true, false},
  };
  for (const SetterCase& c : cases) {
    SCOPED_TRACE(c.what);
    LogCapture log;
    CStatisticManager store;
    c.set(store);
    const std::optional<CStatisticManager::Entry> entry = EntryOf(store, c.key);
    ASSERT_EQ(entry.has_value(), c.entry);
    if (entry) {
      EXPECT_EQ(entry->number, c.number);
      EXPECT_EQ(entry->text, c.text);
    }
    EXPECT_EQ(ReportParam(store, static_cast<std::uint8_t>(c.key)), c.param);
    const oxstatisticsevents::SessionStatistics message = store.GetMessage();
    if (c.fieldSet) {
      EXPECT_GT(message.ByteSizeLong(), 0u);
    } else {
      EXPECT_EQ(message.ByteSizeLong(), 0u);
    }
    EXPECT_EQ(
        log.Contains(L"ClientSessionStatistics::Wrong data type. Key: " + std::to_wstring(c.key) + L", Type", 300),
        c.wrongTypeLine);
  }
}

// The fields the examples name: key + 1 up to 114, the key from 116.
TEST(CStatisticManagerTest, KeysFillTheirOwnFields) {
  CStatisticManager store;
  store.SetUnsigned(2, 255);
  store.SetSigned(108, -1);
  store.SetBool(15, true);
  store.SetText(9, L"DE");
  store.SetUnsigned(116, 20);
  store.SetUnsigned(128, 7);
  store.SetText(109, L"arm");
  const oxstatisticsevents::SessionStatistics message = store.GetMessage();
  EXPECT_EQ(message.versionmajor(), 255u);
  EXPECT_EQ(message.latency(), -1);
  EXPECT_TRUE(message.has_listenonport5938() && message.listenonport5938());
  EXPECT_EQ(message.windowscountry(), "DE");
  EXPECT_EQ(message.maxudppunches(), 20u);
  EXPECT_EQ(message.udptorouteractiveduration(), 7u);
  EXPECT_EQ(message.platform(), "arm");
}

// Keys come from the GUI side's commands: one outside 0 to 128 is ignored
// with a line, never looked up.
TEST(CStatisticManagerTest, AKeyOutsideTheTableIsIgnoredWithALine) {
  for (const std::int32_t key : {-1, 129, 1000000, INT32_MIN}) {
    SCOPED_TRACE(key);
    LogCapture log;
    CStatisticManager store;
    store.SetUnsigned(key, 1);
    store.SetSigned(key, 1);
    store.SetBool(key, true);
    store.SetText(key, L"");
    store.SetSessionStatistic(key, 1);
    EXPECT_TRUE(store.GetEntries().empty());
    EXPECT_TRUE(log.Contains(L"CStatisticManager: key " + std::to_wstring(key) + L" out of range", 300));
  }
}

// The master report: command 37 of class 3, keys 1 and 6 set on the
// machine-wide store, a session entry replacing the machine-wide one.
TEST(CStatisticManagerTest, TheMasterReportMergesBothStoresTheSessionWinning) {
  CStatisticManager machine;
  CStatisticManager session;
  machine.SetText(109, L"arm");
  machine.SetUnsigned(111, 4);
  machine.SetUnsigned(35, 100);
  session.SetUnsigned(35, 59);
  session.SetText(115, L"mid");
  oxhelper::BCommand command(9);
  command.AddParamInt(200, 1);
  ASSERT_TRUE(machine.ComposeMasterReport(session, 123456789, 0, command));
  EXPECT_EQ(command.GetCommandType(), 37);
  EXPECT_EQ(command.GetCommandClass(), 3);
  EXPECT_FALSE(command.HasParam(200));
  EXPECT_FALSE(command.HasParam(250));
  EXPECT_EQ(HexText(command.GetParam(109)), "610072006d000000");
  EXPECT_EQ(HexText(command.GetParam(111)), "04");
  EXPECT_EQ(HexText(command.GetParam(35)), "3b000000");
  EXPECT_EQ(HexText(command.GetParam(1)), "15cd5b07");
  // Licence 0 adds nothing; the own ID stays in the machine-wide store.
  EXPECT_FALSE(command.HasParam(6));
  EXPECT_EQ(HexText(command.GetParam(115)), "6d00690064000000");
  EXPECT_EQ(EntryOf(machine, 1)->number, 123456789u);
  EXPECT_FALSE(EntryOf(session, 1).has_value());
  // What the report carries reads back whole.
  const oxhelper::ByteArrayTuple bytes = command.Serialize();
  oxhelper::BCommand back;
  EXPECT_EQ(back.TryDeserialize(bytes.second.get(), bytes.first), bytes.first);
  EXPECT_EQ(back, command);
}

// The event: the machine-wide message with the session's merged over it and
// the core data, under the SessionStatistics event; nothing while the event
// is not enabled.
TEST(CStatisticManagerTest, TheSessionEventMergesBothMessagesWithTheCoreData) {
  CStatisticManager machine;
  CStatisticManager session;
  machine.SetText(109, L"arm");
  machine.SetUnsigned(35, 100);
  session.SetUnsigned(35, 59);
  session.SetBool(106, true);
  const auto writer = std::make_shared<RecordingStatisticsWriter>();
  const auto configuration = std::make_shared<StatisticsConfigurationDouble>();
  oxhelper::StatisticsHandle handle = oxhelper::StatisticsEvent::Install(writer, configuration);
  machine.SendSessionEvent(session);
  EXPECT_TRUE(writer->Reports().empty());
  configuration->Enable(oxclientbase::kEventNetSessStat);
  machine.SendSessionEvent(session);
  oxhelper::StatisticsEvent::Uninstall(handle);
  ASSERT_EQ(writer->Reports().size(), 1u);
  EXPECT_EQ(writer->Reports()[0].header, oxclientbase::kEventNetSessStat.GetHeader());
  oxstatisticsevents::SessionStatistics event;
  ASSERT_TRUE(event.ParseFromString(writer->Reports()[0].bytes));
  EXPECT_EQ(event.platform(), "arm");
  EXPECT_EQ(event.connectionduration(), 59u);
  EXPECT_TRUE(event.udpoverlan());
  EXPECT_TRUE(event.has_coredata());
  // The stores keep their own messages.
  EXPECT_EQ(machine.GetMessage().connectionduration(), 100u);
  EXPECT_FALSE(machine.GetMessage().has_coredata());
}

struct CommandCase {
  const char* what;
  std::function<void(oxhelper::BCommand&)> fill;
  std::optional<std::uint64_t> number;
  std::optional<std::wstring> text;
};

// Control command 23 (machine-wide) and session command 13 carry the key in
// parameter 1 and the value in the first present of their four parameters.
TEST(CStatisticManagerTest, StatisticCommandsTakeTheFirstPresentValue) {
  // Machine-wide: 2 signed, 3 unsigned, 4 flag, 5 text. Key 34 is a signed
  // Int, 7 a text.
  const std::vector<CommandCase> global = {
      {"signed",
       [](oxhelper::BCommand& c) {
         c.AddParamInt64(2, -5);
         c.AddParamUInt64(3, 7);
       },
       static_cast<std::uint64_t>(-5LL), std::nullopt},
      {"unsigned",
       [](oxhelper::BCommand& c) {
         c.AddParamUInt64(3, 7);
         c.AddParamBool(4, true);
       },
       7, std::nullopt},
      {"flag",
       [](oxhelper::BCommand& c) {
         c.AddParamBool(4, true);
         c.AddParamString(5, L"");
       },
       1, std::nullopt},
      {"signed of the wrong size is passed over",
       [](oxhelper::BCommand& c) {
         c.AddParamInt(2, -5);
         c.AddParamUInt64(3, 9);
       },
       9, std::nullopt},
      {"none", [](oxhelper::BCommand&) {}, std::nullopt, std::nullopt},
  };
  for (const CommandCase& c : global) {
    SCOPED_TRACE(c.what);
    CStatisticManager store;
    oxhelper::BCommand command(23, 1, std::shared_ptr<const oxhelper::BCommand>());
    command.AddParamInt(1, 34);
    c.fill(command);
    store.ReceivedGlobalStatistic(command);
    const auto entry = EntryOf(store, 34);
    ASSERT_EQ(entry.has_value(), c.number.has_value());
    if (entry) EXPECT_EQ(entry->number, *c.number);
  }
  // Session: 2 signed, 5 unsigned, 6 flag, 3 text.
  CStatisticManager session;
  oxhelper::BCommand unsignedValue(13, 2, std::shared_ptr<const oxhelper::BCommand>());
  unsignedValue.AddParamInt(1, 35);
  unsignedValue.AddParamUInt64(5, 12);
  unsignedValue.AddParamUInt64(3, 99);
  session.ReceivedSessionStatistic(unsignedValue);
  EXPECT_EQ(EntryOf(session, 35)->number, 12u);
  oxhelper::BCommand text(13, 2, std::shared_ptr<const oxhelper::BCommand>());
  text.AddParamInt(1, 120);
  text.AddParamString(3, L"app");
  session.ReceivedSessionStatistic(text);
  EXPECT_EQ(EntryOf(session, 120)->text, L"app");
  EXPECT_EQ(session.GetMessage().sdksupportedappidentifier(), "app");
  oxhelper::BCommand flag(13, 2, std::shared_ptr<const oxhelper::BCommand>());
  flag.AddParamInt(1, 40);
  flag.AddParamBool(6, true);
  session.ReceivedSessionStatistic(flag);
  EXPECT_TRUE(session.GetMessage().sessionchatused());
  // Without its key the command changes nothing.
  oxhelper::BCommand keyless(13, 2, std::shared_ptr<const oxhelper::BCommand>());
  keyless.AddParamUInt64(5, 1);
  const std::size_t before = session.GetEntries().size();
  session.ReceivedSessionStatistic(keyless);
  EXPECT_EQ(session.GetEntries().size(), before);
}

// The settings' and the hub's ways in: SetSessionStatistic through the
// setter of the field's value, Record through the value's alternative.
TEST(CStatisticManagerTest, SettingsAndHubReachTheSettersOfTheirValues) {
  CStatisticManager store;
  store.SetSessionStatistic(15, 1);
  store.SetSessionStatistic(107, -1);
  store.SetSessionStatistic(116, 20);
  store.SetSessionStatistic(9, 1);
  const oxstatisticsevents::SessionStatistics message = store.GetMessage();
  EXPECT_TRUE(message.listenonport5938());
  EXPECT_EQ(message.bandwidth(), -1);
  EXPECT_EQ(message.maxudppunches(), 20u);
  EXPECT_FALSE(EntryOf(store, 9).has_value());

  CStatisticManager hub;
  hub.Record(107, StatisticValue(std::int64_t{-1}));
  hub.Record(116, StatisticValue(std::uint64_t{3}));
  hub.Record(13, StatisticValue(true));
  hub.Record(104, StatisticValue(std::wstring(L"Phone")));
  const oxstatisticsevents::SessionStatistics recorded = hub.GetMessage();
  EXPECT_EQ(recorded.bandwidth(), -1);
  EXPECT_EQ(recorded.maxudppunches(), 3u);
  EXPECT_TRUE(recorded.vpninstalled());
  EXPECT_EQ(recorded.androidmodel(), "Phone");
}

}  // namespace
}  // namespace oxtest::c_statistic_manager_test
