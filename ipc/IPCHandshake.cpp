/*
 * Builds the pieces that both ends of the channel need to agree on: random challenges, keyed
 * proofs and the disconnect messages. A side hashes the challenge it received with a fixed key,
 * and the other side compares the result with its own calculation. Refusals and lost-process
 * notices share MakeDisconnect, so both carry the reason in the same parameters.
 */
#include "ipc/IPCHandshake.h"

#include "core/commands/BCommand.h"
#include "encryption/crypto/CryptoHash.h"
#include "encryption/crypto/RandomSource.h"
#include "ipc/CProcessConnector.h"
#include "ipc/ControlCommandType.h"

namespace oxhelper {
namespace {

constexpr IPCHandshake::Key kHubKey = {0x5a, 0x1f, 0xc3, 0x82, 0x4e, 0x97, 0x0b, 0xd6,
                                       0x73, 0x28, 0xe1, 0x9c, 0x45, 0xba, 0x60, 0x3d};
constexpr IPCHandshake::Key kClientKey = {0xa4, 0x6e, 0x13, 0xf9, 0x2c, 0x85, 0xd0, 0x37,
                                          0x9b, 0x52, 0x0e, 0xc8, 0x71, 0x3a, 0xe6, 0x04};

// Indexed by the reason value, so the order must follow DisconnectReason: entry 0 is Invalid and
// entry 12 is OtherGUIProcessRunning. A new reason needs its name at the same position.
constexpr const wchar_t* kReasonNames[] = {
    L"Invalid",         L"UserEnd",           L"Logoff",         L"SystemShutdown",      L"TerminatedByNetwork",
    L"ConnectionClosed", L"ReadFailed",       L"ExternalAPITooOld", L"IncompatibleVersion", L"ExternalAPITooNew",
    L"Maintenance",     L"AuthentificationFailed", L"OtherGUIProcessRunning",
};

std::shared_ptr<BCommand> MakeDisconnect(std::int32_t reason, std::uint32_t leavingType) {
  auto command = std::make_shared<BCommand>(Control_DisconnectIPC, kControlCommandClass,
                                            std::shared_ptr<const BCommand>());
  command->AddParamInt(IPCHandshake::kParamReason, reason);
  if (const wchar_t* name = IPCHandshake::DisconnectReasonName(reason)) {
    command->AddParamString(IPCHandshake::kParamReasonName, name);
  }
  command->AddParamUInt(IPCHandshake::kParamLeavingType, leavingType);
  return command;
}

}  // namespace

const IPCHandshake::Key& IPCHandshake::HubKey() { return kHubKey; }

const IPCHandshake::Key& IPCHandshake::ClientKey() { return kClientKey; }

CByteArrayWrapper IPCHandshake::NewChallenge() { return oxencrypt::CreateRandomByteArray(kChallengeLength); }

// The order counts: challenge first, then key. The endpoint feeds its challenge into a running
// hash and adds the key later, which gives the same digest only with this order.
CByteArrayWrapper IPCHandshake::Proof(const std::uint8_t* challenge, std::size_t length, const Key& key) {
  oxencrypt::broken::CryptoHashMD5 hash;
  hash.Update(challenge, length);
  hash.Update(key.data(), key.size());
  return hash.GetHash();
}

const wchar_t* IPCHandshake::DisconnectReasonName(std::int32_t reason) {
  // Negative values are refused before the array is indexed; 13 is the first value too large.
  if (reason < 0 || reason >= static_cast<std::int32_t>(std::size(kReasonNames))) return nullptr;
  return kReasonNames[reason];
}

std::shared_ptr<BCommand> IPCHandshake::MakeRefusal(std::int32_t reason) {
  // The leaving type is the network side itself, since it is the one refusing.
  std::shared_ptr<BCommand> command = MakeDisconnect(reason, ProcessType::Network);
  command->AddParamString(3, kMajorVersion);
  command->AddParamString(4, kMinorVersion);
  command->AddParamString(5, kBuild);
  command->AddParamInt(6, kProtocolLevel);
  return command;
}

std::shared_ptr<BCommand> IPCHandshake::MakeLostProcessNotice(std::int32_t reason, std::uint32_t processType) {
  return MakeDisconnect(reason, processType);
}

}  // namespace oxhelper
