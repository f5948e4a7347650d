// A routed session as the partner and the router reach it: a record with the
// product's senders and receivers (and direction and carrier control) over
// recording doubles, a remote session on a role carrier whose handler is the
// routing handler with a recording negotiation. The input is a list of
// operations: a carrier command that arrives on the router carrier (the
// session splits it by type into the handler's entries), a command that
// arrives as data (class 0, 4 or 12, through the data accumulator), or the
// negotiation's outcome. It fails when the partner is identified twice (a
// second negotiation, or the partner's ID changing once set), when the legacy
// sender is started twice, or when direction control holds more than its cap.
//
// Input: operations of one byte of kind, two bytes of length (little-endian)
// and that many bytes. A carrier command's first two bytes are its type.
#include "fuzz/FuzzSupport.h"

#include "core/commands/BCommand.h"
#include "core/commands/CCommand.h"
#include "network/session/DirectionControl.h"
#include "network/streams/DataAccumulator.h"
#include "tests/network/routing/RoutedSessionWorld.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace oxfuzz::routing_receive_fuzz {

namespace {

constexpr std::size_t kRoutingFuzzMaxOperations = 256;
constexpr std::size_t kRoutingFuzzHeldCap = 4096;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = oxfuzz::QuietLogging();
  (void)quiet;
  static oxtest::routingtest::RoutedSessionWorld world(kRoutingFuzzHeldCap);

  std::shared_ptr<oxnetwork::OXSessionInformation> session = world.Session();
  session->partnerClientId = {100000002, 100000002};
  session->requestedPartnerId = 100000002;
  const bool outgoing = size > 0 && (data[0] & 0x80) != 0;
  session->outgoing = outgoing ? 1 : 0;
  world.negotiations.negotiations.clear();
  world.operations->Clear();
  auto remote = world.Routed(*session, outgoing);
  auto& handler = oxtest::routingtest::RoutedSessionWorld::HandlerOf(*remote);
  oxnetwork::DataAccumulator accumulator(*session);
  auto& legacy = oxtest::streamstest::LegacySender(*session);

  std::uint32_t partner = 0;
  std::size_t at = 0;
  for (std::size_t n = 0; n < kRoutingFuzzMaxOperations && at + 3 <= size; ++n) {
    const std::uint8_t kind = data[at];
    const std::size_t length = std::min<std::size_t>(data[at + 1] | (std::size_t{data[at + 2]} << 8), size - at - 3);
    const std::uint8_t* bytes = data + at + 3;
    at += 3 + length;
    switch (kind % 3) {
      case 0: {
        if (length < 2) break;
        const auto type = static_cast<std::uint16_t>((bytes[0] | bytes[1] << 8) % 128);
        const oxhelper::CCommand command =
            length > 2 ? oxhelper::CCommand(type, bytes + 2, static_cast<std::uint32_t>(length - 2))
                       : oxhelper::CCommand(type);
        remote->ProcessCommand(command, oxhelper::CarrierType::Router);
        break;
      }
      case 1: {
        oxhelper::BCommand command;
        if (command.TryDeserialize(bytes, length) == 0) break;
        static constexpr std::uint8_t kClasses[] = {0, 4, 12};
        command.SetCommandClass(kClasses[(kind >> 2) % 3]);
        accumulator.Dispatch(command);
        break;
      }
      default: {
        const auto made = world.negotiations.Made();
        if (made.empty()) break;
        if (const auto negotiation = made.back().lock()) negotiation->Finish((kind & 0x80) != 0);
        break;
      }
    }
    world.Pump();
    // The partner identifies itself once.
    if (world.negotiations.Made().size() > 1) std::abort();
    // Only the partner asked for is ever negotiated with.
    if (!world.negotiations.Made().empty() && session->partnerClientId[0] != session->requestedPartnerId) std::abort();
    if (handler.IsIdentified()) {
      if (partner == 0) partner = session->partnerClientId[0] == 0 ? 1 : session->partnerClientId[0];
      if (partner != 1 && session->partnerClientId[0] != partner) std::abort();
    }
    if (legacy.Starts() > 1) std::abort();
    if (session->directionControl->GetHeldBytes() > kRoutingFuzzHeldCap) std::abort();
  }

  world.Finish(remote, session);
  return 0;
}

}  // namespace oxfuzz::routing_receive_fuzz
