// Arbitrary command bytes received by the connection multiplexer, over the
// real connection map of connection doubles. The first byte picks the sender
// (one of four IDs; the map already holds a connection to the first) and, in
// its bit 2, whether each command, when it parses, gets that connection's ID
// as its connection ID (parameter 1 of a ClientHandshake, 2 of a packet), so
// that found connections are reached as well as resets. The rest is one
// command's bytes, or several commands back to back, each from the next of
// the four senders in turn. Whatever arrives must end as a delivery, a reset,
// a log line or nothing, never a throw, a crash, a hang or an unbounded
// allocation; and however many ClientHellos arrive, no sender holds more than
// the map's few accepting connections in their handshake (connection doubles
// stay there).
#include "FuzzSupport.h"
#include "core/commands/CRCmdAck.h"
#include "encryption/securenetwork/ConnectionMultiplexer.h"
#include "encryption/payload/PayloadHelpers.h"
#include "tests/peers/securenetwork/RecordingConnectionMapFactory.h"
#include "tests/peers/securenetwork/RecordingSecureNetwork.h"
#include "tests/peers/securenetwork/RecordingSecureNetworkTransport.h"
#include "tests/peers/securenetwork/TestSecureNetworkPlattform.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <vector>

namespace oxfuzz::connection_multiplexer_fuzz {

namespace {

constexpr std::uint32_t kMultiplexerFuzzFirstSender = 700;
constexpr std::uint32_t kMultiplexerFuzzSenders = 4;
constexpr std::uint8_t kMultiplexerFuzzUseKnownID = 0x04;

// The commands back to back in the bytes; empty unless they are two or more
// and nothing is left over.
std::vector<oxhelper::BCommand> CommandSequence(const std::uint8_t* data, std::size_t size) {
  std::vector<oxhelper::BCommand> commands;
  while (size > 0) {
    oxhelper::BCommand command;
    const std::size_t used = command.TryDeserialize(data, size);
    if (used == 0 || used > size) return {};
    commands.push_back(std::move(command));
    data += used;
    size -= used;
  }
  if (commands.size() < 2) commands.clear();
  return commands;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = oxfuzz::QuietLogging();
  (void)quiet;
  if (size < 1) return 0;
  const std::uint32_t firstSender = data[0] & 0x03;
  const bool useKnownID = (data[0] & kMultiplexerFuzzUseKnownID) != 0;
  const oxhelper::CByteArrayWrapper rest(data + 1, size - 1);

  const auto network = std::make_shared<oxtest::RecordingSecureNetwork>(
      std::make_shared<oxtest::TestSecureNetworkPlattform>(100, std::vector<std::uint32_t>{}));
  const auto transport = oxtest::RecordingSecureNetworkTransport::Create();
  oxtest::RecordingConnectionMapFactory factory;
  auto multiplexer = oxencrypt::ConnectionMultiplexer::Create(transport, factory);
  const auto known = multiplexer->GetConnection(kMultiplexerFuzzFirstSender, network);

  const auto deliver = [&](oxencrypt::PayloadPtr payload, std::uint32_t senderID) {
    transport->Deliver({}, payload, 0, senderID,
                       oxhelper::CRCmdAck::Create([](const oxhelper::CRCmdAck::TContent&) {}),
                       oxencrypt::MakeSecureNetworkContext(network));
  };
  const auto withKnownID = [&](oxhelper::BCommand command) {
    command.AddParamUInt(command.GetCommandType() == 4 ? 1 : 2, known->GetConnectionID());
    return command;
  };

  std::vector<oxhelper::BCommand> sequence = CommandSequence(data + 1, size - 1);
  if (!sequence.empty()) {
    for (std::size_t i = 0; i < sequence.size(); ++i) {
      const std::uint32_t sender = kMultiplexerFuzzFirstSender + (firstSender + i) % kMultiplexerFuzzSenders;
      deliver(oxencrypt::CreateBCommandPayload(useKnownID ? withKnownID(sequence[i]) : sequence[i]), sender);
    }
  } else {
    oxencrypt::PayloadPtr payload = oxencrypt::CreatePayloadFromByteArray(oxencrypt::PayloadKind::BCommand, rest);
    oxhelper::BCommand command;
    if (useKnownID && command.DeserializeComplete(rest)) payload = oxencrypt::CreateBCommandPayload(withKnownID(command));
    deliver(payload, kMultiplexerFuzzFirstSender + firstSender);
  }

  // The doubles never leave their handshake: each sender's accepting
  // connections stop at the cap.
  std::map<std::uint32_t, std::size_t> halfOpen;
  for (const auto& made : factory.Connections()->Made())
    if (made->GetRole() == oxencrypt::ISecureNetworkConnection::kRoleAccepting) ++halfOpen[made->RemoteID()];
  for (const auto& [sender, count] : halfOpen)
    if (count > oxencrypt::SecureNetworkConnectionMap::kMaxHalfOpenPerSender) std::abort();
  multiplexer.reset();
  return 0;
}

}  // namespace oxfuzz::connection_multiplexer_fuzz
