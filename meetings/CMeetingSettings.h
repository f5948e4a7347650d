#pragma once
// The meeting settings record that travels in a settings message: a command
// of type 1 without class whose parameters are the settings it carries; a
// setting it lacks is one the message leaves as it is.
//
//   96 SeeAll           (bool, setting 3)    99 WhiteBoardActivation (bool, setting 6)
//   97 Locked           (bool, setting 5)   100 MultiShareAllowed    (bool, setting 2)
//   98 MultiChatAllowed (bool, setting 1)     1 Source (identifier: who changed them)
//
// Text form: "CMeetingSettings [" the six fields as meeting message fields
// print them, without the last "; ", "]".
//
// A record is a value; it is not locked.

#include "core/commands/BCommand.h"
#include "core/runtime/ParticipantIdentifier.h"
#include "participants/MeetingMessage.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace oxhelper {

class CMeetingSettings {
 public:
  static constexpr std::uint8_t kCommandType = 1;
  static constexpr std::uint8_t kParamSource = 1;
  static constexpr std::uint8_t kParamSeeAll = 96;
  static constexpr std::uint8_t kParamLocked = 97;
  static constexpr std::uint8_t kParamMultiChatAllowed = 98;
  static constexpr std::uint8_t kParamWhiteBoardActivation = 99;
  static constexpr std::uint8_t kParamMultiShareAllowed = 100;

  static constexpr std::size_t kFieldCount = 6;
  static const std::array<MeetingMessage::FieldPrinter, kFieldCount>& FieldPrinters();

  // The empty record: a command of type 1 without parameters.
  CMeetingSettings();
  explicit CMeetingSettings(const BCommand& command);

  const BCommand& GetCommand() const { return m_command; }
  BCommand& GetCommand() { return m_command; }

  // The setting of a parameter (96 to 100); none when it is absent or not 1 byte long.
  std::optional<bool> GetValue(std::uint8_t param) const;
  void SetValue(std::uint8_t param, bool value);
  // The null identifier when absent or not 8 bytes long.
  ParticipantIdentifier GetSource() const;
  void SetSource(const ParticipantIdentifier& source);

  // Same command type and the same parameters with the same bytes.
  bool operator==(const CMeetingSettings& other) const { return m_command == other.m_command; }
  bool operator!=(const CMeetingSettings& other) const { return !(*this == other); }

  std::wstring ToString() const;

 private:
  BCommand m_command;
};

}  // namespace oxhelper
