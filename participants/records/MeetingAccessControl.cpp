/*
 * Keeps eight restriction bytes with a level that summarises them, and moves the bytes through a
 * nested command. Both reading constructors go through ReadFromBCommand, which falls back to full
 * restriction for whatever it cannot read and then lets NormaliseLevel derive the level. Set and
 * SetLevel each change one half of the record, so level and entries agree only as far as the
 * caller keeps them so.
 */
#include "participants/records/MeetingAccessControl.h"

#include "core/commands/BCommand.h"
#include "core/runtime/Logging.h"
#include "core/runtime/ParticipantIdentifier.h"
#include "core/runtime/StringConversion.h"

#include <boost/format.hpp>

#include <exception>

namespace oxclientbase {
namespace {

constexpr std::uint8_t kInnerCommandType = 16;
constexpr std::uint8_t kFirstEntryParam = 100;

}  // namespace

MeetingAccessControl::Entries MeetingAccessControl::PresetEntries(std::uint8_t level) {
  switch (level) {
    case 0: return {0, 0, 0, 0, 0, 0, 0, 0};
    case 1: return {0, 0, 1, 1, 1, 1, 1, 0};
    // Levels 2, 3 and above all get full restriction, so an unknown level restricts everything.
    default: return {1, 1, 1, 1, 1, 1, 1, 1};
  }
}

MeetingAccessControl::MeetingAccessControl(std::uint8_t level) : m_level(level), m_entries(PresetEntries(level)) {}

MeetingAccessControl::MeetingAccessControl(std::uint8_t parameterId, const oxhelper::BCommand& command)
    : MeetingAccessControl(kUnreadLevel) {
  ReadFromBCommand(parameterId, command);
}

MeetingAccessControl::MeetingAccessControl(std::uint8_t parameterId,
                                           const std::shared_ptr<const oxhelper::BCommand>& command)
    : MeetingAccessControl(kUnreadLevel) {
  // A null pointer becomes an empty command; the temporary lives until the call has returned.
  ReadFromBCommand(parameterId, command ? *command : oxhelper::BCommand());
}

void MeetingAccessControl::ReadFromBCommand(std::uint8_t parameterId, const oxhelper::BCommand& command) {
  // The reset comes first so that reading into a used record cannot leave old entries behind where
  // parameters are missing.
  m_level = kUnreadLevel;
  m_entries = PresetEntries(kUnreadLevel);
  const oxhelper::ByteArrayTuple bytes = command.GetParam(parameterId);
  if (bytes.first != 0 && bytes.second) {
    // Deserialize runs before the first entry is assigned, so when it throws, all entries are
    // still 1.
    try {
      oxhelper::BCommand inner;
      inner.Deserialize(bytes);
      for (std::size_t i = 0; i < kEntryCount; ++i) {
        const auto [found, value] = inner.GetParamByte(static_cast<std::uint8_t>(kFirstEntryParam + i));
        if (found == 1) m_entries[i] = value;
      }
    } catch (const std::exception& e) {
      oxhelper::LogText(L"MeetingAccessControl.ReadFromBCommand " + oxhelper::StringToWString(e.what()), 300);
    }
  }
  // NormaliseLevel acts at level 2 alone, so the level must be set before the call. Entries
  // 0,0,1,1,1,1,1,0 then give level 1, while eight ones match neither preset and stay at 2. A
  // missing parameter therefore ends at level 2, not 3.
  m_level = kCustomLevel;
  NormaliseLevel();
}

void MeetingAccessControl::WriteToBCommand(std::uint8_t parameterId, oxhelper::BCommand& command) const {
  oxhelper::BCommand inner(kInnerCommandType, oxhelper::ParticipantIdentifier(-1, -1));
  for (std::size_t i = 0; i < kEntryCount; ++i)
    inner.AddParamByte(static_cast<std::uint8_t>(kFirstEntryParam + i), m_entries[i]);
  command.AddParamByteArray(parameterId, inner.Serialize());
}

std::uint8_t MeetingAccessControl::Get(std::uint8_t index) const { return index < kEntryCount ? m_entries[index] : 1; }

void MeetingAccessControl::Set(std::uint8_t index, std::uint8_t value) {
  if (index < kEntryCount) m_entries[index] = value;
}

// After Set calls on a preset record the level is still the preset's, and this returns at once;
// call SetLevel(2) first to have the level derived again.
void MeetingAccessControl::NormaliseLevel() {
  if (m_level != kCustomLevel) return;
  if (m_entries == PresetEntries(0))
    m_level = 0;
  else if (m_entries == PresetEntries(1))
    m_level = 1;
}

std::wstring MeetingAccessControl::ToString() const {
  return (boost::wformat(L"MeetingAccessControl = (%1%) [ %2%,%3%,%4%,%5%,%6%,%7%,%8%,%9%]") % int{m_level} %
          int{m_entries[0]} % int{m_entries[1]} % int{m_entries[2]} % int{m_entries[3]} % int{m_entries[4]} %
          int{m_entries[5]} % int{m_entries[6]} % int{m_entries[7]})
      .str();
}

}  // namespace oxclientbase
