// Arbitrary bytes from a peer into the real remote session: its TCP carrier
// cuts them into commands and the session hands each to its protocol command
// handler, whose dispatch turns it into an operation by type (identification,
// reconnect identity, carrier commands, router commands, data commands).
// Whatever the bytes, nothing crashes, reads out of bounds or grows without
// bound, a received identity only ever names the peer the first
// identification named, and the session's end (its carrier ended, the timers
// moved on) leaves nothing behind.
//
// Input: one byte of options (bit 0 the session was opened by this side,
// bits 1-2 its type: keep-alive, main keep-alive, routing, master connect),
// one byte piece size (0: everything at once), then the bytes.
#include "fuzz/FuzzSupport.h"
#include "support/ManualClock.h"
#include "tests/transport/carrier/CapturingConnection.h"
#include "tests/transport/keepalive/KeepAliveTestSupport.h"
#include "transport/buffers/CmdBufferImpl.h"
#include "transport/carrier/TcpCarrier.h"
#include "transport/connection/ConnectCallbacks.h"
#include "transport/keepalive/CRouterCommandHandlerRelay.h"
#include "transport/keepalive/CRouterCommandHandlerSend.h"
#include "transport/session/IProcessCommandHandler.h"
#include "transport/session/RemoteSession.h"

#include <boost/asio/io_context.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>

namespace oxfuzz::remote_session_dispatch_fuzz {

namespace {

using oxasiolib::IRemoteSession;

bool DispatchFuzzSetUp() {
  oxfuzz::QuietLogging();
  oxasiolib::InstallRouterCommandHandlerRelayFactory();
  oxasiolib::InstallRouterCommandHandlerSendFactory();
  return true;
}

void RunDispatchFuzzService(boost::asio::io_context& io) {
  io.restart();
  io.poll();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool ready = DispatchFuzzSetUp();
  (void)ready;
  const std::optional<oxfuzz::PiecedBytes> input = oxfuzz::ReadPiecedBytes(data, size);
  if (!input) return 0;
  static const int kTypes[] = {IRemoteSession::SessionType_KeepAliveConnection,
                               IRemoteSession::SessionType_MainKeepAliveConnection,
                               IRemoteSession::SessionType_RoutingSession, IRemoteSession::SessionType_MasterConnect};
  const bool outgoing = (input->options & 1) != 0;

  boost::asio::io_context io;
  auto clock = oxtest::ManualClock::Create();
  oxtest::keepalivetest::ChannelScope channel;
  oxtest::keepalivetest::OwnClientIdScope own(1000);
  std::weak_ptr<IRemoteSession> gone;
  {
    auto session = std::make_shared<oxasiolib::RemoteSession>(
        outgoing ? IRemoteSession::Direction_Outgoing : IRemoteSession::Direction_Incoming,
        oxasiolib::ConnectCallbacks{}, oxasiolib::RemoteSession::Environment{&io, clock->Factory()});
    gone = session;
    if (outgoing) session->setSessionType(kTypes[(input->options >> 1) & 3]);
    auto carrier = std::make_shared<oxasiolib::TcpCarrier>(session, session->GetStrand(), clock->Factory());
    carrier->Activate();
    session->AddCarrier(carrier);
    auto connection = std::make_shared<oxtest::transporttest::CapturingConnection>(io, clock->Factory());
    connection->setRemoteSession(carrier);
    carrier->AddConnection(connection, 65536);
    RunDispatchFuzzService(io);

    std::uint32_t identified = 0;
    for (std::size_t at = 0; at < input->length; at += input->piece) {
      const std::size_t n = std::min(input->piece, input->length - at);
      carrier->ReceiveData(std::make_shared<oxasiolib::CmdBufferImpl>(input->stream + at, n), connection);
      RunDispatchFuzzService(io);
      connection->ClearWrites();
      // The peer's client ID, once known, never changes.
      const std::uint32_t id = session->GetClientID();
      if (identified != 0 && id != identified) std::abort();
      if (id != 0) identified = id;
      oxasiolib::CarrierQueueStatistics statistics;
      carrier->GetQueueStatistics(statistics);
      if (statistics.sendQueueCount + statistics.sendCacheCount > input->length + 16) std::abort();
      if (session->GetPendingSendCount() > input->length + 16) std::abort();
    }
    session->EndCarriers(false);
    RunDispatchFuzzService(io);
    clock->Advance(boost::posix_time::seconds(200));
    RunDispatchFuzzService(io);
    connection->ClearWrites();
    connection->setRemoteSession(nullptr);
    RunDispatchFuzzService(io);
    session->GetCarrierContainer().Clear();
  }
  RunDispatchFuzzService(io);
  clock->Advance(boost::posix_time::seconds(200));
  RunDispatchFuzzService(io);
  return 0;
}

}  // namespace oxfuzz::remote_session_dispatch_fuzz
