#pragma once
// The account record of a managed device, as it crosses the command channel:
// a command of type 1 and class 17 whose parameters carry the fields.
//
//   1 first number, 2 second number (4 bytes each; together the 64-bit
//   account ID, the first the low half), 3 identifier (16 bytes), 4 first
//   data, 5 signature key (an RSA key's stored form, the account's private
//   key), 6 third number (4 bytes), 7 MAC key (stored form), 8 second data,
//   9 third data.
//
// Serialize writes 1, 2, 3 and 6 always, the others only when present.

#include <boost/uuid/uuid.hpp>

#include <cstdint>
#include <memory>

#include "core/runtime/ByteArrayTuple.h"
#include "ipc/ControlCenterImplementationInterface.h"

namespace oxencrypt {
class CryptoKeyMAC;
class CryptoKeyRSA;
}  // namespace oxencrypt

namespace oxclientbase::DeviceManagement {

class ControlCenterImplementationInterface::AccountInfo {
 public:
  static constexpr std::uint8_t kCommandType = 1;
  static constexpr std::uint8_t kCommandClass = 17;

  AccountInfo() = default;
  // Deserialize of the bytes.
  explicit AccountInfo(const oxhelper::ByteArrayTuple& bytes);

  // An empty byte string leaves every field empty and logs nothing. Bytes
  // that are not a command stop the reading ("...AccountInfo::Deserialize:
  // invalid BCommand", 300): the fields read so far keep their values and the
  // result is false. A key the key reader refuses stays empty (logged, 300)
  // and the reading goes on.
  bool Deserialize(const oxhelper::ByteArrayTuple& bytes);
  oxhelper::ByteArrayTuple Serialize() const;

  // The first number (low half) and the second (high half).
  std::uint64_t GetAccountID() const { return (static_cast<std::uint64_t>(secondNumber) << 32) | firstNumber; }

  std::uint32_t firstNumber = 0;
  std::uint32_t secondNumber = 0;
  boost::uuids::uuid identifier{};
  oxhelper::ByteArrayTuple firstData{0, nullptr};
  std::shared_ptr<oxencrypt::CryptoKeyRSA> signatureKey;
  std::shared_ptr<oxencrypt::CryptoKeyMAC> macKey;
  std::uint32_t thirdNumber = 0;
  oxhelper::ByteArrayTuple secondData{0, nullptr};
  oxhelper::ByteArrayTuple thirdData{0, nullptr};
};

}  // namespace oxclientbase::DeviceManagement
