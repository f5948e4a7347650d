#pragma once
// What both sides of the command channel share for the handshake: the two
// fixed keys, the version triple, the proof arithmetic and the messages of the
// handshake and of a departing process.
//
// Each side proves that it knows one of the keys: the proof for a challenge is
// MD5(challenge followed by the key). The hub proves the hub key, the client
// the client key. The challenges are 16 fresh random bytes per connection and
// side.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/runtime/CByteArrayWrapper.h"

namespace oxhelper {

class BCommand;

// Reasons of Control_DisconnectIPC (parameter 1).
enum DisconnectReason : std::int32_t {
  DisconnectReason_Invalid = 0,
  DisconnectReason_UserEnd = 1,
  DisconnectReason_Logoff = 2,
  DisconnectReason_SystemShutdown = 3,
  DisconnectReason_TerminatedByNetwork = 4,
  DisconnectReason_ConnectionClosed = 5,
  DisconnectReason_ReadFailed = 6,
  DisconnectReason_ExternalAPITooOld = 7,
  DisconnectReason_IncompatibleVersion = 8,
  DisconnectReason_ExternalAPITooNew = 9,
  DisconnectReason_Maintenance = 10,
  DisconnectReason_AuthentificationFailed = 11,
  DisconnectReason_OtherGUIProcessRunning = 12,
};

class IPCHandshake {
 public:
  static constexpr std::size_t kKeyLength = 16;
  static constexpr std::size_t kChallengeLength = 16;
  static constexpr std::size_t kProofLength = 16;
  using Key = std::array<std::uint8_t, kKeyLength>;

  // The key the hub proves and the key the client proves; the same in every
  // process of the product.
  static const Key& HubKey();
  static const Key& ClientKey();

  // The version triple, compared as text.
  static constexpr wchar_t kMajorVersion[] = L"11";
  static constexpr wchar_t kMinorVersion[] = L"0";
  static constexpr wchar_t kBuild[] = L"71671";
  // Parameter 6 of the hub's init response and refusal; the API level that an
  // external API client (process type 16) must announce in its parameter 8.
  static constexpr std::int32_t kProtocolLevel = 2;

  // Parameters of Control_IPCAuth.
  static constexpr std::uint8_t kParamChallenge = 9;
  static constexpr std::uint8_t kParamProof = 10;

  // Parameters of Control_DisconnectIPC.
  static constexpr std::uint8_t kParamReason = 1;
  static constexpr std::uint8_t kParamLeavingType = 2;
  static constexpr std::uint8_t kParamReasonName = 7;

  // 16 fresh random bytes.
  static CByteArrayWrapper NewChallenge();
  // MD5(challenge followed by key), computed in a fresh hash object.
  static CByteArrayWrapper Proof(const std::uint8_t* challenge, std::size_t length, const Key& key);

  // The name of a reason, or null for a reason outside 0..12 (then parameter
  // 7 is left out).
  static const wchar_t* DisconnectReasonName(std::int32_t reason);

  // The hub's refusal of a registration: {1 reason, 7 its name, 2 = 1 (the
  // network side), 3, 4, 5 the version triple, 6 = 2}.
  static std::shared_ptr<BCommand> MakeRefusal(std::int32_t reason);
  // The hub's notice that a process left: {1 reason, 7 its name, 2 the type}.
  static std::shared_ptr<BCommand> MakeLostProcessNotice(std::int32_t reason, std::uint32_t processType);
};

}  // namespace oxhelper
