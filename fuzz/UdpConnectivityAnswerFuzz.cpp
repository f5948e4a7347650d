// A master's "GetUDPConnectivity" answer bytes through the answer parse and
// into the UDP connectivity record. Properties: nothing crashes or reads out
// of bounds; a record read from an answer has exactly 20 port entries (the
// last always 0), a default record none; the first field never holds more
// than the input.
#include "fuzz/FuzzSupport.h"
#include "network/master/CMasterConnector.h"
#include "network/records/MasterResponse.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace oxfuzz::udp_connectivity_answer_fuzz {

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = oxfuzz::QuietLogging();
  (void)quiet;
  const oxhelper::MasterResponse response = oxhelper::MasterResponse::Parse(data, size);
  const oxhelper::oxudp::UdpConnectivity record =
      Oxbrindle_ClientFunctions::CMasterConnector::ParseUDPConnectivity(response);
  if (record.isDefault != record.ports.empty()) std::abort();
  if (!record.isDefault && (record.ports.size() != 20 || record.ports[19] != 0)) std::abort();
  if (record.firstField.size() > size) std::abort();
  return 0;
}

}  // namespace oxfuzz::udp_connectivity_answer_fuzz
