#pragma once
// The participant record message: a meeting command of type 4 that carries one
// participant's record as numbered parameters, with the printers of its 17
// fields (the header fields of every meeting message, then the record's). A
// message read from a command is a copy of it; its type is not checked.
//
//   100 Type (role flags, int32)        105 KnownStreamFeatures (uint64 list)
//   101 Name (wide text)                106 CompatibilityFlags (uint32)
//   102 Visible (bool)                  107 AccountID (uint32)
//   104 ShowMyDesktopStatus (int32,     108 AccountPictureURL (UTF-8)
//       printed as a bool: 1 only for 1) 120 Capabilities (uint64)
//                                       121 SupportedStreamCompression (uint64)

#include "core/commands/BCommand.h"
#include "participants/MeetingMessage.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace oxhelper {

class MeetingAddParticipantMessage : public MeetingMessage {
 public:
  static constexpr std::uint8_t kCommandType = 4;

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

  static constexpr std::size_t kFieldCount = 17;
  static const std::array<FieldPrinter, kFieldCount>& FieldPrinters();

  // An empty meeting command of type 4.
  MeetingAddParticipantMessage();
  explicit MeetingAddParticipantMessage(const BCommand& command);
};

}  // namespace oxhelper
