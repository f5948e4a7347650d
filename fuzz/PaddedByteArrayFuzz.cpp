// The padded AES-CBC form of stored values: malformed data is a CEncryptionError.
#include "core/runtime/CException.h"
#include "encryption/crypto/AESHelpers.h"
#include "fuzz/FuzzSupport.h"

#include <cstddef>
#include <cstdint>

namespace oxfuzz::padded_byte_array_fuzz {

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = oxfuzz::QuietLogging();
  (void)quiet;
  static const oxhelper::CByteArrayWrapper key(std::string(32, 'k').data(), 32);
  try {
    oxhelper::DecryptByteArrayWithPadding(oxhelper::CByteArrayWrapper(data, size), key);
  } catch (const oxhelper::CEncryptionError&) {
  }
  return 0;
}

}  // namespace oxfuzz::padded_byte_array_fuzz
