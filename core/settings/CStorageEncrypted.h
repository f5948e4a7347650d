#pragma once
// The encrypted operations of a settings storage, built on its plain byte-array
// operations. Plaintexts before encryption:
//   string          its 32-bit code units and one 32-bit zero, little-endian
//   byte array      the bytes as they are
//   vector of int   the count (unsigned 32-bit), then every element (signed 32-bit), little-endian
//   vector string   every element by itself, UTF-16LE without terminator, one ciphertext each
// Ciphers, chosen by the type code:
//   bit 0x100 set   AES-256-CBC, PKCS #7, key = SHA-256 over the name's 32-bit code units
//                   (little-endian); stored as random IV | ciphertext
//   otherwise       the legacy AES-CBC routine under its built-in key, zero-padded to 16

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/runtime/ByteArrayTuple.h"
#include "core/runtime/CByteArrayWrapper.h"
#include "core/settings/StorageInterface.h"

namespace oxhelper {

class CStorageEncrypted : public StorageInterface {
 public:
  ~CStorageEncrypted() override = default;

  void SaveEncryptedString(const std::wstring& name, const std::wstring& value, std::uint32_t flagWord,
                           std::uint32_t typeCode) override;
  std::optional<std::wstring> LoadEncryptedString(const std::wstring& name, std::uint32_t flagWord,
                                                  std::uint32_t typeCode) override;
  void SaveEncryptedByteArray(const std::wstring& name, const ByteArrayTuple& value, std::uint32_t flagWord,
                              std::uint32_t typeCode) override;
  std::optional<ByteArrayTuple> LoadEncryptedByteArray(const std::wstring& name, std::uint32_t flagWord,
                                                       std::uint32_t typeCode) override;
  std::optional<std::vector<std::int32_t>> LoadCryptedIntVector(const std::wstring& name, std::uint32_t flagWord,
                                                                std::uint32_t typeCode) override;
  void SaveEncryptedIntVector(const std::wstring& name, const std::vector<std::int32_t>& value,
                              std::uint32_t flagWord, std::uint32_t typeCode) override;
  std::optional<std::vector<std::wstring>> LoadCryptedStringVector(const std::wstring& name, std::uint32_t flagWord,
                                                                   std::uint32_t typeCode) override;
  void SaveEncryptedStringVector(const std::wstring& name, const std::vector<std::wstring>& value,
                                 std::uint32_t flagWord, std::uint32_t typeCode) override;

  // The stored form of a plaintext; empty when the named cipher fails (logged).
  CByteArrayWrapper EncryptByteArray(const std::wstring& name, const CByteArrayWrapper& plaintext,
                                     std::uint32_t typeCode);
  // The plaintext of a stored form (the legacy cipher keeps its zero padding).
  // Throws CException when the length is no multiple of 16; a failure of the
  // named cipher is logged and gives an empty array.
  CByteArrayWrapper LoadCryptedByteArray(const std::wstring& name, const CByteArrayWrapper& ciphertext,
                                         std::uint32_t typeCode);

  // The 32-byte key of the named cipher.
  static CByteArrayWrapper KeyFromName(const std::wstring& name);
  // The plaintext layouts.
  static CByteArrayWrapper StringPlaintext(const std::wstring& value);
  static std::wstring StringFromPlaintext(const CByteArrayWrapper& plaintext);
  static CByteArrayWrapper IntVectorPlaintext(const std::vector<std::int32_t>& value);
};

}  // namespace oxhelper
