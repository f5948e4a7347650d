// Sequences of what a keep-alive server sends the device's keep-alive channel
// handler: its identify (CMD_IDENTIFY), its time-out (CMD_TIMEOUT) and buddy
// commands that carry the router's ping answer, with time passing between
// them on a manual clock. Properties: nothing reads past a body; the
// channel's identified and router-ping-timeout callbacks each run at most
// once; every time-out ends the live carriers once.
//
// Input: records of [selector (1 byte)][length (2 bytes, little-endian)]
// [body], until the input ends. Selector % 4: 0 identify, 1 time-out, 2 buddy
// command (the body as its wire form; a ping answer is class 10, type 35),
// 3 the clock moves on by the body's first byte in seconds.
#include "core/commands/CCommand.h"
#include "fuzz/FuzzSupport.h"
#include "support/ManualClock.h"
#include "tests/transport/keepalive/KeepAliveTestSupport.h"
#include "transport/keepalive/CProcessCommandHandlerKeepAlive.h"

#include <boost/asio/io_context.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace oxfuzz::keep_alive_handler_fuzz {

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = oxfuzz::QuietLogging();
  (void)quiet;
  if (size > 1 << 16) return 0;
  boost::asio::io_context io;
  oxtest::keepalivetest::ChannelScope channel;
  auto clock = oxtest::ManualClock::Create();
  auto session = std::make_shared<oxtest::keepalivetest::BatchRecordingSession>(io, 3, 9000);
  int identified = 0, pingTimeouts = 0, timeouts = 0;
  {
    oxasiolib::CProcessCommandHandlerKeepAlive handler(
        *session, {}, {}, {}, [&pingTimeouts](const auto&) { ++pingTimeouts; },
        [&identified](const auto&) { ++identified; }, clock->Factory());
    std::size_t at = 0;
    while (at + 3 <= size) {
      const std::uint8_t selector = data[at] % 4;
      std::size_t length = static_cast<std::size_t>(data[at + 1]) | static_cast<std::size_t>(data[at + 2]) << 8;
      at += 3;
      if (length > size - at) length = size - at;
      const std::uint8_t* body = data + at;
      at += length;
      switch (selector) {
        case 0:
          handler.ProcessGatewayCommand(oxhelper::CCommand(10, body, static_cast<std::uint32_t>(length)),
                                        oxhelper::CarrierType::Router, nullptr);
          break;
        case 1:
          handler.ProcessGatewayCommand(oxhelper::CCommand(25, body, static_cast<std::uint32_t>(length)),
                                        oxhelper::CarrierType::Router, nullptr);
          ++timeouts;
          break;
        case 2:
          handler.ProcessGatewayCommand(oxhelper::CCommand(46, body, static_cast<std::uint32_t>(length)),
                                        oxhelper::CarrierType::Router, nullptr);
          break;
        default:
          clock->Advance(boost::posix_time::seconds(length == 0 ? 1 : body[0]));
          break;
      }
      io.restart();
      io.poll();
      if (identified > 1 || pingTimeouts > 1) std::abort();
      if (session->EndLiveCarriersCalls() < timeouts) std::abort();
    }
    handler.StopTimers();
  }
  io.restart();
  io.poll();
  return 0;
}

}  // namespace oxfuzz::keep_alive_handler_fuzz
