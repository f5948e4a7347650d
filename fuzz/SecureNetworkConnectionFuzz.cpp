// Arbitrary class-15 commands received by a secure network connection: the
// first byte picks the connection (0 a new accepting one, 1 a connecting one
// whose handshake has just been started), the rest is the command's wire form
// (its class is set to 15). Whatever arrives must end in the handshake, the
// held packets or a reset, never a throw, a crash or a hang; and no single
// command, forged by whoever, makes either side established. The router's
// record of sent packets is cleared after each run.
#include "FuzzSupport.h"
#include "encryption/securenetwork/SecureNetworkConnection.h"
#include "tests/peers/securenetwork/InMemorySecureNetworks.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace oxfuzz::secure_network_connection_fuzz {

namespace {

struct ConnectionWorld {
  std::shared_ptr<oxtest::ManualStrand> strand = oxtest::ManualStrand::Create();
  std::shared_ptr<oxtest::InMemoryRouter> router = std::make_shared<oxtest::InMemoryRouter>(strand);
  // No device answers at 2000: the connecting side's hello stays unanswered.
  oxtest::SecureNetworkTestDevice device{router, 1000, 0};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = oxfuzz::QuietLogging();
  // Kept for the whole run: its objects hold each other until shutdown.
  static ConnectionWorld* const world = new ConnectionWorld();
  (void)quiet;
  if (size < 1) return 0;
  oxhelper::BCommand command;
  if (!command.DeserializeComplete(oxhelper::MakeByteArrayTuple(data + 1, size - 1))) return 0;
  command.AddParamByte(254, 15);

  oxencrypt::SecureNetworkConnection::Options options;
  const auto strand = world->strand;
  options.strands = [strand]() -> std::shared_ptr<oxencrypt::IStrand> { return strand; };
  options.poster = [strand](std::function<void()> completion) { strand->Post(std::move(completion)); };
  const bool connecting = data[0] % 2 == 1;
  const auto connection = oxencrypt::SecureNetworkConnection::Create(
      2000, 5, connecting ? oxencrypt::ISecureNetworkConnection::kRoleConnecting
                          : oxencrypt::ISecureNetworkConnection::kRoleAccepting,
      boost::posix_time::seconds(12), options);
  if (connecting) connection->Connect(world->device.network);
  connection->ReceiveCommand(command, world->device.network, nullptr);
  world->strand->RunAll();
  const bool established = connection->GetState() == oxencrypt::ISecureNetworkConnection::Established;
  for (auto& call : world->device.plattform->TakeDelayedCalls()) call.function();
  world->strand->RunAll();
  world->router->ClearSent();
  if (established || connection->GetState() == oxencrypt::ISecureNetworkConnection::Established) std::abort();
  return 0;
}

}  // namespace oxfuzz::secure_network_connection_fuzz
