// The route table as the reachability of the default route reads it.
// Properties: any text gives a reading or none, never a crash; a reading
// holds no flag but "reachable"; a table with a line appended that is a
// default route that is up reads reachable.
#include "fuzz/FuzzSupport.h"
#include "platform/NetworkReachability.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace oxfuzz::route_table_fuzz {

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = oxfuzz::QuietLogging();
  (void)quiet;
  const std::string text(reinterpret_cast<const char*>(data), size);
  const auto flags = oxplatform::ReachabilityFlagsFromRouteTable(text);
  if (flags && (*flags & ~oxplatform::kReachabilityFlagReachable) != 0) std::abort();
  if (flags && !text.empty() && text.back() == '\n') {
    const auto extended =
        oxplatform::ReachabilityFlagsFromRouteTable(text + "eth9\t00000000\t0101A8C0\t0003\t0\t0\t0\t00000000\n");
    if (!extended || (*extended & oxplatform::kReachabilityFlagReachable) == 0) std::abort();
  }
  return 0;
}

}  // namespace oxfuzz::route_table_fuzz
