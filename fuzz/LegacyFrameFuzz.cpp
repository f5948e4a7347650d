// Frames of the legacy encryption object: encrypted-and-signed frames and the
// bodies of encrypted buddy commands, under a device whose partner is itself.
#include "encryption/crypto/CEncryption.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

oxhelper::CEncryption& Loopback() {
  static oxhelper::CEncryption encryption = [] {
    oxhelper::CEncryption::GeneratePrivateKeys();
    oxhelper::CEncryption e;
    std::uint8_t blob[148];
    std::uint32_t length = sizeof blob;
    oxhelper::CEncryption::ExportOwnPublicKey(0, blob, length);
    e.ReadPartnerPublicKey(blob, length);
    length = sizeof blob;
    oxhelper::CEncryption::ExportOwnPublicKey(1, blob, length);
    e.ReadPartnerSignatureKey(blob, length);
    return e;
  }();
  return encryption;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  oxhelper::CEncryption& encryption = Loopback();
  std::vector<std::uint8_t> frame(data, data + size);
  std::uint32_t length = static_cast<std::uint32_t>(size);
  encryption.DecryptAndVerify(frame.data(), length, size > 0 ? data[0] & 1 : 0);

  static const std::uint8_t kSessionKey[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};
  std::vector<std::uint8_t> body(data, data + size);
  std::uint8_t* pointer = body.data();
  length = static_cast<std::uint32_t>(size);
  encryption.DeCryptBCommand(pointer, length, kSessionKey);
  return 0;
}
