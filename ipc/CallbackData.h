#pragma once
// A packet of the device-management service as it crosses the command
// channel and as a registered callback receives it: a command whose
// parameters carry the fields.
//
//   1 first value: the sender's device ID; 2 the packet's command (a
//   command's wire form); 3 second value; 4 a second command (wire form);
//   5 identifier (16 bytes); 6, 7, 8 third to fifth values; 9 and 10 sixth
//   and seventh values: the 64-bit account ID, 9 the low half. The values are
//   32-bit integers.
//
// The acknowledgement is attached on receipt and never serialized: a
// callback that keeps the packet keeps the acknowledgement open; once the
// last copy is gone it completes (not handled, unless a result was set).

#include <boost/uuid/uuid.hpp>

#include <cstdint>
#include <memory>

#include "core/runtime/ByteArrayTuple.h"
#include "ipc/ControlCenterImplementationInterface.h"

namespace oxhelper {
class BCommand;
class CRCmdAck;
}  // namespace oxhelper

namespace oxclientbase::DeviceManagement {

class ControlCenterImplementationInterface::CallbackData {
 public:
  static constexpr std::uint8_t kCommandType = 1;
  static constexpr std::uint8_t kCommandClass = 17;

  CallbackData() = default;
  // Deserialize of the bytes.
  explicit CallbackData(const oxhelper::ByteArrayTuple& bytes);

  // The nested commands are read first, then the values. Bytes (or a nested
  // command) that are not a command stop the reading
  // ("...CallbackData::Deserialize: invalid BCommand", 300): what was read so
  // far stays, the rest stays zero or empty, and the result is false.
  bool Deserialize(const oxhelper::ByteArrayTuple& bytes);
  // The values and the identifier always, the commands when present.
  oxhelper::ByteArrayTuple Serialize() const;

  std::uint32_t GetSenderID() const { return static_cast<std::uint32_t>(firstValue); }
  std::uint64_t GetAccountID() const {
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(seventhValue)) << 32) |
           static_cast<std::uint32_t>(sixthValue);
  }

  std::int32_t firstValue = 0;
  std::shared_ptr<oxhelper::BCommand> firstCommand;
  std::int32_t secondValue = 0;
  std::shared_ptr<oxhelper::BCommand> secondCommand;
  boost::uuids::uuid identifier{};
  std::int32_t thirdValue = 0;
  std::int32_t fourthValue = 0;
  std::int32_t fifthValue = 0;
  std::shared_ptr<oxhelper::CRCmdAck> acknowledgement;
  std::int32_t sixthValue = 0;
  std::int32_t seventhValue = 0;
};

}  // namespace oxclientbase::DeviceManagement
