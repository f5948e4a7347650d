#pragma once
// A statistic store: numbered statistic keys (StatisticKeys.h) with typed
// values. The network side keeps one machine-wide store (from network start
// to shut-down, reached through the global pointer below) and one store per
// network session (owned by the session's SessionStatistics).
//
// Every value lives twice: as an entry (a number and a text), from which the
// master report's parameters are built, and as a field of a SessionStatistics
// message, from which the statistics event is built. A setter checks the
// value against the key's kind and changes nothing when it does not fit; the
// message takes a value only when it holds the field's alternative (otherwise
// "ClientSessionStatistics::Wrong data type. Key: %1%, Type %2%" at 300) and,
// for an enum field, lies in the enum's set. So the entry and the field may
// differ. A key outside 0 to 128 is ignored with "CStatisticManager: key %1%
// out of range" (300): keys also come from the GUI side's commands.
//
// Each store's mutex serialises its setters, its copying and its message;
// nothing is called out under it (the log lines are written after it is
// released). The master report holds the process-wide report lock across
// its setters and both copies, taking one store's mutex at a time; the event
// copies one store's message at a time and does not take the report lock.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "core/settings/IMachineSettingsServices.h"
#include "ipc/HubCollaborators.h"
#include "network/statistics/StatisticKeys.h"
#include "statistics/SessionStatistics.pb.h"

namespace oxhelper {
class BCommand;
}

namespace oxnetwork {

class CStatisticManager : public ISessionStatistics, public ISessionStatisticsCollector {
 public:
  struct Entry {
    std::uint64_t number = 0;
    std::wstring text;
  };
  // The master report's command.
  static constexpr std::uint8_t kMasterReportType = 37;
  static constexpr std::uint8_t kMasterReportClass = 3;

  CStatisticManager() = default;
  CStatisticManager(const CStatisticManager&) = delete;
  CStatisticManager& operator=(const CStatisticManager&) = delete;
  ~CStatisticManager() override = default;

  // The ranges of the numeric kinds are tested on the 64-bit value as passed.
  void SetUnsigned(std::int32_t key, std::uint64_t value);
  void SetSigned(std::int32_t key, std::int64_t value);
  // Any numeric kind, without a range test.
  void SetBool(std::int32_t key, bool value);
  // Up to the kind's length in wide characters (0 for a numeric kind); the
  // message gets the UTF-8 form.
  void SetText(std::int32_t key, const std::wstring& text);

  // Adds one parameter per entry, in ascending key order, with the key as its
  // id and the kind's width; 0, false and "" add nothing.
  void CopyToCommand(oxhelper::BCommand& command) const;
  // The machine-wide store's report: keys 1 (own ID) and 6 (licence number)
  // set here, then `command` replaced by command 37 of class 3 with this
  // store's entries and then the session store's (which win). Always true.
  bool ComposeMasterReport(const CStatisticManager& sessionStore, std::uint32_t ownId, std::uint32_t licence,
                           oxhelper::BCommand& command);
  // This store's message with the session store's merged over it (the core
  // data not filled).
  oxstatisticsevents::SessionStatistics ComposeSessionEvent(const CStatisticManager& sessionStore) const;
  // The composed event with its core data, reported as the SessionStatistics
  // event (sent only when the statistics configuration enables it).
  void SendSessionEvent(const CStatisticManager& sessionStore) const;

  // The GUI side's statistics: control command 23 (parameter 1 the key; the
  // first of 2 signed, 3 unsigned, 4 flag, 5 text) and session command 13
  // (1 the key; 2 signed, 5 unsigned, 6 flag, 3 text).
  void ReceivedGlobalStatistic(const oxhelper::BCommand& command);
  void ReceivedSessionStatistic(const oxhelper::BCommand& command);

  // ISessionStatistics: through the setter of the field's value (a bool
  // field SetBool, a signed one SetSigned, else SetUnsigned; nothing for a
  // text key).
  void SetSessionStatistic(int entry, std::int64_t value) override;
  // ISessionStatisticsCollector: the setter of the value's alternative.
  void Record(std::int32_t statisticId, const StatisticValue& value) override;

  // Copies (tests and the fuzz target).
  std::map<std::int32_t, Entry> GetEntries() const;
  oxstatisticsevents::SessionStatistics GetMessage() const;

 private:
  enum class Setter { Unsigned, Signed, Bool, Text };
  void Set(std::int32_t key, Setter setter, std::uint64_t number, const std::wstring& text);
  void Received(const oxhelper::BCommand& command, std::uint8_t signedId, std::uint8_t unsignedId, std::uint8_t flagId,
                std::uint8_t textId);

  mutable std::mutex m_mutex;
  std::map<std::int32_t, Entry> m_entries;
  oxstatisticsevents::SessionStatistics m_message;
};

// The machine-wide store; null before the network start made it and after
// the stop released it.
void SetStatisticManager(std::shared_ptr<CStatisticManager> store);
std::shared_ptr<CStatisticManager> GetStatisticManager();

}  // namespace oxnetwork
