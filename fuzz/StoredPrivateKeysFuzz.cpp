// The device's own key pairs as stored in the settings (PKCS #8 DER), fed to
// CEncryption::SetPrivateKeys. Input: the length of the encryption key
// (uint16 LE), the encryption key, then the signature key. Properties: a
// refused pair leaves the keys in use as they were; an accepted pair is usable
// (its public parts can be exported) and round-trips: exported, loaded again
// and exported again, the bytes agree.
#include "encryption/crypto/CEncryption.h"
#include "fuzz/FuzzSupport.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace oxfuzz::stored_private_keys_fuzz {

namespace {

std::string Exported(int selector) {
  std::uint8_t buffer[4096];
  std::uint32_t length = sizeof buffer;
  if (!oxhelper::CEncryption::ExportPrivateKey(selector, buffer, length)) return std::string();
  return std::string(reinterpret_cast<const char*>(buffer), length);
}

bool Load(const std::string& encryption, const std::string& signature) {
  return oxhelper::CEncryption::SetPrivateKeys(reinterpret_cast<const std::uint8_t*>(encryption.data()),
                                               static_cast<std::uint32_t>(encryption.size()),
                                               reinterpret_cast<const std::uint8_t*>(signature.data()),
                                               static_cast<std::uint32_t>(signature.size()));
}

bool PublicPartsExport() {
  for (int selector : {0, 1}) {
    std::uint8_t blob[oxhelper::CEncryption::kPublicKeyBlobLength];
    std::uint32_t length = sizeof blob;
    if (!oxhelper::CEncryption::ExportOwnPublicKey(selector, blob, length)) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool ready = [] {
    oxfuzz::QuietLogging();
    oxhelper::CEncryption::GeneratePrivateKeys();
    return true;
  }();
  (void)ready;
  if (size < 2) return 0;
  const std::size_t first = std::min<std::size_t>(data[0] | (data[1] << 8), size - 2);
  const std::string encryption(reinterpret_cast<const char*>(data) + 2, first);
  const std::string signature(reinterpret_cast<const char*>(data) + 2 + first, size - 2 - first);

  const std::string before0 = Exported(0);
  const std::string before1 = Exported(1);
  if (!Load(encryption, signature)) {
    if (Exported(0) != before0 || Exported(1) != before1) std::abort();
    return 0;
  }
  if (!PublicPartsExport()) std::abort();
  const std::string written0 = Exported(0);
  const std::string written1 = Exported(1);
  if (written0.empty() || written1.empty() || !Load(written0, written1)) std::abort();
  if (Exported(0) != written0 || Exported(1) != written1) std::abort();
  return 0;
}

}  // namespace oxfuzz::stored_private_keys_fuzz
