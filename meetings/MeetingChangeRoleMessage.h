#pragma once
// The role change message (type 8): the header fields, then NewRoleValue
// (100, int32: the participant's complete new role flags) and
// ParticipantToBeChanged (101, identifier).

#include "core/commands/BCommand.h"
#include "core/runtime/ParticipantIdentifier.h"
#include "meetings/MeetingMessageType.h"
#include "participants/MeetingMessage.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace oxhelper {

class MeetingChangeRoleMessage : public MeetingMessage {
 public:
  static constexpr std::uint8_t kCommandType = MeetingMessage_ChangeRole;
  static constexpr std::uint8_t kParamNewRoleValue = 100;
  static constexpr std::uint8_t kParamParticipantToBeChanged = 101;

  static constexpr std::size_t kFieldCount = kHeaderFieldCount + 2;
  static const std::array<FieldPrinter, kFieldCount>& FieldPrinters();

  MeetingChangeRoleMessage();
  explicit MeetingChangeRoleMessage(const BCommand& command);

  // None when absent or not 4 bytes long.
  std::optional<std::int32_t> GetNewRoleValue() const;
  void SetNewRoleValue(std::int32_t roles);
  // The null identifier when absent or not 8 bytes long.
  ParticipantIdentifier GetParticipantToBeChanged() const;
  void SetParticipantToBeChanged(const ParticipantIdentifier& participant);
};

}  // namespace oxhelper
