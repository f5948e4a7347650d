#pragma once
// The master peer's own code for encrypted master requests (29) and answers
// (30), written from the frame layout and not from the device's classes:
//
//   frame: L (uint32 LE) | ciphertext (L) | S (uint32 LE) | signature (S)
//   ciphertext: RSA PKCS #1 v1.5 blocks of the plaintext in pieces of at most
//     (modulus bytes - 11), each block least significant byte first
//   signature: RSA PKCS #1 v1.5 with MD5 over the ciphertext bytes as sent,
//     least significant byte first
//
// Public keys travel as 148-byte public key blobs ("RSA1", modulus LSB first);
// the master's private halves are the PKCS #8 PEM files of tests/peers/keys/.

#include <cryptopp/rsa.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace oxtest::peers::mastercrypto {

// The private key of a PEM file under tests/peers/keys/ ("master_test_exchange.pem").
CryptoPP::RSA::PrivateKey LoadMasterPrivateKey(const std::string& fileName);
// The key of a public key blob; none for a blob that is not one.
std::optional<CryptoPP::RSA::PublicKey> ReadPublicKeyBlob(const std::vector<std::uint8_t>& blob);
// The CRC-32 of the blob as a signed number; 0 for an empty blob.
std::int32_t KeyHashOfBlob(const std::vector<std::uint8_t>& blob);

// The plaintext of a frame whose signature verifies with `signer`; none otherwise.
std::optional<std::vector<std::uint8_t>> DecryptAndVerify(const std::vector<std::uint8_t>& frame,
                                                          const CryptoPP::RSA::PrivateKey& decryptor,
                                                          const CryptoPP::RSA::PublicKey& signer);
// The ciphertext blocks alone (the frame's middle part): encrypted to
// `recipient` in pieces of at most (modulus bytes - 11); decrypted with `key`,
// none when the length is no multiple of the block or a block does not decode.
std::vector<std::uint8_t> EncryptBlocks(const std::vector<std::uint8_t>& plain, const CryptoPP::RSA::PublicKey& recipient);
std::optional<std::vector<std::uint8_t>> DecryptBlocks(const std::uint8_t* cipher, std::size_t length,
                                                       const CryptoPP::RSA::PrivateKey& key);

std::vector<std::uint8_t> EncryptAndSign(const std::vector<std::uint8_t>& plain,
                                         const CryptoPP::RSA::PublicKey& recipient,
                                         const CryptoPP::RSA::PrivateKey& signer);

}  // namespace oxtest::peers::mastercrypto
