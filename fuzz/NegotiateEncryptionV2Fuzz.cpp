// The second negotiation version in either role, over a connection double:
// carrier commands from the partner (held types, handshake messages in 114,
// well-formed or not, 94-96, any other type), the connection's end
// (established with the input's key material, for the partner or for another
// device, or not connected) and the time-out, in the input's order.
//
// It fails when the negotiation completes twice, when the transport still
// holds anything once the connection has ended (or after its release), or
// when it ever holds more than its cap.
//
// Input: one byte of role (bit 0: responder), then a list of operations: one
// byte of operation, two bytes of length (little-endian), then that many bytes.
#include "fuzz/FuzzSupport.h"

#include "core/commands/BCommand.h"
#include "network/session/NegotiateEncryptionV2.h"
#include "network/session/NegotiateEncryptionV2Transport.h"
#include "network/session/SecureNetworkNegotiateEncryption.h"
#include "tests/network/session/NegotiationTestWorld.h"
#include "tests/support/ManualClock.h"

#include <boost/asio/io_context.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace oxfuzz::negotiate_encryption_v2_fuzz {

namespace {

constexpr std::size_t kV2FuzzMaxOperations = 1100;
constexpr std::size_t kV2FuzzMaxLength = 512;
constexpr std::uint32_t kV2FuzzPartner = 7002;
constexpr std::uint16_t kV2FuzzHeldTypes[] = {23, 57, 59, 61, 62, 90, 91, 92, 98, 99,
                                              100, 101, 106, 107, 109, 116, 117, 118, 119};

struct V2FuzzWorld {
  boost::asio::io_context io;
  std::shared_ptr<oxtest::ManualClock> clock = oxtest::ManualClock::Create();
  std::shared_ptr<oxtest::negotiationtest::RecordingNegotiationServices> services =
      std::make_shared<oxtest::negotiationtest::RecordingNegotiationServices>();
};

void RunV2(V2FuzzWorld& world) {
  world.io.restart();
  world.io.poll();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = oxfuzz::QuietLogging();
  (void)quiet;
  static V2FuzzWorld world;
  if (size < 1) return 0;

  const std::int32_t role = (data[0] & 1) ? oxnetwork::NegotiateEncryptionBase::kRoleResponder
                                          : oxnetwork::NegotiateEncryptionBase::kRoleRequester;
  oxtest::negotiationtest::NegotiationEnd end(world.io, 9, kV2FuzzPartner);
  oxtest::negotiationtest::Outcomes outcomes;
  std::shared_ptr<oxtest::negotiationtest::ScriptedNegotiationConnection> connection;
  oxnetwork::NegotiationEnvironment environment;
  environment.services = world.services;
  environment.timers = world.clock->Factory();
  environment.connections = [&connection](std::uint32_t partner,
                                          bool server) -> std::shared_ptr<oxnetwork::INegotiationConnection> {
    connection = std::make_shared<oxtest::negotiationtest::ScriptedNegotiationConnection>(partner, server);
    return connection;
  };
  auto negotiation = oxnetwork::NegotiateEncryptionV2::Create(outcomes.Completion(), end.record, role,
                                                              end.remote->GetStrand(), environment);
  const std::shared_ptr<oxnetwork::NegotiateEncryptionV2Transport> transport =
      negotiation->GetAdapter()->GetNegotiationTransport();
  if (role == oxnetwork::NegotiateEncryptionBase::kRoleRequester) negotiation->Start();
  auto deliver = [&end](const oxhelper::CCommand& command) {
    end.record->carrierCommandReceiver->ReceiveCCommand(command);
  };

  std::size_t at = 1;
  for (std::size_t operation = 0; operation < kV2FuzzMaxOperations && at + 3 <= size; ++operation) {
    const std::uint8_t kind = data[at] % 8;
    std::size_t length = data[at + 1] | (static_cast<std::size_t>(data[at + 2]) << 8);
    at += 3;
    length = std::min({length, size - at, kV2FuzzMaxLength});
    const std::uint8_t* bytes = length ? data + at : nullptr;
    at += length;
    const auto length32 = static_cast<std::uint32_t>(length);
    switch (kind) {
      case 0: {
        const std::uint16_t type = kV2FuzzHeldTypes[data[at - length - 2] % std::size(kV2FuzzHeldTypes)];
        deliver(oxhelper::CCommand(type, bytes, length32));
        break;
      }
      case 1: deliver(oxhelper::CCommand(114, bytes, length32)); break;
      case 2: {
        oxhelper::BCommand handshake(length ? bytes[0] : 1);
        handshake.SetCommandClass(length > 1 ? bytes[1] % 17 : 15);
        const oxhelper::CByteArrayWrapper wire(handshake.Serialize(), 1);
        deliver(oxhelper::CCommand(114, wire.GetBuffer().get(), static_cast<std::uint32_t>(wire.GetSize())));
        break;
      }
      case 3: deliver(oxhelper::CCommand(static_cast<std::uint16_t>(94 + length % 3))); break;
      case 4:
        if (connection) {
          connection->keyMaterial.assign(bytes, bytes + length);
          connection->peerIDs = {length % 2 ? kV2FuzzPartner + 1 : kV2FuzzPartner};
          connection->Finish(oxtest::negotiationtest::ScriptedNegotiationConnection::kStateEstablished);
        }
        break;
      case 5:
        if (connection) connection->Finish(length % 4 == 0 ? 2 : 0);
        break;
      case 6: world.clock->Advance(boost::posix_time::seconds(31)); break;
      default: deliver(oxhelper::CCommand(static_cast<std::uint16_t>(data[at - length - 2]), bytes, length32)); break;
    }
    RunV2(world);
    if (outcomes.results.size() > 1) std::abort();
    if (transport->HeldCommands() > oxnetwork::NegotiateEncryptionV2Transport::kMaxHeldCommands) std::abort();
    // Once the connection has ended, nothing may stay held.
    const bool ended = connection && (kind == 4 || kind == 5 || connection->resets > 0);
    if (ended && transport->IsHolding()) std::abort();
    if (!transport->IsHolding() && transport->HeldCommands() != 0) std::abort();
  }
  negotiation.reset();
  RunV2(world);
  world.services->texts.clear();
  return 0;
}

}  // namespace oxfuzz::negotiate_encryption_v2_fuzz
