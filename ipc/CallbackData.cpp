/*
 * Translates a device-management packet to and from a BCommand whose numbered parameters hold the
 * fields. Deserialize reads the nested commands, which can throw, before it touches a value, and
 * Serialize writes the same numbers back. The acknowledgement takes no part in either direction.
 */
#include "ipc/CallbackData.h"

#include "core/commands/BCommand.h"
#include "core/commands/CRCmdAck.h"
#include "core/runtime/CException.h"
#include "core/runtime/Logging.h"

namespace oxclientbase::DeviceManagement {

namespace {

// These numbers are the wire format: both ends must agree on them, so an existing one cannot be
// reassigned.
constexpr std::uint8_t kPacketFirstValue = 1;
constexpr std::uint8_t kPacketFirstCommand = 2;
constexpr std::uint8_t kPacketSecondValue = 3;
constexpr std::uint8_t kPacketSecondCommand = 4;
constexpr std::uint8_t kPacketIdentifier = 5;
constexpr std::uint8_t kPacketThirdValue = 6;
constexpr std::uint8_t kPacketFourthValue = 7;
constexpr std::uint8_t kPacketFifthValue = 8;
constexpr std::uint8_t kPacketSixthValue = 9;
constexpr std::uint8_t kPacketSeventhValue = 10;

// A parameter whose size is not 4 reads as 0, so the caller cannot tell it from a stored zero.
std::int32_t PacketValue(const oxhelper::BCommand& command, std::uint8_t id) {
  const auto [size, value] = command.GetParamInt(id);
  return size == 4 ? value : 0;
}

// The nested command of the parameter, or null when there is none; throws
// CException when its bytes are not a command.
std::shared_ptr<oxhelper::BCommand> NestedCommand(const oxhelper::BCommand& command, std::uint8_t id) {
  if (!command.HasParam(id)) return nullptr;
  auto nested = std::make_shared<oxhelper::BCommand>();
  nested->Deserialize(command.GetParam(id));
  return nested;
}

}  // namespace

ControlCenterImplementationInterface::CallbackData::CallbackData(const oxhelper::ByteArrayTuple& bytes) {
  // The result is dropped here; a caller that must know whether the bytes were valid uses the
  // default constructor and calls Deserialize.
  Deserialize(bytes);
}

bool ControlCenterImplementationInterface::CallbackData::Deserialize(const oxhelper::ByteArrayTuple& bytes) {
  oxhelper::BCommand command;
  try {
    command.Deserialize(bytes);
    firstCommand = NestedCommand(command, kPacketFirstCommand);
    // If this one throws, firstCommand has already been replaced while secondCommand and the
    // values keep what they held, which matters when an object is filled twice.
    secondCommand = NestedCommand(command, kPacketSecondCommand);
  } catch (const oxhelper::CException& e) {
    if (oxhelper::GetLogLevel() <= 300) {
      oxhelper::LogException(L"ControlCenterImplementationInterface::CallbackData::Deserialize: invalid BCommand", e);
    }
    return false;
  }
  firstValue = PacketValue(command, kPacketFirstValue);
  secondValue = PacketValue(command, kPacketSecondValue);
  thirdValue = PacketValue(command, kPacketThirdValue);
  fourthValue = PacketValue(command, kPacketFourthValue);
  fifthValue = PacketValue(command, kPacketFifthValue);
  sixthValue = PacketValue(command, kPacketSixthValue);
  seventhValue = PacketValue(command, kPacketSeventhValue);
  identifier = command.GetParamUuid(kPacketIdentifier).second;
  return true;
}

oxhelper::ByteArrayTuple ControlCenterImplementationInterface::CallbackData::Serialize() const {
  oxhelper::BCommand command(kCommandType, kCommandClass, std::shared_ptr<const oxhelper::BCommand>());
  command.AddParamInt(kPacketFirstValue, firstValue);
  // An absent command is left out rather than written empty, so that NestedCommand gives null
  // again on the other side.
  if (firstCommand) command.AddParamByteArray(kPacketFirstCommand, firstCommand->Serialize());
  command.AddParamInt(kPacketSecondValue, secondValue);
  if (secondCommand) command.AddParamByteArray(kPacketSecondCommand, secondCommand->Serialize());
  command.AddParamUuid(kPacketIdentifier, identifier);
  command.AddParamInt(kPacketThirdValue, thirdValue);
  command.AddParamInt(kPacketFourthValue, fourthValue);
  command.AddParamInt(kPacketFifthValue, fifthValue);
  // The two halves of the account ID: 0x100000002 travels as 2 here and 1 in the seventh value,
  // and GetAccountID joins them again.
  command.AddParamInt(kPacketSixthValue, sixthValue);
  command.AddParamInt(kPacketSeventhValue, seventhValue);
  return command.Serialize();
}

}  // namespace oxclientbase::DeviceManagement
