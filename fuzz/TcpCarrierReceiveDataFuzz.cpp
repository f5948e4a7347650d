// Arbitrary bytes from a peer into a TCP carrier, in pieces, as its
// connection hands them over, and the same bytes at once into a second one:
// while neither carrier stops or ends, both deliver the same commands and
// reach the same last number, however the bytes were cut. Beyond the framing and numbering of the carrier
// base, the carrier acts on what it receives: acknowledgements release its
// send cache, CMD_DISCONNECT and CMD_ENDSESSION end it, keep-alive beeps are
// answered, CMD_RECONNECT_TO_SESSION may move its connection into another
// carrier (a resumable session exists when the options say so) and answers
// to it resume or end the carrier. Whatever the bytes, nothing crashes, reads
// out of bounds or grows without bound, the last number received moves only
// by delivered commands, and the timers (moved on 30 s at the end) end what
// was left half-way.
//
// Input: one byte of options (bit 0 the peer speaks V2, bit 1 strict
// numbering, bit 2 the peer supports CMD_ENDSESSION, bit 3 the session was
// opened by this side, bit 4 session 12345678 with key 0x1234 can be resumed),
// one byte piece size (0: everything at once), then the bytes.
#include "fuzz/FuzzSupport.h"
#include "support/ManualClock.h"
#include "tests/transport/carrier/CapturingConnection.h"
#include "tests/transport/RecordingCommandHandler.h"
#include "tests/transport/RecordingRemoteSession.h"
#include "transport/session/IRemoteSession.h"
#include "transport/session/RemoteSessionManager.h"
#include "transport/carrier/TcpCarrier.h"
#include "transport/buffers/CmdBufferImpl.h"

#include <boost/asio/io_context.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace oxfuzz::tcp_carrier_receive_data_fuzz {

