#pragma once
// A public key blob to stand for a partner's key: the process generates new
// own key pairs and exports the public key of its encryption pair.
// Header-only and free of the test framework.

#include <cstdint>
#include <vector>

#include "encryption/crypto/CEncryption.h"

namespace oxtest {

// Empty when the key cannot be exported.
inline std::vector<std::uint8_t> NewOwnPublicKey() {
  oxhelper::CEncryption::GeneratePrivateKeys();
  std::vector<std::uint8_t> key(oxhelper::CEncryption::kPublicKeyBlobLength + 16);
  std::uint32_t length = static_cast<std::uint32_t>(key.size());
  if (!oxhelper::CEncryption::ExportOwnPublicKey(0, key.data(), length)) return {};
  key.resize(length);
  return key;
}

}  // namespace oxtest
