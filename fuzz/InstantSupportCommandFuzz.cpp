// The instant-support handler's receiver of class 21 with one registration
// filed: records of a selector byte (bit 0: from the backend, else from
// another ID; bit 1: for the registered client, else another; bit 2: the
// registered process has gone) and a command in its wire form, which is
// delivered with class 21 whatever its own. A finding: an exception, a
// crash, or a session started that no live registration of the backend
// stands for (another sender, client or code).
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "tests/network/routing/InstantSupportWorld.h"

namespace oxfuzz::instant_support_command_fuzz {
namespace {

constexpr std::size_t kMaxRecords = 16;
constexpr std::int32_t kCode = 123456789;
constexpr oxhelper::WendrakeID kGui = 100000007;
constexpr std::uint32_t kBackend = 13;

void Run(const std::uint8_t* data, std::size_t size) {
  oxtest::instantsupporttest::InstantSupportWorld world;
  auto process = world.Register(kGui, kCode);
  SelectedCommands records(data, size, kMaxRecords);
  while (const std::optional<SelectedCommand> record = records.Next()) {
    const std::uint32_t sender = (record->selector & 1) != 0 ? kBackend : 14u + (record->selector >> 3);
    const std::uint32_t client = (record->selector & 2) != 0 ? kGui : kGui + 1;
    if ((record->selector & 4) != 0) process.reset();
    const auto registrations = world.handler->GetRegistrations();
    const std::size_t before = world.started.size();
    oxhelper::BCommand command = *record->command;
    command.SetCommandClass(21);
    world.Deliver(command, sender, client);
    for (std::size_t i = before; i < world.started.size(); ++i) {
      const std::pair<std::int32_t, oxhelper::WendrakeID> started{world.started[i]->GetSessionCode().GetNumber(),
                                                                   client};
      bool registered = false;
      for (const auto& entry : registrations) registered = registered || entry == started;
      Check(sender == kBackend && registered && process != nullptr);
    }
  }
}

}  // namespace
}  // namespace oxfuzz::instant_support_command_fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return oxfuzz::RunQuietly(70, [&] { oxfuzz::instant_support_command_fuzz::Run(data, size); });
}