namespace {

using oxasiolib::IRemoteSession;
using oxasiolib::TcpCarrier;
using oxtest::transporttest::CapturingConnection;
using oxtest::transporttest::RecordingCommandHandler;
using oxtest::transporttest::RecordingRemoteSession;

constexpr std::uint32_t kTcpCarrierFuzzSessionId = 12345678;

struct TcpCarrierFuzzSide {
  std::shared_ptr<RecordingRemoteSession> session;
  RecordingCommandHandler handler;
  std::shared_ptr<TcpCarrier> carrier;
  std::shared_ptr<CapturingConnection> connection;
};

void MakeTcpCarrierFuzzSide(TcpCarrierFuzzSide& side, boost::asio::io_context& io,
                            const std::shared_ptr<oxtest::ManualClock>& clock, std::uint64_t id, int direction,
                            std::uint8_t options) {
  side.session = std::make_shared<RecordingRemoteSession>(io, id, 2);
  side.session->SetDirection(direction);
  side.session->SetEndSessionSupport((options & 4) != 0 ? 1 : 0);
  if ((options & 1) != 0) side.session->AddFeatureFlags(IRemoteSession::Feature_CCmdV2);
  if ((options & 2) != 0) side.session->AddFeatureFlags(IRemoteSession::Feature_StrictNumbering);
  side.session->SetRoutingHandler(&side.handler);
  side.carrier = std::make_shared<TcpCarrier>(side.session, side.session->GetStrand(), clock->Factory());
  side.session->SetRouterCarrier(side.carrier);
  side.connection = std::make_shared<CapturingConnection>(io, clock->Factory());
  side.connection->setRemoteSession(side.carrier);
  side.carrier->AddConnection(side.connection, 65536);
}

void ReleaseTcpCarrierFuzzSide(TcpCarrierFuzzSide& side) {
  side.connection->ClearWrites();
  side.connection->setRemoteSession(nullptr);
  side.carrier->EndCarrier(false, nullptr);
}

void RunTcpCarrierFuzzService(boost::asio::io_context& io) {
  io.restart();
  io.poll();
}

// The recorded end states hold send handlers that hold the carrier: dropped
// once the run is over, as the product's session drops them.
void DiscardTcpCarrierFuzzRecords(TcpCarrierFuzzSide& side) { side.session->ClearRecords(); }

struct TcpCarrierFuzzOutcome {
  std::vector<std::pair<std::uint16_t, std::vector<std::uint8_t>>> delivered;
  std::uint32_t lastCmdReceived = 0;
  bool stoppedOrEnded = false;
};

// One run: the bytes in pieces of `piece` into a fresh carrier (and its
// resumable neighbour); the per-piece properties are checked on the way.
TcpCarrierFuzzOutcome RunTcpCarrierFuzzWorld(std::uint8_t options, const std::uint8_t* stream, std::size_t length,
                                             std::size_t piece) {
  boost::asio::io_context io;
  auto clock = oxtest::ManualClock::Create();
  TcpCarrierFuzzSide side;
  MakeTcpCarrierFuzzSide(side, io, clock, 1,
                         (options & 8) != 0 ? IRemoteSession::Direction_Outgoing : IRemoteSession::Direction_Incoming,
                         options);
  TcpCarrierFuzzSide resumable;
  MakeTcpCarrierFuzzSide(resumable, io, clock, 2, IRemoteSession::Direction_Incoming, options | 4);
  resumable.session->SetSessionID(kTcpCarrierFuzzSessionId, 0x1234);
  const bool lookup = (options & 16) != 0;
  std::weak_ptr<IRemoteSession> table = resumable.session;
  oxasiolib::RemoteSessionManager::SetLookup([lookup, table](std::uint32_t id) -> std::shared_ptr<IRemoteSession> {
    return lookup && id == kTcpCarrierFuzzSessionId ? table.lock() : nullptr;
  });
  RunTcpCarrierFuzzService(io);

  for (std::size_t at = 0; at < length; at += piece) {
    const std::size_t n = std::min(piece, length - at);
    const std::uint32_t lastBefore = side.carrier->GetLastCmdReceived();
    const std::size_t deliveredBefore = side.session->DeliveredCommands().size();
    side.carrier->ReceiveData(std::make_shared<oxasiolib::CmdBufferImpl>(stream + at, n), side.connection);
    RunTcpCarrierFuzzService(io);
    if (side.carrier->GetLastCmdReceived() != lastBefore &&
        side.session->DeliveredCommands().size() == deliveredBefore) {
      std::abort();
    }
    oxasiolib::CarrierQueueStatistics statistics;
    side.carrier->GetQueueStatistics(statistics);
    // Every received frame (5 bytes at least) brings at most a few commands of the carrier's own.
    if (statistics.sendQueueCount + statistics.sendCacheCount > length + 16) std::abort();
  }
  TcpCarrierFuzzOutcome outcome;
  for (const auto& delivered : side.session->DeliveredCommands()) {
    const oxhelper::CCommand& command = delivered.command;
    outcome.delivered.emplace_back(command.GetCommandType(),
                                   command.GetLength() == 0
                                       ? std::vector<std::uint8_t>()
                                       : std::vector<std::uint8_t>(command.GetData(),
                                                                   command.GetData() + command.GetLength()));
  }
  outcome.lastCmdReceived = side.carrier->GetLastCmdReceived();
  outcome.stoppedOrEnded = side.carrier->IsStopping() || side.carrier->IsEnding();

  clock->Advance(boost::posix_time::seconds(30));
  RunTcpCarrierFuzzService(io);

  oxasiolib::RemoteSessionManager::SetLookup({});
  ReleaseTcpCarrierFuzzSide(side);
  ReleaseTcpCarrierFuzzSide(resumable);
  RunTcpCarrierFuzzService(io);
  clock->Advance(boost::posix_time::seconds(200));
  RunTcpCarrierFuzzService(io);
  DiscardTcpCarrierFuzzRecords(side);
  DiscardTcpCarrierFuzzRecords(resumable);
  RunTcpCarrierFuzzService(io);
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = oxfuzz::QuietLogging();
  (void)quiet;
  const std::optional<oxfuzz::PiecedBytes> input = oxfuzz::ReadPiecedBytes(data, size);
  if (!input) return 0;
  const std::uint8_t options = input->options;
  const TcpCarrierFuzzOutcome pieces = RunTcpCarrierFuzzWorld(options, input->stream, input->length, input->piece);
  if (input->piece >= input->length) return 0;
  const TcpCarrierFuzzOutcome whole =
      RunTcpCarrierFuzzWorld(options, input->stream, input->length, std::max<std::size_t>(input->length, 1));
  if (!pieces.stoppedOrEnded && !whole.stoppedOrEnded &&
      (pieces.delivered != whole.delivered || pieces.lastCmdReceived != whole.lastCmdReceived)) {
    std::abort();
  }
  return 0;
}

}  // namespace oxfuzz::tcp_carrier_receive_data_fuzz
