#pragma once
// AES helpers of the older protocol generation: the 16-byte buddy session key
// (AES-128-CBC, zero IV, no padding, in place), the password-based key
// derivation of meeting keys, and the padded AES-CBC form of stored values:
//
//   IV (16, random) | AES-CBC ciphertext with PKCS #7 padding (a multiple of 16, at least 16)

#include "core/runtime/CByteArrayWrapper.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace oxhelper {

std::uint32_t GetBuddySessionKeyLength();  // 16
// 16 random bytes.
CByteArrayWrapper CreateBuddySessionKey();
// In place; `length` must be a multiple of 16 (false and nothing done otherwise,
// or when the key is missing).
bool BuddySessionEncrypt(std::uint8_t* data, std::uint32_t length, const std::uint8_t* key16);
bool BuddySessionDecrypt(std::uint8_t* data, std::uint32_t length, const std::uint8_t* key16);
// `length` rounded up to a multiple of 16.
std::uint32_t RoundUpToBlock(std::uint32_t length);

// PBKDF2 with HMAC-SHA-1 over raw password and salt bytes into key[0..keyLength).
void Pbkdf2HmacSha1(const std::uint8_t* password, std::size_t passwordLength, const std::uint8_t* salt,
                    std::size_t saltLength, unsigned int iterations, std::uint8_t* key, std::size_t keyLength);

// PBKDF2-HMAC-SHA-1, 1000 iterations, salt = SHA-1 of the salt value as 4 bytes
// little-endian. A key length of 0 becomes 32 (and is written back). The text
// variant takes the password as UTF-16LE without terminator.
bool DeriveKeyFromPassword(const std::wstring& password, std::uint32_t saltValue, std::uint8_t* key,
                           std::uint32_t& keyLength);
bool DeriveKeyFromPassword(const std::uint8_t* password, std::size_t passwordLength, std::uint32_t saltValue,
                           std::uint8_t* key, std::uint32_t& keyLength);

// Throw oxhelper::CEncryptionError on failure.
CByteArrayWrapper EncryptByteArrayWithPadding(const CByteArrayWrapper& data, const CByteArrayWrapper& key);
CByteArrayWrapper DecryptByteArrayWithPadding(const CByteArrayWrapper& data, const CByteArrayWrapper& key);

}  // namespace oxhelper
