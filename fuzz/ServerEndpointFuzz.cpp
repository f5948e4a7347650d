// Feeds commands parsed out of arbitrary bytes to the supported side's
// session endpoint as a partner and the network side would: partner commands
// (class 4, optionally wrapped in combined commands to any depth, the
// outermost with a stream ID) and meeting commands (class 6) queued on the
// session's pseudo socket and read by the endpoint, and command-channel
// commands (classes 1, 2, 3 and 6) handed to HandleIpcCommand. No exception
// may leave, every answer of HandleIpcCommand must be the one its table gives,
// and no command may run inside more combined commands than the cap allows.
//
// Input: one option byte (bit 0 connection type 9 instead of 1, bit 1 the
// command-block flag), then records of one selector byte and one command in
// its wire form. Selector bits 0-1: 0 partner command, 1 meeting command, 2
// and 3 channel command (bits 2-3 its class); for a partner command bits 2-5
// give how many combined commands wrap it, bit 6 a stream ID on the outermost.
#include "app/sessions/BaseSessionEndpointServer.h"
#include "core/commands/BCommand.h"
#include "core/settings/UserSettings.h"
#include "fuzz/FuzzSupport.h"
#include "tests/app/sessions/ServerEndpointWorld.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace oxfuzz::server_endpoint_fuzz {

using oxbasesession::BaseSessionEndpointServer;
using oxhelper::BCommand;

constexpr std::uint8_t kChannelClasses[] = {1, 2, 3, 6};

bool ExpectedIpcAnswer(std::uint8_t commandClass, std::uint8_t type) {
  if (commandClass == 1 || commandClass == 6 || type == 14) return true;
  if (commandClass != 2) return false;
  switch (type) {
    case 4:
    case 12:
    case 15:
    case 21:
    case 22:
    case 25:
    case 26:
    case 29:
      return true;
    default:
      return false;
  }
}

// The command inside `layers` combined commands.
BCommand Wrapped(const BCommand& command, int layers) {
  BCommand wrapped = command;
  for (int layer = 0; layer < layers; ++layer) {
    const oxhelper::ByteArrayTuple wire = wrapped.Serialize();
    std::vector<std::uint8_t> element = {static_cast<std::uint8_t>(wire.first),
                                         static_cast<std::uint8_t>(wire.first >> 8),
                                         static_cast<std::uint8_t>(wire.first >> 16),
                                         static_cast<std::uint8_t>(wire.first >> 24)};
    element.insert(element.end(), wire.second.get(), wire.second.get() + wire.first);
    BCommand outer(75);
    outer.AddParam(1, element.data(), element.size());
    wrapped = outer;
  }
  return wrapped;
}

void Run(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return;
  const std::uint8_t options = data[0];
  // One settings object for all runs (making one is the costly part of a world).
  static const auto settings = std::make_shared<oxshared::UserSettings>();
  oxtest::sessions::ServerWorldOptions worldOptions;
  worldOptions.connectionType = (options & 1) != 0 ? 9 : 1;
  worldOptions.settings = settings;
  oxtest::sessions::ServerEndpointWorld world(worldOptions);
  world.param->SetCommandBlocked((options & 2) != 0);
  world.endpoint->recording = false;
  world.Start();
  auto& endpoint = *world.endpoint;

  oxfuzz::SelectedCommands records(data + 1, size - 1);
  while (const auto record = records.Next()) {
    const std::uint8_t selector = record->selector;
    const auto& command = record->command;
    switch (selector & 3) {
      case 0: {
        command->SetCommandClass(4);
        BCommand partner = Wrapped(*command, (selector >> 2) & 15);
        partner.SetCommandClass(4);
        if ((selector & 0x40) != 0) partner.SetStreamId(selector);
        world.pseudoSocket->Deliver(std::make_shared<BCommand>(partner));
        break;
      }
      case 1:
        command->SetCommandClass(6);
        world.pseudoSocket->Deliver(command);
        break;
      default: {
        const std::uint8_t commandClass = kChannelClasses[(selector >> 2) & 3];
        command->SetCommandClass(commandClass);
        if (endpoint.HandleIpcCommand(command) != ExpectedIpcAnswer(commandClass, command->GetCommandType())) {
          std::abort();
        }
        break;
      }
    }
    world.Drain();
    if (endpoint.deepest > BaseSessionEndpointServer::kMaxCombinedNesting) std::abort();
  }
  endpoint.EndSession(1);
  endpoint.StopReceiving();
  endpoint.StopComponents();
  world.Drain();
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Nothing a partner or the network side sends may throw out of the endpoint.
  return oxfuzz::RunQuietly(0, [&] { Run(data, size); });
}

}  // namespace oxfuzz::server_endpoint_fuzz
