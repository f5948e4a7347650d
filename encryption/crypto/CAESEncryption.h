#pragma once
// Session encryption of the older protocol generation: AES-256 in OFB mode,
// one key and IV per direction. The 48-byte session key block is the 32-byte
// key followed by the 16-byte IV. Clones share the direction states, so a clone
// continues the same key stream; one direction is driven by one thread at a time.

#include "encryption/crypto/CEncryption.h"

#include <cryptopp/aes.h>
#include <cryptopp/modes.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace oxhelper {

class CSymmetricEncryption : public CEncryption {
 public:
  ~CSymmetricEncryption() override = default;
  virtual std::shared_ptr<CSymmetricEncryption> CloneSymmetric() const = 0;
  virtual std::uint32_t GetKeyLength() const = 0;
  virtual bool Encrypt(std::uint8_t* data, std::uint32_t length, std::uint64_t resync) = 0;
  virtual bool Decrypt(std::uint8_t* data, std::uint32_t length, std::uint64_t resync) = 0;
  virtual bool ReadEncryptionSessionKey(const std::uint8_t* bytes, std::uint32_t length) = 0;
  virtual bool ReadDecryptionSessionKey(const std::uint8_t* bytes, std::uint32_t length) = 0;
  virtual bool WriteEncryptionSessionKey(std::uint8_t* buffer, std::uint32_t& length) = 0;
  virtual bool WriteDecryptionSessionKey(std::uint8_t* buffer, std::uint32_t& length) = 0;
  virtual void GenerateSessionKeys() = 0;
};

class CAESEncryption : public CSymmetricEncryption {
 public:
  static constexpr std::uint32_t kKeyLength = 32;
  static constexpr std::uint32_t kIVLength = 16;
  static constexpr std::uint32_t kSessionKeyLength = kKeyLength + kIVLength;

  CAESEncryption();
  ~CAESEncryption() override;

  // A new object with this one's partner keys, sharing both direction states.
  std::shared_ptr<CAESEncryption> Clone() const;
  std::shared_ptr<CSymmetricEncryption> CloneSymmetric() const override { return Clone(); }
  std::uint32_t GetKeyLength() const override { return kKeyLength; }
  // In place; a non-zero resync value restarts the key stream from the IV with
  // its first 8 bytes replaced by the value (little-endian). False without a key.
  bool Encrypt(std::uint8_t* data, std::uint32_t length, std::uint64_t resync) override;
  bool Decrypt(std::uint8_t* data, std::uint32_t length, std::uint64_t resync) override;

  // One piece of EncryptPieces: its bytes, enciphered in place, and its
  // non-zero resync value.
  struct Piece {
    std::uint8_t* data = nullptr;
    std::uint32_t length = 0;
    std::uint64_t resync = 0;
  };
  // Enciphers each piece as Encrypt(data, length, resync) would, the key
  // streams of up to eight pieces computed side by side (the block cipher
  // works on independent blocks at once, where one chain waits for each
  // block before the next). The running key stream that a call without a
  // resync value continues is left where it was. False, and nothing
  // enciphered, without a key or with a piece whose resync value is 0.
  bool EncryptPieces(const Piece* pieces, std::size_t count);
  // The same in the receiving direction: each piece as Decrypt(data, length,
  // resync) would decipher it.
  bool DecryptPieces(const Piece* pieces, std::size_t count);
  // Exactly 48 bytes: key, then IV.
  bool ReadEncryptionSessionKey(const std::uint8_t* bytes, std::uint32_t length) override;
  bool ReadDecryptionSessionKey(const std::uint8_t* bytes, std::uint32_t length) override;
  // Needs room for 48 bytes; sets the length to 48.
  bool WriteEncryptionSessionKey(std::uint8_t* buffer, std::uint32_t& length) override;
  bool WriteDecryptionSessionKey(std::uint8_t* buffer, std::uint32_t& length) override;
  void GenerateSessionKeys() override;

 private:
  struct DirectionState {
    std::unique_ptr<CryptoPP::OFB_Mode<CryptoPP::AES>::Encryption> stream;
    // The key's schedule for chains computed side by side.
    std::unique_ptr<CryptoPP::AES::Encryption> blocks;
    std::vector<std::uint8_t> key;
    std::vector<std::uint8_t> iv;
  };

  CAESEncryption(const CAESEncryption& other) = default;
  static bool Process(DirectionState& state, std::uint8_t* data, std::uint32_t length, std::uint64_t resync);
  static bool ProcessPieces(DirectionState& state, const Piece* pieces, std::size_t count);
  static bool ReadKey(DirectionState& state, const std::uint8_t* bytes, std::uint32_t length);
  static bool WriteKey(const DirectionState& state, std::uint8_t* buffer, std::uint32_t& length);
  static void Generate(DirectionState& state);

  std::shared_ptr<DirectionState> m_encryption;
  std::shared_ptr<DirectionState> m_decryption;
};

}  // namespace oxhelper
