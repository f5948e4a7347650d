// Arbitrary CMD_ROUTE_CMD_TO_CLIENT bodies into the keep-alive handler: the
// integrity check never reads past the body, and a well-formed command for a
// client without keep-alive connection is answered up the keep-alive channel
// (a recording one here).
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

namespace oxfuzz::cmd_route_cmd_to_client_fuzz {

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = oxfuzz::QuietLogging();
  (void)quiet;
  if (size > 0xFFFF + 8) return 0;
  boost::asio::io_context io;
  oxtest::keepalivetest::ChannelScope channel;
  auto clock = oxtest::ManualClock::Create();
  auto session = std::make_shared<oxtest::keepalivetest::BatchRecordingSession>(io, 3, 9000);
  {
    oxasiolib::CProcessCommandHandlerKeepAlive handler(*session, {}, {}, {}, {}, {}, clock->Factory());
    handler.CmdRouteCmdToClient(oxhelper::CCommand(44, data, static_cast<std::uint32_t>(size)));
    const bool wellFormed = size >= 8 && size == 8u + (data[6] | (data[7] << 8));
    if (channel.Channel().Calls().size() != (wellFormed ? 1u : 0u)) std::abort();
  }
  io.restart();
  io.poll();
  return 0;
}

}  // namespace oxfuzz::cmd_route_cmd_to_client_fuzz
