// A session's pseudo-routable command handler with its pseudo router (local
// meeting control, loopback and relay senders) over the recording doubles of
// the routing tests. The input is a list of operations: carrier commands of
// any type from the partner (routed as received) or of this device (sent with
// a handler), the start of the router, running what was posted; the run ends
// with a stop and runs everything left. It fails when anything throws, when a
// handler of this device's commands runs twice or never, or when the
// router's queue passes its cap.
//
// Input: per operation one byte of operation (its low two bits; a partner's
// command with bit 6 set comes 16 times the low six bits plus once), one byte
// that picks the carrier command type, two bytes of length (little-endian),
// then that many bytes of body.
#include "fuzz/FuzzSupport.h"

#include "core/commands/CCommand.h"
#include "network/routing/CPseudoRouter.h"
#include "tests/network/routing/PseudoRouterWorld.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace oxfuzz::pseudo_router_fuzz {
namespace {

constexpr std::size_t kPseudoRouterFuzzMaxOperations = 256;
constexpr std::uint16_t kPseudoRouterFuzzTypes[] = {57, 107, 116, 118, 119, 59, 23, 117};

// How often each handler ran.
struct PseudoRouterFuzzLedger {
  std::vector<int> runs;

  oxasiolib::SendHandler Handler() {
    const std::size_t index = runs.size();
    runs.push_back(0);
    return [this, index](const boost::system::error_code&) {
      if (++runs[index] > 1) std::abort();
    };
  }
};

void RunPseudoRouterInput(const std::uint8_t* data, std::size_t size) {
  PseudoRouterFuzzLedger ledger;
  {
    oxtest::routingtest::PseudoRouterWorld world;
    world.SetRouteValue(7);
    std::size_t at = 0;
    std::size_t operations = 0;
    while (at + 4 <= size && operations++ < kPseudoRouterFuzzMaxOperations) {
      const std::uint8_t operation = data[at];
      const std::uint8_t pick = data[at + 1];
      const std::size_t length = std::min<std::size_t>(data[at + 2] | (data[at + 3] << 8), size - at - 4);
      const std::uint8_t* body = data + at + 4;
      at += 4 + length;
      const std::uint16_t type =
          pick < 8 * 16 ? kPseudoRouterFuzzTypes[pick % 8] : static_cast<std::uint16_t>(pick);
      const oxhelper::CCommand command(type, length ? body : nullptr, static_cast<std::uint32_t>(length));
      switch (operation % 4) {
        case 0: {
          // Bit 6 repeats the partner's command, so that a run can fill the queue.
          const int repeats = (operation & 0x40) ? 16 * (operation & 0x3F) + 1 : 1;
          for (int i = 0; i < repeats; ++i) world.Handler().RouteReceivedCommand(command);
          break;
        }
        case 1: world.Handler().SendCommand(command, ledger.Handler()); break;
        case 2: world.Handler().StartPseudoRouter(); break;
        default: world.Run(); break;
      }
      if (const auto router = world.Router()) {
        if (router->GetQueuedCount() > oxnetwork::CPseudoRouter::kMaxQueuedCommands) std::abort();
      }
    }
    world.Handler().StopPseudoRouter();
    world.Run();
  }
  for (const int runs : ledger.runs) {
    if (runs != 1) std::abort();
  }
}

}  // namespace
}  // namespace oxfuzz::pseudo_router_fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return oxfuzz::RunQuietly(300, [&] { oxfuzz::pseudo_router_fuzz::RunPseudoRouterInput(data, size); });
}
