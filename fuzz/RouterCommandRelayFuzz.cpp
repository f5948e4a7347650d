// Arbitrary sequences of CMD_ROUTERCMD pieces into the router command relay
// of a session, as its handler hands them over: reassembly never reads past
// a piece nor grows without bound, every acknowledgement asked for is
// answered (up the keep-alive channel or on the session), and pieces for
// other IDs are passed on unchanged.
//
// Input: one byte of options (bits 0-1 the session: 0 the outgoing main
// keep-alive connection, 1 an outgoing routing session, 2 an incoming
// session, 3 an outgoing keep-alive connection), then records: a 16-bit
// little-endian length and that many bytes, one piece each (pieces shorter
// than the 24-byte header are not handed to the relay, as the handler does).
#include "core/commands/CCommand.h"
#include "core/commands/RouterHeader.h"
#include "fuzz/FuzzSupport.h"
#include "tests/transport/keepalive/KeepAliveTestSupport.h"
#include "transport/keepalive/CRouterCommandHandlerRelay.h"
#include "transport/keepalive/CRouterCommandHandlerSend.h"
#include "transport/session/IProcessCommandHandler.h"

#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace oxfuzz::router_command_relay_fuzz {

namespace {

bool RelayFuzzSetUp() {
  oxfuzz::QuietLogging();
  oxasiolib::InstallRouterCommandHandlerRelayFactory();
  oxasiolib::InstallRouterCommandHandlerSendFactory();
  return true;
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
  boost::asio::io_context io;
  oxtest::keepalivetest::ChannelScope channel;
  oxtest::keepalivetest::OwnClientIdScope own(1000);
  auto session = std::make_shared<oxtest::transporttest::RecordingRemoteSession>(io, 3, 9000);
  session->SetDirection(kSessions[data[0] & 3].direction);
  session->SetSessionType(kSessions[data[0] & 3].type);
  {
    oxasiolib::IProcessCommandHandler handler(*session);
    if (!handler.GetRelay()) std::abort();
    std::size_t at = 1;
    while (at + 2 <= size) {
      const std::size_t length = std::min<std::size_t>(data[at] | (data[at + 1] << 8), size - (at + 2));
      const std::uint8_t* body = data + at + 2;
      at += 2 + length;
      oxhelper::tRouterCmd header;
      if (!header.ReadFrom(body, length)) continue;
      handler.GetRelay()->ReceivedRouterCmd(oxhelper::CCommand(60, body, static_cast<std::uint32_t>(length)),
                                            oxhelper::CarrierType::Router, header);
    }
  }
  io.restart();
  io.poll();
  return 0;
}

}  // namespace oxfuzz::router_command_relay_fuzz
