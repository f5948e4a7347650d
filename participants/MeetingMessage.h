#pragma once
// What every meeting message kind shares: its command (class 6, the kind in
// the command type byte), the seven header fields every kind begins with, and
// the text form made of the kind's field printers.
//
//   1 Source (identifier)     4 Error (int32)                 255 CommandNumber (int32)
//   2 Destination (identifier) 5 Synchronisation (bool)
//   3 StreamID (uint32)       6 FromMeetingControl (bool)
//
// A field prints as its name, "=", the value and "; ", or with "null" in place
// of the value when the parameter is absent. Values: an identifier as one
// signed 64-bit number (session number in the low word, client number in the
// high word), booleans as 1 or 0, a tri-state as 1 only for the value 1,
// integers in decimal, wide texts as they are (a text that has no UTF-8 form
// prints as nothing), byte texts read as UTF-8, a list of 64-bit values as "{"
// the entries joined by ", " "}", a composite field by its kind's own printer.
// A parameter present with another width prints the read default (0, or the
// null identifier), never "null".
//
// A message is a value; it is not locked.

#include "core/commands/BCommand.h"
#include "core/runtime/ParticipantIdentifier.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace oxhelper {

enum class MeetingFieldKind { Identifier, UInt32, Int32, Bool, TriState, WideText, Utf8Text, UInt64, UInt64List, Composite };

struct MeetingFieldPrinter {
  const wchar_t* name = nullptr;
  std::uint8_t id = 0;
  MeetingFieldKind kind = MeetingFieldKind::Int32;
  // For Composite: the value's text, given a command that holds the field.
  std::wstring (*composite)(const BCommand& command, std::uint8_t id) = nullptr;
};

class MeetingMessage {
 public:
  using FieldKind = MeetingFieldKind;
  using FieldPrinter = MeetingFieldPrinter;

  static constexpr std::uint8_t kParamSource = 1;
  static constexpr std::uint8_t kParamDestination = 2;
  static constexpr std::uint8_t kParamStreamID = 3;
  static constexpr std::uint8_t kParamError = 4;
  static constexpr std::uint8_t kParamSynchronisation = 5;
  static constexpr std::uint8_t kParamFromMeetingControl = 6;
  static constexpr std::uint8_t kParamCommandNumber = 255;

  static constexpr std::size_t kHeaderFieldCount = 7;
  static constexpr std::array<FieldPrinter, kHeaderFieldCount> kHeaderFields{{
      {L"Source", kParamSource, FieldKind::Identifier},
      {L"Destination", kParamDestination, FieldKind::Identifier},
      {L"StreamID", kParamStreamID, FieldKind::UInt32},
      {L"Error", kParamError, FieldKind::Int32},
      {L"Synchronisation", kParamSynchronisation, FieldKind::Bool},
      {L"FromMeetingControl", kParamFromMeetingControl, FieldKind::Bool},
      {L"CommandNumber", kParamCommandNumber, FieldKind::Int32},
  }};

  // A kind's printers: the header fields, then the kind's own.
  template <std::size_t N>
  static constexpr std::array<FieldPrinter, kHeaderFieldCount + N> WithHeader(
      const std::array<FieldPrinter, N>& own) {
    std::array<FieldPrinter, kHeaderFieldCount + N> all{};
    for (std::size_t i = 0; i < kHeaderFieldCount; ++i) all[i] = kHeaderFields[i];
    for (std::size_t i = 0; i < N; ++i) all[kHeaderFieldCount + i] = own[i];
    return all;
  }

  // The text of one field of the command: name "=" value (or "null") "; ".
  static std::wstring FieldText(const BCommand& command, const FieldPrinter& field);

  const BCommand& GetCommand() const { return m_command; }
  BCommand& GetCommand() { return m_command; }

  std::wstring FieldToString(const FieldPrinter& field) const { return FieldText(m_command, field); }
  // Every field of the kind, in the order of its printers.
  std::wstring ToString() const;

  // Header fields; an identifier that is absent or not 8 bytes long reads as
  // the null identifier.
  bool HasSource() const { return m_command.HasParam(kParamSource); }
  ParticipantIdentifier GetSource() const;
  void SetSource(const ParticipantIdentifier& source);
  bool HasDestination() const { return m_command.HasParam(kParamDestination); }
  ParticipantIdentifier GetDestination() const;
  void SetDestination(const ParticipantIdentifier& destination);
  // True only for a 1-byte parameter that is not 0.
  bool IsSynchronisation() const;

 protected:
  // A new message: an empty command of class 6 and the kind's type.
  MeetingMessage(std::uint8_t commandType, std::span<const FieldPrinter> printers);
  // A copy of a received command; its type is not checked.
  MeetingMessage(const BCommand& command, std::span<const FieldPrinter> printers);
  MeetingMessage(const MeetingMessage&) = default;
  MeetingMessage& operator=(const MeetingMessage&) = default;
  ~MeetingMessage() = default;

 private:
  BCommand m_command;
  std::span<const FieldPrinter> m_printers;
};

// A list of unsigned 64-bit values packed in one parameter, 8 bytes each,
// little-endian, no count (a remainder of fewer than 8 bytes is ignored).
std::vector<std::uint64_t> GetParamUInt64List(const BCommand& command, std::uint8_t id);
// An empty list writes a present parameter of length 0.
void SetParamUInt64List(BCommand& command, std::uint8_t id, const std::vector<std::uint64_t>& values);

}  // namespace oxhelper
