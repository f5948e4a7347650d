#pragma once
// The settings message (type 23): the header fields, then NewSettings (121):
// the wire form of a CMeetingSettings record.

#include "core/commands/BCommand.h"
#include "meetings/CMeetingSettings.h"
#include "meetings/MeetingMessageType.h"
#include "participants/MeetingMessage.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace oxhelper {

class MeetingSetSettingsMessage : public MeetingMessage {
 public:
  static constexpr std::uint8_t kCommandType = MeetingMessage_SetSettings;
  static constexpr std::uint8_t kParamNewSettings = 121;

  static constexpr std::size_t kFieldCount = kHeaderFieldCount + 1;
  static const std::array<FieldPrinter, kFieldCount>& FieldPrinters();

  MeetingSetSettingsMessage();
  explicit MeetingSetSettingsMessage(const BCommand& command);

  // The empty record when the parameter is absent or is not exactly one
  // command's wire form.
  CMeetingSettings GetNewSettings() const;
  // Throws CException for a record the wire form cannot hold (over 255 parameters).
  void SetNewSettings(const CMeetingSettings& settings);
};

}  // namespace oxhelper
