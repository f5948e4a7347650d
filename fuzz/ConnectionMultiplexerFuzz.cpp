// Arbitrary command bytes received by the connection multiplexer, over the
// real connection map of connection doubles. The first byte picks the sender
// (one of four IDs; the map already holds a connection to the first) and, in
// its bit 2, whether the command, when it parses, gets that connection's ID
// as its connection ID (parameter 1 of a ClientHandshake, 2 of a packet), so
// that found connections are reached as well as resets. Whatever arrives must
// end as a delivery, a reset, a log line or nothing, never a throw, a crash, a
// hang or an unbounded allocation.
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
#include <memory>
#include <vector>

namespace oxfuzz::connection_multiplexer_fuzz {

namespace {

constexpr std::uint32_t kMultiplexerFuzzFirstSender = 700;
constexpr std::uint8_t kMultiplexerFuzzUseKnownID = 0x04;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = oxfuzz::QuietLogging();
  (void)quiet;
  if (size < 1) return 0;
  const std::uint32_t senderID = kMultiplexerFuzzFirstSender + (data[0] & 0x03);
  const oxhelper::CByteArrayWrapper rest(data + 1, size - 1);

  const auto network = std::make_shared<oxtest::RecordingSecureNetwork>(
      std::make_shared<oxtest::TestSecureNetworkPlattform>(100, std::vector<std::uint32_t>{}));
  const auto transport = oxtest::RecordingSecureNetworkTransport::Create();
  oxtest::RecordingConnectionMapFactory factory;
  auto multiplexer = oxencrypt::ConnectionMultiplexer::Create(transport, factory);
  const auto known = multiplexer->GetConnection(kMultiplexerFuzzFirstSender, network);

  oxencrypt::PayloadPtr payload = oxencrypt::CreatePayloadFromByteArray(oxencrypt::PayloadKind::BCommand, rest);
  oxhelper::BCommand command;
  if ((data[0] & kMultiplexerFuzzUseKnownID) && command.DeserializeComplete(rest)) {
    command.AddParamUInt(command.GetCommandType() == 4 ? 1 : 2, known->GetConnectionID());
    payload = oxencrypt::CreateBCommandPayload(command);
  }
  transport->Deliver({}, payload, 0, senderID, oxhelper::CRCmdAck::Create([](const oxhelper::CRCmdAck::TContent&) {}),
                     oxencrypt::MakeSecureNetworkContext(network));
  multiplexer.reset();
  return 0;
}

}  // namespace oxfuzz::connection_multiplexer_fuzz
