// Arbitrary sequences of CMD_ROUTERCMD pieces into the router command relay
// of a session, as its handler hands them over. Three properties hold:
// - reassembly never reads past a piece nor grows without bound: the relay's
//   unfinished commands stay within the senders' and bytes' bounds;
// - every acknowledgement asked for is answered: a command for this device
//   that completes with flag 4 is acknowledged (RCmd Ack with its command and
//   target IDs), on the session for the router (41), up the keep-alive
//   channel for anyone else;
// - pieces for other IDs are passed on unchanged, up the keep-alive channel,
//   except on the device's own keep-alive connections, where nothing goes
//   further than the service targets.
//
// Input: one byte of options (bits 0-1 the session: 0 the outgoing main
// keep-alive connection, 1 an outgoing routing session, 2 an incoming
// session, 3 an outgoing keep-alive connection), then records: a 16-bit
// little-endian length and that many bytes, one piece each (pieces shorter
// than the 24-byte header are not handed to the relay, as the handler does).
#include "core/commands/BCommand.h"
#include "core/commands/CCommand.h"
#include "core/commands/RouterCmd.h"
#include "core/commands/RouterHeader.h"
#include "core/runtime/CException.h"
#include "fuzz/FuzzSupport.h"
#include "tests/transport/keepalive/KeepAliveTestSupport.h"
#include "transport/keepalive/CRouterCommandHandlerBase.h"
#include "transport/keepalive/CRouterCommandHandlerRelay.h"
#include "transport/keepalive/CRouterCommandHandlerSend.h"
#include "transport/session/IProcessCommandHandler.h"

#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <set>
#include <utility>
#include <vector>

