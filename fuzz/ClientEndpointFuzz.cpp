// Feeds commands to the client endpoint of the command channel from the far
// end of its connection, as the first byte of the input chooses:
//   bit 0: the endpoint has completed the handshake with the network-side hub
//          (else it has only sent its challenge and waits for the hub's proof);
//   bit 1: held-back processing is enabled after the commands went in.
// The rest is a sequence of command wire forms (BCommand::TryDeserialize),
// each written to the endpoint's connector from the other end; the handlers
// run after every command. Before authentication nothing but the
// authentication may reach the endpoint's per-class operations: the target
// traps when anything does.

#include <boost/asio/io_context.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/commands/BCommand.h"
#include "core/settings/MachineSettings.h"
#include "fuzz/FuzzSupport.h"
#include "ipc/CInterProcessNetwork.h"
#include "ipc/CIntraProcessConnectorServer.h"
#include "tests/support/ScriptedChannelClient.h"
#include "tests/support/TestClientEndpoint.h"

namespace oxfuzz::client_endpoint_fuzz {

namespace {

constexpr std::size_t kMaxCommands = 256;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = oxfuzz::QuietLogging();
  (void)quiet;
  static const auto settings = std::make_shared<oxnetwork::MachineSettings>();
  if (size == 0) return 0;
  const std::uint8_t mode = data[0];
  const bool initialised = (mode & 1) != 0;

  boost::asio::io_context io;
  auto hub = oxnetwork::CInterProcessNetwork::Create(settings, io);
  oxhelper::CIntraProcessConnectorServer bare([](const auto&, auto) {}, io);
  oxinterprocessbase::ClientEndpointCollaborators collaborators;
  collaborators.service = &io;
  auto endpoint = oxshared::InterProcessShared::Create<oxtest::TestClientEndpoint>(2, collaborators);
  const auto pump = [&io] { oxtest::ScriptedChannelClient::Pump(io); };

  std::shared_ptr<oxhelper::CProcessConnector> farEnd;
  if (initialised) {
    endpoint->StartIntraProcessConnection(*hub, io);
    pump();
    const auto ends = hub->GetIntraProcessServer()->GetConnectors();
    if (endpoint->GetState() != 3 || ends.size() != 1) __builtin_trap();
    farEnd = ends[0];
  } else {
    endpoint->StartIntraProcessConnection(bare, io);
    pump();
    farEnd = bare.GetConnectors().at(0);
  }
  endpoint->ClearRouted();

  std::size_t position = 1;
  for (std::size_t count = 0; count < kMaxCommands && position < size; ++count) {
    oxhelper::BCommand command;
    const std::size_t used = command.TryDeserialize(data + position, size - position);
    if (used == 0) break;
    position += used;
    farEnd->Send(command);
    pump();
  }
  if (mode & 2) {
    endpoint->StartQueuedCommandProcessing(true);
    pump();
  }
  if (!initialised && endpoint->RoutedCount() != 0) __builtin_trap();

  endpoint->StopCommunication(1);
  hub->Stop();
  bare.StopAll();
  pump();
  return 0;
}

}  // namespace oxfuzz::client_endpoint_fuzz
