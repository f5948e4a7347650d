// Arbitrary carrier commands and routed parameter commands into the protocol
// command handler of a session, as its carriers and its router command relay
// hand them over. Whatever arrives, nothing crashes or reads out of bounds,
// every acknowledgement given along is completed, the open buckets stay
// within their cap, and routed carrier commands never change the session's
// identity, peer flags or reconnect identifier.
//
// Input: one byte of options (bit 0 the session is incoming, bit 1 the peer
// announced router commands), then records: a kind byte (0 a carrier command
// through the session's split, 1 a routed parameter command, 2 a routed
// carrier command), a 16-bit little-endian type (kinds 0 and 2), a 16-bit
// little-endian length and that many bytes.
#include "core/commands/BCommand.h"
#include "core/commands/CCommand.h"
#include "core/commands/CRCmdAck.h"
#include "fuzz/FuzzSupport.h"
#include "tests/transport/RecordingRemoteSession.h"
#include "transport/session/IProcessCommandHandler.h"

#include <boost/asio/io_context.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace oxfuzz::command_handler_dispatch_fuzz {

namespace {

using oxasiolib::IProcessCommandHandler;
using oxasiolib::IRemoteSession;
using oxhelper::CarrierType;

struct DispatchFuzzAck {
  std::shared_ptr<bool> done = std::make_shared<bool>(false);
  std::shared_ptr<oxhelper::CRCmdAck> Make() {
    auto flag = done;
    return oxhelper::CRCmdAck::Create([flag](const oxhelper::CRCmdAck::TContent&) { *flag = true; });
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = oxfuzz::QuietLogging();
  (void)quiet;
  if (size < 1) return 0;
  const std::uint8_t options = data[0];

  boost::asio::io_context io;
  auto session = std::make_shared<oxtest::transporttest::RecordingRemoteSession>(io, 9, 0);
  session->SetDirection((options & 1) != 0 ? IRemoteSession::Direction_Incoming : IRemoteSession::Direction_Outgoing);
  if ((options & 2) != 0) session->SetPeerFlags(0x10);
  IProcessCommandHandler handler(*session);

  std::size_t at = 1;
  while (at + 3 <= size) {
    const std::uint8_t kind = data[at] % 3;
    std::uint16_t type = 0;
    if (kind != 1) {
      if (at + 5 > size) break;
      type = static_cast<std::uint16_t>(data[at + 1] | data[at + 2] << 8);
      at += 2;
    }
    const std::size_t length = std::min<std::size_t>(static_cast<std::size_t>(data[at + 1] | data[at + 2] << 8),
                                                     size - (at + 3));
    const std::uint8_t* body = data + at + 3;
    at += 3 + length;

    if (kind == 0) {
      const oxhelper::CCommand command(type, body, static_cast<std::uint32_t>(length));
      if (type < 90) {
        DispatchFuzzAck ack;
        handler.ProcessGatewayCommand(command, CarrierType::Router, ack.Make());
        if (!*ack.done) std::abort();
      } else if (type == 116 || type == 119) {
        handler.CmdDataBucketStream(command);
      } else {
        handler.ProcessRoutedData(command, CarrierType::Router);
      }
    } else if (kind == 1) {
      oxasiolib::RoutedBCommand rcmd;
      rcmd.senderId = 5;
      if (rcmd.command.TryDeserialize(body, length) != length) continue;
      DispatchFuzzAck ack;
      rcmd.ack = ack.Make();
      handler.ProcessRouterCmdBCmd(rcmd);
      rcmd.ack.reset();
      if (!*ack.done) std::abort();
    } else {
      const std::uint32_t flagsBefore = session->GetPeerFlags();
      const std::uint32_t clientBefore = session->GetClientID();
      const auto reconnectBefore = session->GetReconnectID();
      DispatchFuzzAck ack;
      handler.ProcessRouterCmdCCmd(oxhelper::CCommand(type, body, static_cast<std::uint32_t>(length)),
                                   CarrierType::Router, oxhelper::tRouterCmd(), ack.Make());
      if (!*ack.done) std::abort();
      if (session->GetPeerFlags() != flagsBefore || session->GetClientID() != clientBefore ||
          !(session->GetReconnectID() == reconnectBefore)) {
        std::abort();
      }
    }
    if (handler.GetOpenBucketCount() > IProcessCommandHandler::kMaxOpenBuckets) std::abort();
  }
  io.restart();
  io.poll();
  return 0;
}

}  // namespace oxfuzz::command_handler_dispatch_fuzz
