// Answer bytes of a master through the parse and into both answer records.
// Properties: nothing crashes or reads out of bounds; the binary tail and the
// text never hold more than the input; a code of 0 keeps the text's segments
// readable at any index.
#include "fuzz/FuzzSupport.h"
#include "network/master/CMasterConnectorAsio.h"
#include "network/records/MasterResponse.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace oxfuzz::master_answer_fuzz {

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = oxfuzz::QuietLogging();
  (void)quiet;
  using Oxbrindle_ClientFunctions::CMasterConnectorAsio;
  const oxhelper::MasterResponse response = oxhelper::MasterResponse::Parse(data, size);
  if (response.binary.size() > size || response.text.size() > size) std::abort();
  for (std::size_t n = 0; n < 25; ++n) (void)response.GetSegment(n);
  const CMasterConnectorAsio::LoginUserResponse login = CMasterConnectorAsio::ParseLoginResponse(response);
  const CMasterConnectorAsio::RegisterUserResponse reg = CMasterConnectorAsio::ParseRegisterResponse(response, 7);
  if (login.alternativeKeepAliveServers.size() > size + 1) std::abort();
  if (reg.status == 2 && reg.handedBackValue != 7) std::abort();
  return 0;
}

}  // namespace oxfuzz::master_answer_fuzz
