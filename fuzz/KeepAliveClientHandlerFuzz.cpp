// Sequences of carrier commands into the device's keep-alive channel handler:
// route requests (plain and encrypted), new master logins, buddy commands in
// all three forms with their reassembly, routed commands and router commands.
// Nothing reads past a body, the kept part of a split buddy command never
// passes the largest command, and route requests only ever start sessions for
// the device itself.
//
// Input: records of [type selector (1 byte)][length (2 bytes, little-endian)]
// [body], until the input ends.
#include "core/commands/BCommandParser.h"
#include "core/commands/CCommand.h"
#include "core/settings/OwnWendrakeID.h"
#include "fuzz/FuzzSupport.h"
#include "network/keepalive/CProcessCommandHandlerKeepAliveClient.h"
#include "network/keepalive/CSendCommandToMaster.h"
#include "support/ManualClock.h"
#include "tests/transport/keepalive/KeepAliveTestSupport.h"

#include <boost/asio/io_context.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace oxfuzz::keep_alive_client_handler_fuzz {

namespace {

constexpr std::array<std::uint16_t, 7> kKeepAliveClientHandlerFuzzTypes = {44, 45, 46, 49, 50, 52, 60};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = oxfuzz::QuietLogging();
  (void)quiet;
  if (size > 1 << 20) return 0;
  static const bool prepared = [] {
    oxnetwork::CSendCommandToMaster::SetBuddySessionKey(oxhelper::SessionKey{});
    return true;
  }();
  (void)prepared;
  auto services = std::make_shared<oxnetwork::KeepAliveHandlerServices>();
  bool foreignSession = false;
  services->createPassiveSession = [&foreignSession](const oxhelper::tRequestConnect& route, std::uint32_t local,
                                                     std::uint32_t, const oxhelper::IBuddy::tSmartAccess&,
                                                     const oxhelper::ByteArrayTuple&, const oxhelper::ByteArrayTuple&,
                                                     std::uint32_t, std::int32_t, std::uint32_t,
                                                     const std::string&) {
    if (local != oxhelper::GetOwnWendrakeID() || route.GetRouterName().size() > 34) foreignSession = true;
  };
  oxnetwork::SetKeepAliveHandlerServices(services);
  boost::asio::io_context io;
  auto clock = oxtest::ManualClock::Create();
  auto session = std::make_shared<oxtest::keepalivetest::BatchRecordingSession>(io, 3, 9000);
  {
    oxnetwork::CProcessCommandHandlerKeepAliveClient handler(*session, {}, {}, {}, {}, {}, clock->Factory());
    std::size_t at = 0;
    while (at + 3 <= size) {
      const std::uint16_t type = kKeepAliveClientHandlerFuzzTypes[data[at] % kKeepAliveClientHandlerFuzzTypes.size()];
      std::size_t length = static_cast<std::size_t>(data[at + 1]) | static_cast<std::size_t>(data[at + 2]) << 8;
      at += 3;
      if (length > size - at) length = size - at;
      handler.ProcessGatewayCommand(oxhelper::CCommand(type, data + at, static_cast<std::uint32_t>(length)),
                                    oxhelper::CarrierType::Router, nullptr);
      at += length;
      if (handler.GetPendingBuddyLength() > oxhelper::BCommandParser::kMaxCommandSize) std::abort();
    }
    io.restart();
    io.poll();
  }
  io.restart();
  io.poll();
  oxnetwork::SetKeepAliveHandlerServices(nullptr);
  if (foreignSession) std::abort();
  return 0;
}

}  // namespace oxfuzz::keep_alive_client_handler_fuzz
