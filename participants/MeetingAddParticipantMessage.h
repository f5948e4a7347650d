#pragma once
// The participant record message: a meeting command of type 4 that carries one
// participant's record as numbered parameters, with the printers of its 17
// fields. A message read from a command is a copy of it; its type is not
// checked.
//
// A field prints as its name, "=", the value and "; ", or with "null" in place
// of the value when the parameter is absent. Values: an identifier as one
// signed 64-bit number (session number in the low word, client number in the
// high word), booleans as 1 or 0, integers in decimal, texts as they are, the
// stream features as "{" the entries joined by ", " "}". A parameter present
// with another width prints the read default (0).

#include "core/commands/BCommand.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace oxhelper {

class MeetingAddParticipantMessage {
 public:
  static constexpr std::uint8_t kCommandType = 4;

  static constexpr std::uint8_t kParamSource = 1;
  static constexpr std::uint8_t kParamDestination = 2;
  static constexpr std::uint8_t kParamStreamID = 3;
  static constexpr std::uint8_t kParamError = 4;
  static constexpr std::uint8_t kParamSynchronisation = 5;
  static constexpr std::uint8_t kParamFromMeetingControl = 6;
  static constexpr std::uint8_t kParamCommandNumber = 255;
  static constexpr std::uint8_t kParamType = 100;
  static constexpr std::uint8_t kParamName = 101;
  static constexpr std::uint8_t kParamVisible = 102;
  static constexpr std::uint8_t kParamShowMyDesktopStatus = 104;
  static constexpr std::uint8_t kParamKnownStreamFeatures = 105;
  static constexpr std::uint8_t kParamCompatibilityFlags = 106;
  static constexpr std::uint8_t kParamAccountID = 107;
  static constexpr std::uint8_t kParamAccountPictureURL = 108;
  static constexpr std::uint8_t kParamCapabilities = 120;
  static constexpr std::uint8_t kParamSupportedStreamCompression = 121;

  enum class FieldKind { Identifier, UInt32, Int32, Bool, WideText, Utf8Text, UInt64, UInt64List };
  struct FieldPrinter {
    const wchar_t* name;
    std::uint8_t id;
    FieldKind kind;
  };
  static constexpr std::size_t kFieldCount = 17;
  static const std::array<FieldPrinter, kFieldCount>& FieldPrinters();

  // An empty meeting command of type 4.
  MeetingAddParticipantMessage();
  explicit MeetingAddParticipantMessage(const BCommand& command);

  const BCommand& GetCommand() const { return m_command; }
  BCommand& GetCommand() { return m_command; }

  std::wstring FieldToString(const FieldPrinter& field) const;
  // Every field in the order of the printers.
  std::wstring ToString() const;

 private:
  BCommand m_command;
};

// A list of unsigned 64-bit values packed in one parameter, 8 bytes each,
// little-endian, no count (a remainder of fewer than 8 bytes is ignored).
std::vector<std::uint64_t> GetParamUInt64List(const BCommand& command, std::uint8_t id);
// An empty list writes a present parameter of length 0.
void SetParamUInt64List(BCommand& command, std::uint8_t id, const std::vector<std::uint64_t>& values);

}  // namespace oxhelper
