#pragma once
// Deployment data of the legacy encryption, chosen once for this project:
// the built-in AES-128 key and IV of the stored-value cipher, and the master's
// public key blobs (148-byte RSA-1024 public key blobs), one set for the test
// master and one for the production master. The private halves of both sets
// are kept with the tests (tests/peers/keys/) for the test peers.

#include <array>
#include <cstdint>

namespace oxhelper::legacykeys {

extern const std::array<std::uint8_t, 16> kBuiltInAESKey;
extern const std::array<std::uint8_t, 16> kBuiltInAESIV;

// Set 0: production master. Key exchange (algorithm id 0xA400) and signature (0x2400).
extern const std::array<std::uint8_t, 148> kProductionMasterExchangeKeyBlob;
extern const std::array<std::uint8_t, 148> kProductionMasterSignatureKeyBlob;
// Set 1: test master (setting UseTestMasterKeys).
extern const std::array<std::uint8_t, 148> kTestMasterExchangeKeyBlob;
extern const std::array<std::uint8_t, 148> kTestMasterSignatureKeyBlob;

}  // namespace oxhelper::legacykeys
