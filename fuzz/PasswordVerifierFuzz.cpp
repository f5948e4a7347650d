// Stored SRP verifier records: anything but the exact layout is a
// CSerializationException, and a record that parses with both parts present
// is written back to exactly the bytes it was read from.
#include "core/runtime/CException.h"
#include "encryption/crypto/CSRPPasswordHelper.h"
#include "fuzz/FuzzSupport.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace oxfuzz::password_verifier_fuzz {

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = oxfuzz::QuietLogging();
  (void)quiet;
  oxauthentication::SRPPasswordVerifier record;
  try {
    record = oxclientbase::CSRPPasswordHelper::DeserializePasswordVerifier(oxhelper::CByteArrayWrapper(data, size));
  } catch (const oxhelper::CSerializationException&) {
    return 0;
  }
  if (!record.IsValid()) return 0;
  const auto written = oxclientbase::CSRPPasswordHelper::SerializePasswordVerifier(record);
  if (static_cast<std::size_t>(written.GetSize()) != size || std::memcmp(written.GetBuffer().get(), data, size) != 0)
    std::abort();
  return 0;
}

}  // namespace oxfuzz::password_verifier_fuzz
