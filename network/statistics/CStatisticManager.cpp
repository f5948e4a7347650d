/*
 * Turns typed statistic values into two parallel records and later composes reports from them. The
 * four public setters, the two command receivers and the two interface overrides end in Set, which
 * looks up the key's row, checks the value and then updates the entry map and the message under
 * the store's mutex. CopyToCommand reads the entries back for the master report, while
 * ComposeSessionEvent reads the messages back for the event. The master report takes the report
 * lock before a store's mutex, and a store's mutex is held for one store at a time, so two reports
 * cannot block each other.
 */
#include "network/statistics/CStatisticManager.h"

#include <boost/format.hpp>
#include <optional>
#include <typeinfo>
#include <utility>
#include <variant>

#include "core/commands/BCommand.h"
#include "core/runtime/Logging.h"
#include "core/runtime/StringConversion.h"
#include "statistics/ClientStatisticsEvent.h"
#include "statistics/GenericStatisticsWriter.h"
#include "transport/keepalive/ProcessWideSlot.h"

namespace oxnetwork {
namespace {

// Relies on the enum's order: the numeric kinds come first and Long is the last of them. A text
// kind placed before Long would pass as a number.
bool IsNumericKind(StatisticKind kind) { return kind <= StatisticKind::Long; }

// The ranges are tested on the 64-bit value as passed: Bool and Byte want
// the high bits clear, Short and Int the sign extension of the low part.
bool FitsKind(StatisticKind kind, std::uint64_t value) {
  // A negative number arrives sign-extended, so -1 fits Short when read as signed but fails Byte,
  // where it reads as 2^64 - 1. In turn 40000 is refused for Short, although 16 bits could hold
  // it.
  const auto asSigned = static_cast<std::int64_t>(value);
  switch (kind) {
    case StatisticKind::Bool:
      return value <= 1;
    case StatisticKind::Byte:
      return value <= 255;
    case StatisticKind::Short:
      return asSigned >= -32768 && asSigned <= 32767;
    case StatisticKind::Int:
      return asSigned >= -2147483648LL && asSigned <= 2147483647LL;
    case StatisticKind::Long:
      return true;
    default:
      return false;
  }
}

std::size_t LongestText(StatisticKind kind) {
  switch (kind) {
    case StatisticKind::Text2:
      return 2;
    case StatisticKind::Text1000:
      return 1000;
    case StatisticKind::Text10:
      return 10;
    // With a limit of 0 a numeric key accepts the empty text only.
    default:
      return 0;
  }
}

// The report lock: two sessions that end at once report one after the other.
std::mutex& ReportLock() {
  // As a function-local static, the mutex is built at first use, even when threads race for it,
  // and is shared by all stores of the process.
  static std::mutex lock;
  return lock;
}

}  // namespace

void CStatisticManager::SetUnsigned(std::int32_t key, std::uint64_t value) { Set(key, Setter::Unsigned, value, {}); }

void CStatisticManager::SetSigned(std::int32_t key, std::int64_t value) {
  // The cast keeps the bits: -5 travels as 2^64 - 5, and Set casts it back for the message.
  Set(key, Setter::Signed, static_cast<std::uint64_t>(value), {});
}

void CStatisticManager::SetBool(std::int32_t key, bool value) { Set(key, Setter::Bool, value ? 1 : 0, {}); }

void CStatisticManager::SetText(std::int32_t key, const std::wstring& text) { Set(key, Setter::Text, 0, text); }

// The setter, not the key's kind, decides which alternative the message is offered; the kind only
// decides whether the value is let through. The refusals come before the lock is taken, so a
// refused value leaves neither an entry nor a changed message.
void CStatisticManager::Set(std::int32_t key, Setter setter, std::uint64_t number, const std::wstring& text) {
  const StatisticKey* row = FindStatisticKey(key);
  if (!row) {
    if (oxhelper::GetLogLevel() <= 300) {
      oxhelper::LogFormatted(boost::wformat(L"CStatisticManager: key %1% out of range") % key, 300);
    }
    return;
  }
  StatisticMessageValue value;
  switch (setter) {
    case Setter::Unsigned:
      if (!IsNumericKind(row->kind) || !FitsKind(row->kind, number)) return;
      value = number;
      break;
    case Setter::Signed:
      if (!IsNumericKind(row->kind) || !FitsKind(row->kind, number)) return;
      value = static_cast<std::int64_t>(number);
      break;
    case Setter::Bool:
      // No range test is needed, because 0 and 1 fit each numeric kind.
      if (!IsNumericKind(row->kind)) return;
      value = number != 0;
      break;
    case Setter::Text:
      // The limit counts wide characters before the conversion, so the message may hold more bytes
      // than the limit: ten times "é" passes for Text10 and becomes 20 bytes of UTF-8.
      if (text.size() > LongestText(row->kind)) return;
      value = oxhelper::WString2Utf8(text, false);
      break;
  }
  StatisticFieldResult result;
  {
    // One lock spans both updates, so setters racing on the same key reach the entry and the
    // message in the same order.
    std::lock_guard lock(m_mutex);
    // Creates the entry at first use with 0 and an empty text, which CopyToCommand leaves out. A
    // setter then overwrites only the number or only the text.
    Entry& entry = m_entries[key];
    if (setter == Setter::Text) {
      entry.text = text;
    } else {
      entry.number = number;
    }
    result = SetStatisticField(m_message, key, value);
  }
  // The entry keeps the new value even when the message refused it. The line is built from the
  // local value and result, so it needs no lock.
  if (result == StatisticFieldResult::WrongType && oxhelper::GetLogLevel() <= 300) {
    const char* held = std::visit([](const auto& alternative) { return typeid(alternative).name(); }, value);
    oxhelper::LogFormatted(boost::wformat(L"ClientSessionStatistics::Wrong data type. Key: %1%, Type %2%") % key % held,
                           300);
  }
}

void CStatisticManager::CopyToCommand(oxhelper::BCommand& command) const {
  std::lock_guard lock(m_mutex);
  for (const auto& [key, entry] : m_entries) {
    const StatisticKey* row = FindStatisticKey(key);
    if (!row) continue;
    // Set stores only keys that have a table row, and those end at 128, so the key fits the
    // one-byte parameter id.
    const auto id = static_cast<std::uint8_t>(key);
    switch (row->kind) {
      case StatisticKind::Bool:
      case StatisticKind::Byte:
        if (entry.number != 0) command.AddParamByte(id, static_cast<std::uint8_t>(entry.number));
        break;
      case StatisticKind::Short:
        // The narrowing loses nothing, since Set let through only what fits the kind: a Short of
        // -2 is held as 2^64 - 2 and goes out as 65534, the same low 16 bits.
        if (entry.number != 0) command.AddParamUInt16(id, static_cast<std::uint16_t>(entry.number));
        break;
      case StatisticKind::Int:
        if (entry.number != 0) command.AddParamUInt(id, static_cast<std::uint32_t>(entry.number));
        break;
      case StatisticKind::Long:
        if (entry.number != 0) command.AddParamUInt64(id, entry.number);
        break;
      case StatisticKind::Text2:
      case StatisticKind::Text1000:
      case StatisticKind::Text10:
        if (!entry.text.empty()) command.AddParamString(id, entry.text);
        break;
    }
  }
}

bool CStatisticManager::ComposeMasterReport(const CStatisticManager& sessionStore, std::uint32_t ownId,
                                            std::uint32_t licence, oxhelper::BCommand& command) {
  // Held to the end, so that a second report on this store cannot replace keys 1 and 6 between
  // setting them here and copying them.
  std::lock_guard report(ReportLock());
  SetUnsigned(1, ownId);
  SetUnsigned(6, licence);
  command = oxhelper::BCommand(kMasterReportType, kMasterReportClass, std::shared_ptr<const oxhelper::BCommand>());
  CopyToCommand(command);
  // The session's entries are added last because they win over the machine-wide ones. If both
  // stores are the same object, its entries are already in the command.
  if (&sessionStore != this) sessionStore.CopyToCommand(command);
  return true;
}

oxstatisticsevents::SessionStatistics CStatisticManager::ComposeSessionEvent(
    const CStatisticManager& sessionStore) const {
  // One store's mutex at a time: the machine-wide message first, then the
  // session's merged over it.
  oxstatisticsevents::SessionStatistics merged = GetMessage();
  // Singular fields set in the session's message replace the machine-wide ones; fields it lacks
  // keep theirs. Both sides are copies, so no lock is held during the merge.
  merged.MergeFrom(sessionStore.GetMessage());
  return merged;
}

// The core data is filled into the composed copy, so it never enters either store's message.
void CStatisticManager::SendSessionEvent(const CStatisticManager& sessionStore) const {
  oxstatisticsevents::SessionStatistics event = ComposeSessionEvent(sessionStore);
  oxclientbase::GenericStatisticsWriter::FillCoreData(event);
  oxclientbase::kEventNetSessStat.Send(event);
}

void CStatisticManager::ReceivedGlobalStatistic(const oxhelper::BCommand& command) { Received(command, 2, 3, 4, 5); }

// The ids differ from the control command's: parameter 3 is the text here but the unsigned value
// there.
void CStatisticManager::ReceivedSessionStatistic(const oxhelper::BCommand& command) { Received(command, 2, 5, 6, 3); }

void CStatisticManager::Received(const oxhelper::BCommand& command, std::uint8_t signedId, std::uint8_t unsignedId,
                                 std::uint8_t flagId, std::uint8_t textId) {
  const auto [keySize, key] = command.GetParamInt(1);
  // A key that is not exactly 4 bytes long drops the whole command.
  if (keySize != 4) return;
  // The returned size tells whether the parameter is usable. The first match ends the search, so a
  // command with both a signed and an unsigned value stores the signed one.
  if (const auto [size, value] = command.GetParamInt64(signedId); size == 8) {
    SetSigned(key, value);
  } else if (const auto [size3, unsignedValue] = command.GetParamUInt64(unsignedId); size3 == 8) {
    SetUnsigned(key, unsignedValue);
  } else if (const auto [size4, flag] = command.GetParamBool(flagId); size4 != 0) {
    SetBool(key, flag);
  } else if (command.HasParam(textId)) {
    SetText(key, command.GetParamString(textId).second);
  }
}

// Chooses the setter by the message field's type, so that the message is offered the alternative
// it holds. The kind's range test in Set still applies, except on the bool path.
void CStatisticManager::SetSessionStatistic(int entry, std::int64_t value) {
  const StatisticKey* row = FindStatisticKey(entry);
  if (!row) {
    // The setter logs the key.
    SetSigned(entry, value);
    return;
  }
  switch (row->field) {
    case StatisticFieldValue::Bool:
      SetBool(entry, value != 0);
      break;
    case StatisticFieldValue::Signed:
      SetSigned(entry, value);
      break;
    case StatisticFieldValue::Unsigned:
      SetUnsigned(entry, static_cast<std::uint64_t>(value));
      break;
    case StatisticFieldValue::Text:
    case StatisticFieldValue::None:
      break;
  }
}

// Here the caller's alternative picks the setter, without a look at the key's field, so Set may
// store the entry while the message reports a wrong type.
void CStatisticManager::Record(std::int32_t statisticId, const StatisticValue& value) {
  if (const auto* number = std::get_if<std::int64_t>(&value)) {
    SetSigned(statisticId, *number);
  } else if (const auto* unsignedNumber = std::get_if<std::uint64_t>(&value)) {
    SetUnsigned(statisticId, *unsignedNumber);
  } else if (const auto* flag = std::get_if<bool>(&value)) {
    SetBool(statisticId, *flag);
  } else if (const auto* text = std::get_if<std::wstring>(&value)) {
    SetText(statisticId, *text);
  }
}

std::map<std::int32_t, CStatisticManager::Entry> CStatisticManager::GetEntries() const {
  std::lock_guard lock(m_mutex);
  return m_entries;
}

// The copy is made before the lock is released, so the caller can read it while setters go on.
oxstatisticsevents::SessionStatistics CStatisticManager::GetMessage() const {
  std::lock_guard lock(m_mutex);
  return m_message;
}

void SetStatisticManager(std::shared_ptr<CStatisticManager> store) {
  oxasiolib::ProcessWideSlot<CStatisticManager>::Set(std::move(store));
}

// The returned pointer shares ownership: a caller holding it can finish its work after the slot
// has been cleared.
std::shared_ptr<CStatisticManager> GetStatisticManager() {
  return oxasiolib::ProcessWideSlot<CStatisticManager>::Get();
}

}  // namespace oxnetwork
