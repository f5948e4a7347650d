// An accepted connection on the local network as a partner reaches it: a
// record with the product's senders and receivers over recording doubles, a
// remote session on a role carrier whose handler is the local-network
// routing handler of an accepted connection. The input is a list of carrier
// commands from the partner, each CMD_IDENTIFY or CMD_REQUESTCONNECT with
// data of any length. It fails on a crash, an escaped exception, an
// incoming session started by anything but a request of at least 48 bytes
// addressed to client 77, a second start on one connection, or any start on
// a connection this device made.
//
// Input: operations of one byte of kind (bit 0: identify or request; bit 1
// of the first operation's: the handler of an outgoing connection instead),
// two bytes of length (little-endian) and that many bytes of data.
#include "fuzz/FuzzSupport.h"

#include "core/commands/CCommand.h"
#include "network/routing/CommandHandlerRoutingLan.h"
#include "tests/network/routing/RoutedSessionWorld.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace oxfuzz::lan_request_connect_fuzz {

namespace {

constexpr std::size_t kLanFuzzMaxOperations = 64;

std::size_t LanFuzzStarts(oxtest::sessiontest::RecordingSessionControl& control) {
  std::lock_guard lock(control.mutex);
  return control.starts.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = oxfuzz::QuietLogging();
  (void)quiet;
  static oxtest::routingtest::RoutedSessionWorld world;

  using Direction = oxnetwork::CommandHandlerRoutingLan::Direction;
  const Direction direction = size > 0 && (data[0] & 2) != 0 ? Direction::Outgoing : Direction::Accepted;
  std::shared_ptr<oxnetwork::OXSessionInformation> session = world.Session();
  auto remote = world.Routed(*session, false,
                             [direction](oxasiolib::IRemoteSession& made, const oxnetwork::RoutingHandlerParts& parts) {
                               return std::make_unique<oxnetwork::CommandHandlerRoutingLan>(made, parts, direction);
                             });
  auto& control = oxtest::streamstest::SessionControlOf(*session);

  std::size_t at = 0;
  for (std::size_t n = 0; n < kLanFuzzMaxOperations && at + 3 <= size; ++n) {
    const bool request = (data[at] & 1) != 0;
    const std::size_t length = std::min<std::size_t>(data[at + 1] | (std::size_t{data[at + 2]} << 8), size - at - 3);
    const std::uint8_t* bytes = data + at + 3;
    at += 3 + length;
    const std::uint16_t type = request ? 11 : 10;
    const oxhelper::CCommand command =
        length > 0 ? oxhelper::CCommand(type, bytes, static_cast<std::uint32_t>(length)) : oxhelper::CCommand(type);
    const std::size_t before = LanFuzzStarts(control);
    remote->ProcessCommand(command, oxhelper::CarrierType::Router);
    world.Pump();
    if (LanFuzzStarts(control) != before) {
      // Only a whole request for client 77 starts a session.
      const bool addressed = request && length >= 48 &&
                             (bytes[4] | bytes[5] << 8 | bytes[6] << 16 | std::uint32_t{bytes[7]} << 24) == 77u;
      if (!addressed || session->localClientId != 77u) std::abort();
      if (direction == Direction::Outgoing || LanFuzzStarts(control) > 1) std::abort();
    }
  }

  world.Finish(remote, session);
  return 0;
}

}  // namespace oxfuzz::lan_request_connect_fuzz
