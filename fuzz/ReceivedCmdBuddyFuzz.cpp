// Arbitrary CMD_BUDDY bodies into the keep-alive handler while a router ping
// waits for its answer: parsing never reads past the body, and the pending
// time-out is only replaced (by the next ping's interval) for an answer whose
// kind is 2 and whose hop list is well-formed.
//
// Input: the body of one command per input, as it is.
#include "core/commands/CCommand.h"
#include "fuzz/FuzzSupport.h"
#include "support/ManualClock.h"
#include "tests/transport/keepalive/KeepAliveTestSupport.h"
#include "transport/keepalive/CProcessCommandHandlerKeepAlive.h"

#include <boost/asio/io_context.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace oxfuzz::received_cmd_buddy_fuzz {

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = oxfuzz::QuietLogging();
  (void)quiet;
  if (size > 1 << 20) return 0;
  boost::asio::io_context io;
  auto clock = oxtest::ManualClock::Create();
  auto session = std::make_shared<oxtest::keepalivetest::BatchRecordingSession>(io, 3, 9000);
  {
    oxasiolib::CProcessCommandHandlerKeepAlive handler(*session, {}, {}, {}, {}, {}, clock->Factory());
    handler.StartRouterPing();
    handler.ReceivedCmdBuddy(oxhelper::CCommand(46, data, static_cast<std::uint32_t>(size)));
    if (clock->RequestedDelays().empty()) std::abort();
    clock->Advance(boost::posix_time::seconds(6));
    io.restart();
    io.poll();
  }
  io.restart();
  io.poll();
  return 0;
}

}  // namespace oxfuzz::received_cmd_buddy_fuzz
