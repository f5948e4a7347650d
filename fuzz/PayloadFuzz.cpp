// Payload bytes as a secure packet or the session transport delivers them:
// every payload type and kind, every visitor and query, and the signed
// parameters of a parsed command under every list id.
#include "FuzzSupport.h"
#include "core/runtime/CException.h"
#include "encryption/payload/PayloadHelpers.h"

#include <cstddef>
#include <cstdint>
#include <sstream>

namespace oxfuzz::payload_fuzz {

namespace {

void TakeApart(const oxencrypt::PayloadPtr& payload) {
  oxencrypt::PayloadToTypedByteArray(payload);
  oxencrypt::IsBCommandPayload(payload);
  oxencrypt::IsCCommandPayload(payload);
  oxencrypt::GetBCommandClassFromPayload(payload);
  oxencrypt::GetCCommandFromPayload(payload);
  std::wostringstream text;
  text << payload;
  if (const auto command = oxencrypt::GetBCommandFromPayload(payload)) {
    for (const auto& [id, param] : command->GetParams()) {
      try {
        oxencrypt::SerializeSignedParameters(*command, id);
      } catch (const oxencrypt::CryptoException&) {
        // More than a MiB of signed data.
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = oxfuzz::QuietLogging();
  (void)quiet;

  const oxhelper::CByteArrayWrapper bytes(data, size);
  for (std::uint32_t type = 0; type <= 4; ++type) TakeApart(oxencrypt::CreatePayloadFromPayloadType(type, bytes));
  for (std::uint32_t kind = 0; kind <= 3; ++kind) TakeApart(oxencrypt::CreatePayloadFromByteArray(kind, bytes));
  TakeApart(oxencrypt::CreateCCommandPayload(size > 0 ? data[0] : 0, bytes));
  std::ostringstream printed;
  oxencrypt::PrintByteArray(bytes, printed);
  return 0;
}

}  // namespace oxfuzz::payload_fuzz
