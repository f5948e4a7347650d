#pragma once
// The legacy encryption of the older protocol generation: RSA-1024 with
// PKCS #1 v1.5 encryption and MD5 signatures, keys and blocks in the byte order
// of the CryptoAPI key blobs (least significant byte first), and AES-128-CBC
// under a built-in key for stored values.
//
// Each object holds a partner's two public keys. The device's own two key
// pairs (0: encryption, 1: signature), their new-key flags and the process-wide
// random pool are shared by the process; one mutex guards every use of the
// pool and of the own keys, taken only inside the innermost operations.
//
// Public key blob (148 bytes for 1024 bits): type 6, version 2, reserved 0,
// algorithm id (uint32: 0xA400 key exchange, 0x2400 signature), "RSA1",
// bit length (uint32), public exponent (uint32), modulus (LSB first).
//
// Encrypted-and-signed frame: L (uint32) | ciphertext (L) | S (uint32) | signature (S).

#include "core/commands/IRSAEncryptor.h"
#include "core/runtime/CByteArrayWrapper.h"

#include <cryptopp/rsa.h>

#include <cstdint>
#include <string>

namespace oxhelper {

class CEncryption : public IRSAEncryptor {
 public:
  // Status codes of EncryptAndSign and DecryptAndVerify.
  static constexpr int kStatusEncrypted = 1;
  static constexpr int kStatusEncryptFailed = 2;
  static constexpr int kStatusDecrypted = 3;
  static constexpr int kStatusSignFailed = 5;
  static constexpr int kStatusDecryptFailed = 6;

  static constexpr std::uint32_t kPublicKeyBlobLength = 148;
  static constexpr unsigned int kOwnModulusBits = 1024;

  CEncryption();
  CEncryption(const CEncryption& other);
  CEncryption& operator=(const CEncryption& other);
  ~CEncryption() override;

  // Selector 1: the test master's keys, any other: the production master's.
  bool LoadBuiltInKeys(int selector);
  bool ReadPartnerPublicKey(const std::uint8_t* bytes, std::uint32_t length);
  bool ReadPartnerSignatureKey(const std::uint8_t* bytes, std::uint32_t length);

  // Encrypts for the partner, in place (see IRSAEncryptor).
  bool RSAEncrypt(std::uint8_t* buffer, std::uint32_t& length, std::uint32_t capacity) override;
  // Decrypts with the own encryption key, in place.
  bool RSADecrypt(std::uint8_t* buffer, std::uint32_t& length);
  // Signs with the own signature key; the signature is stored LSB first.
  bool CreateSignature(const std::uint8_t* data, std::uint32_t length, std::uint8_t* signature,
                       std::uint32_t& signatureLength);
  // Verifies with the partner signature key. The signature must be exactly as
  // long as the partner key's signatures; the caller's bytes are not changed.
  bool VerifySignature(const std::uint8_t* data, std::uint32_t length, const std::uint8_t* signature,
                       std::uint32_t signatureLength);
  int EncryptAndSign(std::uint8_t* buffer, std::uint32_t& length, std::uint32_t capacity);
  int DecryptAndVerify(std::uint8_t* buffer, std::uint32_t& length, int verify);
  // Decrypts the body of an encrypted buddy command: RSA when the length is a
  // multiple of 128, else [CRC-32 (uint32)][AES-128-CBC data] under the 16-byte
  // session key; on that path the data pointer and length move past the checksum.
  bool DeCryptBCommand(std::uint8_t*& data, std::uint32_t& length, const std::uint8_t* sessionKey);

  // New own key pairs (1024-bit, e = 17); sets both new-key flags.
  static void GeneratePrivateKeys();
  static void GenerateKeyPair() { GeneratePrivateKeys(); }
  // Loads the own key pairs from their PKCS #8 DER form; the flags stay. Keys
  // that a public key blob cannot carry (a modulus of other than 1024 bits, an
  // exponent over 32 bits) are refused like invalid ones.
  static bool SetPrivateKeys(const std::uint8_t* encryptionKey, std::uint32_t encryptionKeyLength,
                             const std::uint8_t* signatureKey, std::uint32_t signatureKeyLength);
  // 1 on success: key 0 the encryption key, key 1 the signature key.
  static int LoadPrivateKeys(const CByteArrayWrapper& key0, const CByteArrayWrapper& key1);
  // Selector 1: the signature key, else the encryption key, as PKCS #8 DER.
  // True only when the encoding is shorter than the given length.
  static bool ExportPrivateKey(int selector, std::uint8_t* buffer, std::uint32_t& length);
  // Selector 1: the signature key, else the encryption key, as a public key blob.
  static bool ExportOwnPublicKey(int selector, std::uint8_t* buffer, std::uint32_t& length);
  // The number by which the master knows the own keys: the CRC-32 of the own
  // encryption key's public key blob, as a signed number; 0 while there is no
  // key that a blob can carry.
  static std::int32_t GetOwnKeyHash();

  static int IsNewEncryptionKey();
  static void SetNewEncryptionKey(int value);
  static int IsNewSignatureKey();
  static void SetNewSignatureKey(int value);

  // AES-128-CBC under the built-in key and IV; encryption pads with zero bytes
  // to a multiple of 16, decryption keeps them. AESDecrypt takes only multiples
  // of 16 (other lengths give an empty result).
  static CByteArrayWrapper AESEncrypt(const std::uint8_t* data, std::uint32_t length);
  static CByteArrayWrapper AESDecrypt(const std::uint8_t* data, std::uint32_t length);

  // Decrypts one Base64 PKCS #1 v1.5 ciphertext with the key of a CryptoAPI
  // private key blob; the plaintext is UTF-8. A ciphertext that does not decrypt
  // throws the library's exception.
  static bool DecryptWithPrivateKeyBlob(const std::wstring& base64Text, std::wstring& plaintext,
                                        const std::uint8_t* blob, std::uint32_t blobLength);

  // Reads n and e of a public key blob into `key` and checks them.
  static bool ReadPublicKeyBlob(CryptoPP::RSAFunction& key, const std::uint8_t* bytes, std::uint32_t length);
  // Reads a CryptoAPI private key blob; false on short data or an invalid key.
  static bool ReadPrivateKeyBlob(CryptoPP::InvertibleRSAFunction& key, const std::uint8_t* bytes, std::uint32_t length);

 private:
  CryptoPP::RSAFunction m_partnerEncryptionKey;
  CryptoPP::RSAFunction m_partnerSignatureKey;
};

}  // namespace oxhelper
