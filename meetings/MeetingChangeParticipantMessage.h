#pragma once
// The participant change message (type 24): the header fields, then Name
// (101, wide text), AccountID (107, uint32) and AccountPictureURL (108, byte
// text). Destination names the participant whose data changes; the values a
// message carries replace that participant's.

#include "core/commands/BCommand.h"
#include "meetings/MeetingMessageType.h"
#include "participants/MeetingMessage.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace oxhelper {

class MeetingChangeParticipantMessage : public MeetingMessage {
 public:
  static constexpr std::uint8_t kCommandType = MeetingMessage_ChangeParticipant;
  static constexpr std::uint8_t kParamName = 101;
  static constexpr std::uint8_t kParamAccountID = 107;
  static constexpr std::uint8_t kParamAccountPictureURL = 108;

  static constexpr std::size_t kFieldCount = kHeaderFieldCount + 3;
  static const std::array<FieldPrinter, kFieldCount>& FieldPrinters();

  MeetingChangeParticipantMessage();
  explicit MeetingChangeParticipantMessage(const BCommand& command);

  // Each none when absent (the account id also when not 4 bytes long).
  std::optional<std::wstring> GetName() const;
  void SetName(std::wstring_view name);
  std::optional<std::uint32_t> GetAccountID() const;
  void SetAccountID(std::uint32_t accountId);
  std::optional<std::string> GetAccountPictureURL() const;
  // An empty address is a present parameter of length 0.
  void SetAccountPictureURL(std::string_view url);
};

}  // namespace oxhelper