namespace oxfuzz::router_command_relay_fuzz {

namespace {

constexpr std::uint32_t kRelayFuzzOwnId = 1000;
constexpr std::uint32_t kRelayFuzzPeerId = 9000;

using RelayFuzzAck = std::pair<std::uint32_t, std::uint32_t>;  // command ID, target ID
using RelayFuzzBytes = std::vector<std::uint8_t>;

bool RelayFuzzSetUp() {
  oxfuzz::QuietLogging();
  oxasiolib::InstallRouterCommandHandlerRelayFactory();
  oxasiolib::InstallRouterCommandHandlerSendFactory();
  return true;
}

RelayFuzzBytes RelayFuzzBody(const oxhelper::CCommand& command) {
  return command.GetLength() == 0 ? RelayFuzzBytes()
                                  : RelayFuzzBytes(command.GetData(), command.GetData() + command.GetLength());
}

// The RCmd Acks among single-piece parameter commands.
void CollectRelayFuzzAcks(const oxhelper::CCommand& command, std::multiset<RelayFuzzAck>& acks) {
  oxhelper::tRouterCmd header;
  if (command.GetCommandType() != oxhelper::RouterCmd::kCommandType ||
      !header.ReadFrom(command.GetData(), command.GetLength()) ||
      header.payloadKind != oxhelper::RouterCmdPayload_BCommand || !header.IsFirst() || !header.IsLast()) {
    return;
  }
  oxhelper::RouterCmd reassembly;
  oxhelper::BCommand answer;
  try {
    if (!reassembly.AddCCommand(command) || !reassembly.DeserializeBCmd(answer)) return;
  } catch (const oxhelper::CException&) {
    return;
  }
  if (answer.GetCommandType() != 1 || !answer.HasParam(3)) return;
  acks.insert({answer.GetParamUInt(1).second, answer.GetParamUInt(2).second});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool ready = RelayFuzzSetUp();
  (void)ready;
  if (size < 1) return 0;
  using oxasiolib::IRemoteSession;
  static const struct {
    int direction;
    int type;
  } kSessions[] = {{IRemoteSession::Direction_Outgoing, IRemoteSession::SessionType_MainKeepAliveConnection},
                   {IRemoteSession::Direction_Outgoing, IRemoteSession::SessionType_RoutingSession},
                   {IRemoteSession::Direction_Incoming, IRemoteSession::SessionType_RoutingSession},
                   {IRemoteSession::Direction_Outgoing, IRemoteSession::SessionType_KeepAliveConnection}};
  const auto& kind = kSessions[data[0] & 3];
  const bool outgoing = kind.direction == IRemoteSession::Direction_Outgoing;
  const bool ownKeepAlive = outgoing && (kind.type == IRemoteSession::SessionType_MainKeepAliveConnection ||
                                         kind.type == IRemoteSession::SessionType_KeepAliveConnection);
  boost::asio::io_context io;
  oxtest::keepalivetest::ChannelScope channel;
  oxtest::keepalivetest::OwnClientIdScope own(kRelayFuzzOwnId);
  auto session = std::make_shared<oxtest::transporttest::RecordingRemoteSession>(io, 3, kRelayFuzzPeerId);
  session->SetDirection(kind.direction);
  session->SetSessionType(kind.type);

  // What the relay must do, worked out beside it.
  oxhelper::RouterCmd expectedReassembly;
  std::multiset<RelayFuzzAck> acksOnSession;
  std::multiset<RelayFuzzAck> acksUpTheChannel;
  std::vector<RelayFuzzBytes> passedOn;
  {
    oxasiolib::IProcessCommandHandler handler(*session);
    if (!handler.GetRelay()) std::abort();
    const auto* relay = dynamic_cast<const oxasiolib::CRouterCommandHandlerBase*>(handler.GetRelay());
    if (!relay) std::abort();
    const oxhelper::RouterCmd& reassembly = relay->GetReassembly();
    std::size_t at = 1;
    while (at + 2 <= size) {
      const std::size_t length = std::min<std::size_t>(data[at] | (data[at + 1] << 8), size - (at + 2));
      const std::uint8_t* body = data + at + 2;
      at += 2 + length;
      oxhelper::tRouterCmd header;
      if (!header.ReadFrom(body, length)) continue;
      const oxhelper::CCommand piece(oxhelper::RouterCmd::kCommandType, body, static_cast<std::uint32_t>(length));
      const bool allowed =
          header.senderId == 41 ||
          (outgoing && (kind.type == IRemoteSession::SessionType_MainKeepAliveConnection ||
                        kind.type == IRemoteSession::SessionType_KeepAliveConnection));
      const bool forMe =
          header.targetId == kRelayFuzzOwnId || (header.targetId == 5 && header.senderId == kRelayFuzzPeerId);
      if (allowed && forMe) {
        try {
          if (expectedReassembly.AddCCommand(piece)) {
            expectedReassembly.DiscardFinished();
            if ((header.flags & 4) != 0) {
              (header.senderId == 41 ? acksOnSession : acksUpTheChannel)
                  .insert({header.commandNumber, header.targetId});
            }
          }
        } catch (const oxhelper::CException&) {
        }
      } else if (allowed &&
                 (!ownKeepAlive || oxasiolib::CRouterCommandHandlerBase::IsServiceTargetID(header.targetId))) {
        passedOn.push_back(RelayFuzzBody(piece));
      }
      handler.GetRelay()->ReceivedRouterCmd(piece, oxhelper::CarrierType::Router, header);
      const oxhelper::RouterCmd::Limits& limits = reassembly.GetLimits();
      if (reassembly.GetSenderCount() > limits.maxSenders ||
          reassembly.GetTotalBufferedBytes() > limits.maxTotalBytes) {
        std::abort();
      }
    }
  }
  io.restart();
  io.poll();

  std::multiset<RelayFuzzAck> answeredUpTheChannel;
  std::vector<RelayFuzzBytes> channelPieces;
  for (const auto& call : channel.Channel().Calls()) {
    for (const oxhelper::CCommand& command : call.commands) {
      channelPieces.push_back(RelayFuzzBody(command));
      CollectRelayFuzzAcks(command, answeredUpTheChannel);
    }
  }
  std::multiset<RelayFuzzAck> answeredOnSession;
  for (const auto& sent : session->SentCommands()) CollectRelayFuzzAcks(sent.command, answeredOnSession);
  if (!std::includes(answeredOnSession.begin(), answeredOnSession.end(), acksOnSession.begin(), acksOnSession.end()) ||
      !std::includes(answeredUpTheChannel.begin(), answeredUpTheChannel.end(), acksUpTheChannel.begin(),
                     acksUpTheChannel.end())) {
    std::abort();
  }
  // Passed on unchanged and in order (answers of the relay's own may come between).
  std::size_t next = 0;
  for (const RelayFuzzBytes& piece : channelPieces) {
    if (next < passedOn.size() && piece == passedOn[next]) ++next;
  }
  if (next != passedOn.size()) std::abort();
  return 0;
}

}  // namespace oxfuzz::router_command_relay_fuzz
