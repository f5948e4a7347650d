// Arbitrary CMD_ROUTE_CMD_TO_CLIENT bodies into the keep-alive handler: the
// integrity check never reads past the body. A well-formed command for a
// client with an incoming keep-alive connection (registered here for every odd
// target ID) is relayed to that connection once, exactly as it came, and not
// answered; one for a client without keep-alive connection is answered up the
// keep-alive channel (a recording one here) and relayed nowhere.
//
// Input: the body of one command per input, as it is.
#include "core/commands/CCommand.h"
#include "fuzz/FuzzSupport.h"
#include "support/ManualClock.h"
#include "tests/transport/keepalive/KeepAliveTestSupport.h"
#include "tests/transport/RecordingRemoteSession.h"
#include "transport/keepalive/CProcessCommandHandlerKeepAlive.h"
#include "transport/session/IRemoteSession.h"
#include "transport/session/RemoteSessionManager.h"

#include <boost/asio/io_context.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace oxfuzz::cmd_route_cmd_to_client_fuzz {

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = oxfuzz::QuietLogging();
  (void)quiet;
  if (size > 0xFFFF + 8) return 0;
  boost::asio::io_context io;
  oxtest::keepalivetest::ChannelScope channel;
  auto clock = oxtest::ManualClock::Create();
  auto session = std::make_shared<oxtest::keepalivetest::BatchRecordingSession>(io, 3, 9000);
  const bool wellFormed = size >= 8 && size == 8u + (data[6] | (data[7] << 8));
  const std::uint32_t target = size >= 4 ? (data[0] | data[1] << 8 | data[2] << 16 | static_cast<std::uint32_t>(data[3]) << 24) : 0;
  // The client's own keep-alive connection to this device, for odd targets.
  std::shared_ptr<oxtest::transporttest::RecordingRemoteSession> client;
  if (target % 2 == 1) {
    client = std::make_shared<oxtest::transporttest::RecordingRemoteSession>(io, 77, target);
    client->SetSessionType(oxasiolib::IRemoteSession::SessionType_KeepAliveConnection);
    client->SetDirection(oxasiolib::IRemoteSession::Direction_Incoming);
    oxasiolib::RemoteSessionManager::AddRemoteSession(client);
  }
  {
    oxasiolib::CProcessCommandHandlerKeepAlive handler(*session, {}, {}, {}, {}, {}, clock->Factory());
    handler.CmdRouteCmdToClient(oxhelper::CCommand(44, data, static_cast<std::uint32_t>(size)));
    const bool relayed = wellFormed && client;
    if (channel.Channel().Calls().size() != (wellFormed && !relayed ? 1u : 0u)) std::abort();
    if (client) {
      const auto sent = client->SentCommands();
      if (sent.size() != (relayed ? 1u : 0u)) std::abort();
      if (relayed) {
        const oxhelper::CCommand& inner = sent[0].command;
        if (inner.GetCommandType() != data[4] || inner.GetLength() != size - 8) std::abort();
        if (size > 8 && std::memcmp(inner.GetData(), data + 8, size - 8) != 0) std::abort();
      }
    }
  }
  if (client) oxasiolib::RemoteSessionManager::RemoveRemoteSession(client);
  io.restart();
  io.poll();
  return 0;
}

}  // namespace oxfuzz::cmd_route_cmd_to_client_fuzz
