// Feeds the statistic stores the GUI side's statistics commands: records of a
// selector byte and a command in its wire form (FuzzSupport.h). An even
// selector gives the command as control command 23 to the machine-wide store,
// an odd one as session command 13 to a session record, whose statistics take
// the flag or the statistic into the session store. Then the master report
// and the event are built from both stores.
// Properties: nothing escapes as an exception; every entry's key lies in 0 to
// 128 and its text within its kind's length; the report is command 37 of
// class 3 and reads back whole; the event reads back.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/commands/BCommand.h"
#include "fuzz/FuzzSupport.h"
#include "network/session/OXSessionInformation.h"
#include "network/statistics/CStatisticManager.h"
#include "network/statistics/SessionStatisticsiOS.h"
#include "network/statistics/StatisticKeys.h"

namespace oxfuzz::statistic_command_fuzz {
namespace {

constexpr std::size_t kMaxRecords = 64;

std::size_t LongestText(oxnetwork::StatisticKind kind) {
  switch (kind) {
    case oxnetwork::StatisticKind::Text2:
      return 2;
    case oxnetwork::StatisticKind::Text1000:
      return 1000;
    case oxnetwork::StatisticKind::Text10:
      return 10;
    default:
      return 0;
  }
}

void CheckEntries(const oxnetwork::CStatisticManager& store) {
  for (const auto& [key, entry] : store.GetEntries()) {
    const oxnetwork::StatisticKey* row = oxnetwork::FindStatisticKey(key);
    Check(row != nullptr);
    Check(entry.text.size() <= LongestText(row->kind));
  }
}

void Run(const std::uint8_t* data, std::size_t size) {
  oxnetwork::CStatisticManager machine;
  const std::shared_ptr<oxnetwork::OXSessionInformation> session = oxnetwork::OXSessionInformation::Create();
  oxnetwork::SessionStatisticsServices services;
  services.machineStore = [] { return std::shared_ptr<oxnetwork::CStatisticManager>(); };
  services.counters = [] { return std::shared_ptr<oxnetwork::CStatistics>(); };
  auto statistics = std::make_unique<oxnetwork::SessionStatisticsiOS>(*session, services);
  const oxnetwork::SessionStatistics& sessionStatistics = *statistics;
  session->sessionStatistics = std::move(statistics);
  SelectedCommands records(data, size, kMaxRecords);
  while (const std::optional<SelectedCommand> record = records.Next()) {
    if (record->selector % 2 == 0) {
      machine.ReceivedGlobalStatistic(*record->command);
    } else {
      session->ReceivedSessionStatistics(*record->command);
    }
  }
  const oxnetwork::CStatisticManager& sessionStore = sessionStatistics.GetSessionStore();
  CheckEntries(machine);
  CheckEntries(sessionStore);
  oxhelper::BCommand report;
  Check(machine.ComposeMasterReport(sessionStore, 123456789, 0, report));
  Check(report.GetCommandType() == 37 && report.GetCommandClass() == 3);
  const oxhelper::ByteArrayTuple bytes = report.Serialize();
  oxhelper::BCommand back;
  Check(back.TryDeserialize(bytes.second.get(), bytes.first) == bytes.first);
  Check(back == report);
  const oxstatisticsevents::SessionStatistics event = machine.ComposeSessionEvent(sessionStore);
  oxstatisticsevents::SessionStatistics parsed;
  Check(parsed.ParseFromString(event.SerializeAsString()));
  machine.SendSessionEvent(sessionStore);
}

}  // namespace
}  // namespace oxfuzz::statistic_command_fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return oxfuzz::RunQuietly(50, [&] { oxfuzz::statistic_command_fuzz::Run(data, size); });
}
