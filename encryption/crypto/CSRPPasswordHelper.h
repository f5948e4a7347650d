#pragma once
// Chooses the device's SRP identifier, makes verifiers with random salts and
// stores them as verifier records:
//
//   V (uint32 LE) | verifier (V) | S (uint32 LE) | salt (S), exactly 8 + V + S bytes.

#include "core/runtime/CByteArrayWrapper.h"
#include "encryption/crypto/ISRPPasswordSettings.h"
#include "encryption/crypto/SRPPasswordVerifier.h"

#include <string>

namespace oxclientbase {

class CSRPPasswordHelper {
 public:
  static constexpr std::size_t kSaltLength = 8;

  // The predefined identifier of a customised build, else the hash of the
  // platform type and the vendor identifier, else the identifier stored last,
  // else one from a random number.
  static std::wstring GetMyIdentifier(ISRPPasswordSettings& settings);
  // The stored form of a new verifier record; empty for an empty password.
  // Remembers the identifier in "SRPPasswordMachineIdentifier".
  static oxhelper::CByteArrayWrapper CreatePasswordVerifier(const std::wstring& password, ISRPPasswordSettings& settings);
  // The same over the registered settings; empty when it fails (logged).
  static oxhelper::CByteArrayWrapper CreatePasswordVerifier(const std::wstring& password);
  // Base64 of SHA-512 over the UTF-8 text (88 characters).
  static std::wstring HashIdentifier(const std::wstring& text);
  // Both throw oxhelper::CSerializationException on bad input.
  static oxhelper::CByteArrayWrapper SerializePasswordVerifier(const oxauthentication::SRPPasswordVerifier& record);
  static oxauthentication::SRPPasswordVerifier DeserializePasswordVerifier(const oxhelper::CByteArrayWrapper& bytes);
};

}  // namespace oxclientbase
