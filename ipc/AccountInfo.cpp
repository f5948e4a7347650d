/*
 * Converts an account record to the bytes of a command and back, each field under a fixed
 * parameter id. Reading parses the whole command first and then takes the fields by id; a failed
 * parse makes the result false, while a key that cannot be built is logged and left empty. Writing
 * leaves out missing keys and empty byte strings.
 */
#include "ipc/AccountInfo.h"

#include <exception>

#include "core/commands/BCommand.h"
#include "core/runtime/CByteArrayWrapper.h"
#include "core/runtime/CException.h"
#include "core/runtime/Logging.h"
#include "encryption/crypto/CryptoKey.h"
#include "encryption/crypto/CryptoKeyRSA.h"
#include "encryption/crypto/RandomSource.h"

namespace oxclientbase::DeviceManagement {

namespace {

constexpr std::uint8_t kAccountFirstNumber = 1;
constexpr std::uint8_t kAccountSecondNumber = 2;
constexpr std::uint8_t kAccountIdentifier = 3;
constexpr std::uint8_t kAccountFirstData = 4;
constexpr std::uint8_t kAccountSignatureKey = 5;
constexpr std::uint8_t kAccountThirdNumber = 6;
constexpr std::uint8_t kAccountMacKey = 7;
constexpr std::uint8_t kAccountSecondData = 8;
constexpr std::uint8_t kAccountThirdData = 9;

bool AccountLogs(int level) { return oxhelper::GetLogLevel() <= level; }

// A parameter whose size is not 4 bytes reads as 0, so the caller cannot tell it from a stored 0.
std::uint32_t AccountNumber(const oxhelper::BCommand& command, std::uint8_t id) {
  const auto [size, value] = command.GetParamUInt(id);
  return size == 4 ? value : 0;
}

void AddIfPresent(oxhelper::BCommand& command, std::uint8_t id, const oxhelper::ByteArrayTuple& bytes) {
  if (bytes.first != 0) command.AddParamByteArray(id, bytes);
}

}  // namespace

// The result of Deserialize is dropped here; a caller that needs it has to default-construct the
// record and call Deserialize itself.
ControlCenterImplementationInterface::AccountInfo::AccountInfo(const oxhelper::ByteArrayTuple& bytes) {
  Deserialize(bytes);
}

bool ControlCenterImplementationInterface::AccountInfo::Deserialize(const oxhelper::ByteArrayTuple& bytes) {
  if (bytes.first == 0) return true;
  oxhelper::BCommand command;
  try {
    // Parsing goes into a local command before a field is assigned, so a throw here leaves the
    // record as it was.
    command.Deserialize(bytes);
  } catch (const oxhelper::CException& e) {
    if (AccountLogs(300)) {
      oxhelper::LogException(L"ControlCenterImplementationInterface::AccountInfo::Deserialize: invalid BCommand", e);
    }
    return false;
  }
  firstNumber = AccountNumber(command, kAccountFirstNumber);
  secondNumber = AccountNumber(command, kAccountSecondNumber);
  identifier = command.GetParamUuid(kAccountIdentifier).second;
  firstData = command.GetParam(kAccountFirstData);
  if (const oxhelper::ByteArrayTuple stored = command.GetParam(kAccountSignatureKey); stored.first != 0) {
    try {
      oxencrypt::RandomSource random;
      signatureKey = std::make_shared<oxencrypt::CryptoKeyRSA>(oxhelper::CByteArrayWrapper(stored, 1), random);
    } catch (const std::exception& e) {
      // When the construction throws, the assignment has not happened and a key from an earlier
      // read would still be there; the reset removes it.
      signatureKey.reset();
      if (AccountLogs(300)) {
        oxhelper::LogException(
            L"ControlCenterImplementationInterface::AccountInfo::Deserialize : could not deserialize signatureKey", e);
      }
    }
  }
  if (const oxhelper::ByteArrayTuple stored = command.GetParam(kAccountMacKey); stored.first != 0) {
    try {
      macKey = std::make_shared<oxencrypt::CryptoKeyMAC>(oxencrypt::CryptoKeyMAC::StoredData{},
                                                         oxhelper::CByteArrayWrapper(stored, 1));
    } catch (const std::exception& e) {
      macKey.reset();
      if (AccountLogs(300)) {
        oxhelper::LogException(
            L"ControlCenterImplementationInterface::AccountInfo::Deserialize : could not deserialize MAC key", e);
      }
    }
  }
  thirdNumber = AccountNumber(command, kAccountThirdNumber);
  secondData = command.GetParam(kAccountSecondData);
  thirdData = command.GetParam(kAccountThirdData);
  return true;
}

oxhelper::ByteArrayTuple ControlCenterImplementationInterface::AccountInfo::Serialize() const {
  oxhelper::BCommand command(kCommandType, kCommandClass, std::shared_ptr<const oxhelper::BCommand>());
  // Deserialize looks parameters up by id, so it does not depend on the order in which they are
  // added here. The ids themselves must stay the same on both sides.
  command.AddParamUInt(kAccountFirstNumber, firstNumber);
  command.AddParamUInt(kAccountSecondNumber, secondNumber);
  command.AddParamUuid(kAccountIdentifier, identifier);
  command.AddParamUInt(kAccountThirdNumber, thirdNumber);
  if (signatureKey) command.AddParam(kAccountSignatureKey, signatureKey->ExportKey());
  AddIfPresent(command, kAccountFirstData, firstData);
  if (macKey) command.AddParam(kAccountMacKey, macKey->ExportKey());
  AddIfPresent(command, kAccountSecondData, secondData);
  AddIfPresent(command, kAccountThirdData, thirdData);
  return command.Serialize();
}

}  // namespace oxclientbase::DeviceManagement
