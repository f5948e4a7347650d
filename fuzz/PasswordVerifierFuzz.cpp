// Stored SRP verifier records: anything but the exact layout is a CSerializationException.
#include "core/runtime/CException.h"
#include "encryption/crypto/CSRPPasswordHelper.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    const auto record = oxclientbase::CSRPPasswordHelper::DeserializePasswordVerifier(oxhelper::CByteArrayWrapper(data, size));
    if (record.IsValid()) oxclientbase::CSRPPasswordHelper::SerializePasswordVerifier(record);
  } catch (const oxhelper::CSerializationException&) {
  }
  return 0;
}
