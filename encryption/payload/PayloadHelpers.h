#pragma once
// Making payloads and taking them apart, their log texts, and the bytes that
// the signatures of certificates, validity results, handshake messages and
// signed commands cover.
//
// The functions that take a payload apart expect one; a null payload counts as
// none of the kinds (no command, class 0, PayloadType::None and no bytes).

#include "encryption/payload/IPayload.h"

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <utility>

namespace oxencrypt {

// (PayloadType, bytes) as PayloadToByteArrayVisitor gives them.
std::pair<std::uint32_t, oxhelper::CByteArrayWrapper> PayloadToTypedByteArray(const PayloadPtr& payload);
oxhelper::CByteArrayWrapper PayloadToByteArray(const PayloadPtr& payload);

// PayloadType::ByteArray: raw bytes; PayloadType::BCommand: a parameter command
// parsed from the bytes; PayloadType::None and every other value: no payload.
PayloadPtr CreatePayloadFromPayloadType(std::uint32_t payloadType, const oxhelper::CByteArrayWrapper& bytes);
// PayloadKind::ByteArray: raw bytes; PayloadKind::BCommand: a parameter command
// parsed from the bytes; every other value: no payload.
PayloadPtr CreatePayloadFromByteArray(std::uint32_t payloadKind, const oxhelper::CByteArrayWrapper& bytes);

PayloadPtr CreateBCommandPayload(const oxhelper::BCommand& command);
PayloadPtr CreateCCommandPayload(const oxhelper::CCommand& command);
PayloadPtr CreateCCommandPayload(std::uint16_t type, const oxhelper::CByteArrayWrapper& bytes);

std::optional<oxhelper::BCommand> GetBCommandFromPayload(const PayloadPtr& payload);
bool IsBCommandPayload(const PayloadPtr& payload);
// The command class (parameter 254) of a parameter-command payload; 0 for any other kind.
std::uint8_t GetBCommandClassFromPayload(const PayloadPtr& payload);
std::optional<oxhelper::CCommand> GetCCommandFromPayload(const PayloadPtr& payload);
bool IsCCommandPayload(const PayloadPtr& payload);

// The text of LogPayloadVisitor.
std::wstring PayloadToString(const PayloadPtr& payload);
std::wostream& operator<<(std::wostream& stream, const PayloadPtr& payload);

// "{size=2, bytes=0AFF}".
void PrintByteArray(const oxhelper::CByteArrayWrapper& bytes, std::ostream& stream);

// Signed data larger than this is refused: real certificates, proofs and
// messages are a few KiB, and a list that names one large parameter many
// times would otherwise grow a small message a hundredfold before any check.
constexpr std::uint64_t kMaxSignedParametersSize = 1024 * 1024;

// The signed-parameter bytes of a command: the parameter `listId` lists
// parameter ids, one per byte, in the order in which they are signed (repeats
// kept); per listed id the id byte, the parameter's length as uint32
// little-endian and its bytes (length 0 for a parameter the command lacks).
// An absent or empty list gives no bytes. Throws CryptoException
// "SerializeSignedParameters: signed data too large (N bytes)" (error number 3)
// when the result would exceed kMaxSignedParametersSize.
oxhelper::CByteArrayWrapper SerializeSignedParameters(const oxhelper::BCommand& command, std::uint8_t listId);

}  // namespace oxencrypt
