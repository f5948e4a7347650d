/*
 * Tests the TCP carrier from the bytes it writes up to whole sessions that break and resume. Many
 * cases use a capturing connection whose writes can be held, completed or failed by hand; others
 * run over loopback sockets, against a second device end or a scripted peer. Commands pass from
 * the send queue to a written batch and, when numbered, stay in a send cache until the peer
 * acknowledges them, and most checks follow that path. Timers run on the fixture's clock, which
 * moves only when a test advances it, while socket work needs the service to be run until a
 * condition holds.
 */
#include "transport/carrier/TcpCarrier.h"

#include "core/runtime/Logging.h"
#include "core/settings/AsioSettings.h"
#include "core/settings/MachineSettings.h"
#include "support/FrameReader.h"
#include "support/LogCapture.h"
#include "tests/core/settings/RecordingStorage.h"
#include "tests/peers/wire/LoopbackBlock.h"
#include "tests/peers/wire/PeerClient.h"
#include "tests/peers/wire/PeerServer.h"
#include "tests/peers/wire/WireFrames.h"
#include "tests/transport/carrier/CapturingConnection.h"
#include "tests/transport/RecordingCommandHandler.h"
#include "tests/transport/HandlerLog.h"
#include "tests/transport/RecordingRemoteSession.h"
#include "tests/transport/carrier/TcpCarrierLoopback.h"
#include "tests/transport/TestCarrier.h"
#include "tests/transport/TransportFixture.h"
#include "transport/connection/AsioLibCategory.h"
#include "transport/connection/CAsioStatistics.h"
#include "transport/connection/CTcpConnection.h"
#include "transport/carrier/CarrierReconnectLogic.h"
#include "transport/session/IRemoteSession.h"
#include "transport/connection/Port443Connection.h"
#include "transport/session/RemoteSessionManager.h"
#include "transport/carrier/TcpCarrierDeactivationState.h"

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <optional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace oxtest::tcp_carrier_test {

namespace {

namespace pt = boost::posix_time;
using oxasiolib::CarrierQueueStatistics;
using oxasiolib::IConnection;
using oxasiolib::IRemoteSession;
using oxasiolib::SendHandler;
using oxasiolib::TcpCarrier;
using oxtest::peers::WireBytes;
using oxtest::peers::WireFrameV1;
using oxtest::peers::WireFrameV2;
using oxtest::peers::WireHex;
using oxtest::transporttest::CapturingConnection;
using oxtest::transporttest::RecordingCommandHandler;
using oxtest::transporttest::RecordingRemoteSession;

constexpr int kIncoming = IRemoteSession::Direction_Incoming;
constexpr int kOutgoing = IRemoteSession::Direction_Outgoing;
// A V2 frame that carries a number and an acknowledgement, with the default command flags.
constexpr std::uint32_t kNumberedFlags = 0x1B;

// An empty body takes the constructor without data, so the data pointer of an empty vector is not
// passed on.
oxhelper::CCommand Command(std::uint16_t type, const std::vector<std::uint8_t>& body = {}) {
  return body.empty() ? oxhelper::CCommand(type)
                      : oxhelper::CCommand(type, body.data(), static_cast<std::uint32_t>(body.size()));
}

struct Frame {
  oxtest::FrameHeader header;
  std::vector<std::uint8_t> body;  // as on the wire
};

// Reads frames until the reader reports anything but Ok. An incomplete or damaged tail ends the
// list without an error, so callers check the number of frames as well as their content.
std::vector<Frame> ParseFrames(const std::vector<std::uint8_t>& bytes) {
  oxtest::FrameReader reader;
  reader.Write(bytes);
  std::vector<Frame> frames;
  for (;;) {
    oxhelper::CCommand command;
    Frame frame;
    if (reader.ParseNext(command, frame.header) != oxtest::FrameReader::Ok) break;
    // Bodies are not rotated back here; a command without a body leaves the vector empty and its
    // data pointer unread.
    if (command.GetLength() != 0) frame.body.assign(command.GetData(), command.GetData() + command.GetLength());
    frames.push_back(std::move(frame));
  }
  return frames;
}

using oxtest::transporttest::HandlerLog;

// A carrier of a session with its own command handler and a capturing connection.
struct Side {
  std::shared_ptr<RecordingRemoteSession> session;
  // The session holds a plain pointer to this handler. Owning it through a pointer keeps its
  // address the same when the Side is moved into the fixture's list.
  std::unique_ptr<RecordingCommandHandler> handler;
  std::shared_ptr<TcpCarrier> carrier;
  std::shared_ptr<CapturingConnection> connection;
  // A connection over a socket, where the test uses one.
  std::shared_ptr<oxasiolib::CTcpConnection> tcp;

  // A snapshot taken at the call; ask again after each step.
  CarrierQueueStatistics Statistics() const {
    CarrierQueueStatistics statistics;
    carrier->GetQueueStatistics(statistics);
    return statistics;
  }
};

// The defaults describe an outgoing session with V2 frames, end-session support and a capturing
// connection. A test names just what differs; features are added on top of the V2 flag.
struct SideOptions {
  int direction = kOutgoing;
  bool v2 = true;
  int endSession = 1;
  bool connection = true;
  std::uint32_t features = 0;
};

// A TCP connection whose name resolution never answers: its connect stays pending.
class HangingResolverConnection : public oxasiolib::CTcpConnection {
 public:
  HangingResolverConnection(boost::asio::io_context& io, const oxhelper::DeadlineTimerFactory& timers)
      : CTcpConnection(io, IConnection::PortClass_5938, IConnection::Tcp, timers) {}
  // The unanswered resolve handlers. They can keep the connection alive, so a test that is done
  // with them clears this list.
  std::vector<ResolveHandler> held;

 protected:
  void AsyncResolve(const std::string&, std::uint16_t, bool, ResolveHandler handler) override {
    held.push_back(std::move(handler));
  }
};

// Makes and owns the sides of a test and takes them apart in a fixed order. It also publishes
// process-wide settings, statistics and the session lookup, which have to be taken back before the
// next test.
class TcpCarrierTest : public oxtest::transporttest::TransportFixture {
 protected:
  void SetUp() override { oxhelper::SetLogLevel(50); }
  // Connections are detached first, then carriers ended, records cleared and sides destroyed, with
  // a poll after the stages so that posted handlers run while their objects still exist. It can
  // run twice: with no sides left only the global state is reset, which one test relies on when it
  // calls this itself.
  void TearDown() override {
    for (Side& side : sides_) {
      if (side.connection) {
        side.connection->ClearWrites();
        // The connection points to the carrier and the carrier to the connection; dropping one
        // link lets both go.
        side.connection->setRemoteSession(nullptr);
      }
      if (side.tcp) side.tcp->Close(false);
      side.carrier->EndCarrier(false, nullptr);
    }
    Poll();
    // The recorded end states hold what the carriers left behind (handlers that hold the carriers).
    for (Side& side : sides_) side.session->ClearRecords();
    Poll();
    sides_.clear();
    Poll();
    // The lookup captures the fixture, so it must not outlive it. The settings and statistics
    // below are global too and would otherwise reach into the next test.
    oxasiolib::RemoteSessionManager::SetLookup({});
    oxnetwork::SetGlobalMachineSettings(nullptr);
    oxasiolib::SetAsioStatistics(nullptr);
  }

  // The returned reference stays valid when more sides are made, because appending to a deque does
  // not move its elements; tests depend on this when they hold an old and a new side together.
  // Each session gets an id of its own.
  Side& Make(const SideOptions& options) {
    Side side;
    side.session = std::make_shared<RecordingRemoteSession>(io_, nextId_++, 77);
    side.session->SetDirection(options.direction);
    side.session->SetEndSessionSupport(options.endSession);
    if (options.v2) side.session->AddFeatureFlags(IRemoteSession::Feature_CCmdV2);
    if (options.features != 0) side.session->AddFeatureFlags(options.features);
    side.handler = std::make_unique<RecordingCommandHandler>();
    // The handler and the router carrier are both set before a connection is attached, so nothing
    // can arrive at a session that is only half set up.
    side.session->SetRoutingHandler(side.handler.get());
    side.carrier = std::make_shared<TcpCarrier>(side.session, side.session->GetStrand(), clock_->Factory());
    side.session->SetRouterCarrier(side.carrier);
    if (options.connection) Attach(side, std::make_shared<CapturingConnection>(io_, clock_->Factory()));
    sides_.push_back(std::move(side));
    return sides_.back();
  }
  // Links both ways, connection to carrier and carrier to connection, then polls so that the
  // carrier has taken the connection before a test sends or delivers.
  void Attach(Side& side, const std::shared_ptr<CapturingConnection>& connection) {
    side.connection = connection;
    connection->setRemoteSession(side.carrier);
    side.carrier->AddConnection(connection, 65536);
    Poll();
  }

  // Puts the chunk size and the acknowledgement count into settings that the whole process sees.
  // The tests call it before they make their carriers. A failed assertion here returns to the
  // caller and does not stop the test.
  void PublishSettings(std::int32_t chunkSize, std::int32_t ackAfter = 10) {
    auto storage = std::make_shared<oxtest::RecordingStorage>();
    storage->Put(oxasiolib::AsioSettingsKeys::RemoteSessionChunkSize, chunkSize);
    storage->Put(oxasiolib::AsioSettingsKeys::AckAfterNumCmds, ackAfter);
    auto settings = std::make_shared<oxnetwork::MachineSettings>();
    // The factory gives out the same storage every time, so the values put in above are the ones
    // read.
    settings->SetStorageFactory([storage] { return storage; });
    ASSERT_EQ(settings->Initialize(0, 0), 1);
    oxnetwork::SetGlobalMachineSettings(settings);
  }

  // Connects the side's carrier over a new TCP connection and starts reading.
  void ConnectClient(Side& side, const boost::asio::ip::tcp::endpoint& endpoint, std::uint32_t readSize = 65536) {
    side.tcp = std::make_shared<oxasiolib::CTcpConnection>(io_, IConnection::PortClass_5938, IConnection::Tcp,
                                                           clock_->Factory());
    side.tcp->setRemoteSession(side.carrier);
    side.carrier->AddConnection(side.tcp, readSize);
    // The callback refers to this local, which is why the service is run until it has been called.
    // It tells only that the connect was answered, with whatever result; reading starts after
    // that.
    bool done = false;
    side.tcp->Connect(endpoint.address().to_string(), endpoint.port(), std::nullopt,
                      [&done](oxasiolib::ConnectResult) { done = true; }, 5);
    ASSERT_TRUE(RunUntil([&done] { return done; }));
    side.carrier->StartRead();
  }

  // A session table the reconnect looks sessions up in.
  void InstallSessionTable() {
    // Sessions are held weakly, so one that is gone looks just like an id that was never in the
    // table: both give null.
    oxasiolib::RemoteSessionManager::SetLookup([this](std::uint32_t id) -> std::shared_ptr<IRemoteSession> {
      auto it = table_.find(id);
      return it == table_.end() ? nullptr : it->second.lock();
    });
  }

  oxtest::peers::LoopbackBlock block_;
  // A deque and not a vector, for the references that Make returns.
  std::deque<Side> sides_;
  std::map<std::uint32_t, std::weak_ptr<IRemoteSession>> table_;
  std::uint64_t nextId_ = 100;
  oxtest::LogCapture log_;
};

}  // namespace

// ---- what bulk sending waits for ----

// Counts the data commands (type 5) instead of keeping them; everything else
// is recorded as usual.
class CountingSession : public RecordingRemoteSession {
 public:
  using RecordingRemoteSession::RecordingRemoteSession;
  // Data commands are checked on arrival and dropped, so that a large transfer does not pile up in
  // the records. The expected body is stamped with the count before it goes up: the first command
  // is compared with number 0, and a lost, doubled or swapped command shows as a wrong body.
  void ProcessCommand(const oxhelper::CCommand& command, oxhelper::CarrierType role) override {
    if (command.GetCommandType() == 5) {
      std::vector<std::uint8_t>& expected = expectedBody;
      if (stamped) Stamp(expected, dataCommands);
      ++dataCommands;
      if (!expected.empty() && (command.GetLength() != expected.size() ||
                                !std::equal(expected.begin(), expected.end(), command.GetData()))) {
        ++wrongBodies;
      }
      return;
    }
    RecordingRemoteSession::ProcessCommand(command, role);
  }
  // Writes the sequence number into the body's first 8 bytes.
  static void Stamp(std::vector<std::uint8_t>& body, std::uint64_t sequence) {
    // Copies the number in the machine's own byte order, which is enough because sender and
    // receiver share one process. A body shorter than 8 bytes takes just its own length.
    std::memcpy(body.data(), &sequence, std::min<std::size_t>(8, body.size()));
  }
  std::uint64_t dataCommands = 0;
  // When set: the data commands whose body differs from it.
  std::vector<std::uint8_t> expectedBody;
  // The expected body of data command n (from 0) is stamped with n.
  bool stamped = false;
  std::uint64_t wrongBodies = 0;
};

// 64 MiB of 32 KiB commands over a socket pair, handed to the carrier 128 at
// a time, while the clock stands still: everything arrives and all but the
// last few commands are acknowledged without any timer; the receiver sends
// at most one acknowledgement per AckAfterNumCmds + 1 commands and none from
// its timer; the sender gathers the commands into full writes, and what waits
// for acknowledgement stays within three handovers and the acknowledgement
// count (a sender that waited for acknowledgements, or a receiver that held
// them back, would pile up to the cache limit and end the carrier). Each
// command carries its own bytes (its number in front), and each arrives
// with them, in order.
TEST_F(TcpCarrierTest, BulkCommandsWaitForNoTimerAndAreAcknowledgedOnTheCount) {
  constexpr std::uint32_t kAckAfter = 10;
  // The count is set explicitly because the bounds below are calculated from it.
  PublishSettings(0, kAckAfter);
  constexpr std::uint32_t kSize = 32768;
  constexpr std::uint64_t kSlice = 128;
  // 64 MiB in bodies of 32 KiB are 2048 commands, handed over in 16 slices of 128.
  constexpr std::uint64_t kCommands = (64u << 20) / kSize;
  oxtest::transporttest::TcpCarrierLoopback loopback(
      io_, clock_->Factory(), [](boost::asio::io_context& io, std::uint64_t id) {
        // Each end gets a counting session, which is what makes the cast of the server's session
        // below valid.
        return std::make_shared<CountingSession>(io, id, 77);
      });
  ASSERT_TRUE(loopback.Listen(block_.Address(1)));
  auto* client = loopback.Connect();
  ASSERT_NE(client, nullptr);
  auto& server = loopback.Accepted().front();
  auto& received = static_cast<CountingSession&>(*server.session);

  std::vector<std::uint8_t> body(kSize);
  // Without the term i / 256 the pattern would repeat every 256 bytes and a body shifted by that
  // much would look right. With it byte 0 is A5 and byte 256 is A6.
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<std::uint8_t>(i * 31 + i / 256 + 0xA5);
  received.expectedBody = body;
  received.stamped = true;
  for (std::uint64_t sent = kSlice; sent <= kCommands; sent += kSlice) {
    for (std::uint64_t i = sent - kSlice; i < sent; ++i) {
      // The stamp changes the body before the command is made from it, so command i carries i in
      // its first 8 bytes, matching what the receiver expects in order.
      CountingSession::Stamp(body, i);
      // Kept by the caller (the carrier copies it) or handed over, in turn.
      const oxhelper::CCommand command(5, body.data(), kSize);
      if (i % 2 == 0) {
        client->carrier->SendCmd(command, {}, {});
      } else {
        // A temporary copy, so that the carrier may take over its body; the other branch passes a
        // constant it has to leave alone.
        client->carrier->SendCmd(oxhelper::CCommand(command), {}, {});
      }
    }
    // A carrier that passed its cache limit ends: no need to wait any longer then.
    RunUntil([&] { return received.dataCommands == sent || client->carrier->IsEnding(); });
    ASSERT_FALSE(client->carrier->IsEnding()) << "ended after " << received.dataCommands << " commands";
    ASSERT_EQ(received.dataCommands, sent);
    ASSERT_EQ(received.wrongBodies, 0u) << "within the first " << sent << " commands";
  }
  // At most the last 10 commands may still be open, so an acknowledgement of 2038 or more is
  // enough. Waiting for all 2048 could hang, since the rest would need the timer and the clock
  // does not move.
  ASSERT_TRUE(RunUntil([&] { return client->carrier->GetLastAckReceived() + kAckAfter >= kCommands; }))
      << "acknowledged: " << client->carrier->GetLastAckReceived();

  const auto& receiving = server.carrier->GetSendWaitStatistics();
  EXPECT_EQ(receiving.timerAcks, 0u);
  EXPECT_GE(receiving.countAcks, 1u);
  // The eleventh command triggers an acknowledgement, so 2048 / 11 gives at most 186 of them.
  EXPECT_LE(receiving.countAcks, kCommands / (kAckAfter + 1));
  const auto& sending = client->carrier->GetSendWaitStatistics();
  EXPECT_EQ(sending.timerAcks + sending.countAcks, 0u) << "the receiver sends nothing to acknowledge";
  // Full batches, but for at most two a slice (its first command goes at once, its tail may be short).
  constexpr std::uint64_t kPerBatch =
      oxasiolib::TcpCarrierBase::kBatchBytes / (kSize + oxhelper::CCommand::kHeaderSizeV2);
  // The number of full batches for all commands plus 2 for each of the 16 slices, 32 in total.
  EXPECT_LE(sending.batches, kCommands / kPerBatch + 2 * (kCommands / kSlice))
      << "commands were not gathered into batches";
  // (3 * 128 + 11) * 32768 is 395 bodies, about 12.3 MiB and well below the 24 MiB at which a
  // carrier ends.
  EXPECT_LE(sending.peakUnacknowledgedBytes, (3 * kSlice + kAckAfter + 1) * kSize);
}

// The carrier's copies of bulk commands take the buffers of the bodies it
// let go for the commands before them (a fresh buffer each time costs page
// faults), within a bound; once everything is written and acknowledged it
// keeps nothing.
TEST_F(TcpCarrierTest, BulkBodiesAreKeptForTheNextCommandsAndLetGoOnceAllIsAcknowledged) {
  PublishSettings(0, 10);
  constexpr std::uint32_t kSize = 32768;
  constexpr std::uint64_t kSlice = 64;
  oxtest::transporttest::TcpCarrierLoopback loopback(
      io_, clock_->Factory(), [](boost::asio::io_context& io, std::uint64_t id) {
        return std::make_shared<CountingSession>(io, id, 77);
      });
  ASSERT_TRUE(loopback.Listen(block_.Address(1)));
  auto* client = loopback.Connect();
  ASSERT_NE(client, nullptr);
  auto& received = static_cast<CountingSession&>(*loopback.Accepted().front().session);
  std::vector<std::uint8_t> body(kSize);
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<std::uint8_t>(i * 31 + i / 256);
  received.expectedBody = body;
  // One command is sent again and again, so the carrier has to copy its body each time. The
  // receiver's stamping stays off because all bodies are equal.
  const oxhelper::CCommand command(5, body.data(), kSize);
  for (std::uint64_t i = 0; i < kSlice; ++i) client->carrier->SendCmd(command, {}, {});
  ASSERT_TRUE(RunUntil([&] { return received.dataCommands == kSlice; }));
  // Bodies are let go when acknowledgements arrive, which may be after the receiver has counted
  // the last command; hence a wait of its own.
  ASSERT_TRUE(RunUntil([&] { return client->carrier->GetKeptBodyBytes() != 0; }))
      << "acknowledged bodies are kept for the next commands";
  // The bound on kept bodies is 4 MiB, while a slice of 64 commands is 2 MiB.
  EXPECT_LE(client->carrier->GetKeptBodyBytes(), std::size_t{4} << 20);
  const std::size_t kept = client->carrier->GetKeptBodyBytes();
  for (std::uint64_t i = 0; i < kSlice; ++i) client->carrier->SendCmd(command, {}, {});
  ASSERT_TRUE(RunUntil([&] { return received.dataCommands == 2 * kSlice; }));
  EXPECT_EQ(received.wrongBodies, 0u) << "bodies in reused buffers arrive as they were sent";
  // The last few commands are acknowledged by the receiver's timer; with
  // nothing left to write or acknowledge the kept bodies go.
  EXPECT_NE(client->carrier->GetKeptBodyBytes(), 0u);
  // Five seconds is the time after which a receiver acknowledges what stayed below the count. That
  // releases the last commands, and the sender must then drop its kept bodies as well.
  Advance(pt::seconds(5));
  ASSERT_TRUE(RunUntil([&] { return client->carrier->GetKeptBodyBytes() == 0; }))
      << "kept " << client->carrier->GetKeptBodyBytes() << " bytes (" << kept << " after the first slice)";
}

// ---- flow control ----

// A peer that sends far more than the device handles while the session is
// busy: the connection reads one chunk, and no more until the carrier has
// parsed it, so TCP holds the peer back and nothing is lost.
TEST_F(TcpCarrierTest, ABusySessionHoldsThePeerBackInsteadOfReadingIntoMemory) {
  constexpr std::uint32_t kReadChunk = 65536;
  constexpr std::size_t kFrameBody = 32768;
  constexpr std::size_t kFrames = 512;  // 16 MiB, far beyond the kernel's socket buffers
  boost::asio::ip::tcp::acceptor acceptor(io_);
  // The peer's blocking connect below can finish before accept is called, because the kernel
  // completes the handshake for a listening socket.
  ASSERT_FALSE(block_.Listen(acceptor, 1, 0, 4));
  boost::asio::ip::tcp::socket peer(io_);
  peer.connect(acceptor.local_endpoint());
  // The same thread writes for the peer and runs the device, so a blocking write into a full
  // socket would never return.
  peer.non_blocking(true);

  // The session runs on a service of its own that the test runs only when the
  // session may work: until then it is busy.
  boost::asio::io_context sessionIo;
  auto session = std::make_shared<RecordingRemoteSession>(sessionIo, 900, 77);
  // This session and its carrier are made by hand because Make would put them on the fixture's
  // service, and the two must be run separately here.
  session->SetDirection(kIncoming);
  session->SetEndSessionSupport(1);
  auto carrier = std::make_shared<TcpCarrier>(session, session->GetStrand(), clock_->Factory());
  session->SetRouterCarrier(carrier);
  auto tcp = std::make_shared<oxasiolib::CTcpConnection>(io_, IConnection::PortClass_5938, IConnection::Tcp,
                                                         clock_->Factory());
  acceptor.accept(tcp->GetSocket());
  tcp->setRemoteSession(carrier);
  carrier->AddConnection(tcp, kReadChunk);
  Poll();
  // The chunk size has to be set before HandleAcceptInternal lets the connection go on and read.
  tcp->SetReadChunkSize(kReadChunk);
  tcp->HandleAcceptInternal();

  const std::vector<std::uint8_t> frame = WireFrameV1(5, std::vector<std::uint8_t>(kFrameBody, 0x5A));
  const std::size_t total = frame.size() * kFrames;
  std::size_t sent = 0;
  // Continues where the last write stopped, also inside a frame. After 40000 bytes with frames of
  // 32773, at is 7227 and the remaining 25546 bytes of the second frame come next. False means
  // that the socket took nothing.
  const auto write = [&] {
    boost::system::error_code ec;
    const std::size_t at = sent % frame.size();
    const std::size_t n = peer.write_some(boost::asio::buffer(frame.data() + at, frame.size() - at), ec);
    if (!ec) sent += n;
    return !ec;
  };
  // Write while the device reads, until the peer has been held back for a
  // while (or everything went, which only a device without flow control allows).
  for (int stalled = 0; sent < total && stalled < 200;) {
    // Any successful write starts the count again; 200 refusals in a row, each followed by a sleep
    // of a millisecond, count as being held back.
    stalled = write() ? 0 : stalled + 1;
    Poll();
    if (stalled != 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_LT(sent, total) << "the peer was never held back";
  // Two chunks allow for one being handled and one already read behind it.
  EXPECT_LE(tcp->GetBytesReceived(), 2u * kReadChunk) << "the device read what its session could not handle";
  EXPECT_GT(tcp->GetBytesReceived(), 0u);

  // Once the session works again, everything arrives, once and in order.
  const auto delivered = [&] { return session->DeliveredCommands().size(); };
  // Both services are run in turn: reading goes on only after the session has parsed a chunk, and
  // the peer can write only after reading. The loop count keeps a failure from running forever.
  for (int i = 0; i < 200000 && delivered() < kFrames; ++i) {
    while (sent < total && write()) {
    }
    Poll();
    // A service that ran out of work is stopped, and a poll would do nothing until it is
    // restarted.
    sessionIo.restart();
    sessionIo.poll();
    if (sent < total) std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  EXPECT_EQ(sent, total);
  ASSERT_EQ(delivered(), kFrames);
  EXPECT_EQ(tcp->GetBytesReceived(), total);

  // Not part of the fixture's sides, so the test ends the carrier itself. The end needs both
  // services, the connection's and the session's, and they are polled in turn.
  tcp->Close(false);
  carrier->EndCarrier(false, nullptr);
  Poll();
  sessionIo.restart();
  sessionIo.poll();
  Poll();
}

// ---- framing, numbering and acknowledgements ----

TEST_F(TcpCarrierTest, V2FramesCarryNumbersAcknowledgementsAndRotatedBodies) {
  Side& side = Make({});
  // The two bytes are chosen so that the rotation is visible across a byte border: the low bit of
  // 01 becomes the top bit of the next byte, so 01 80 goes out as 00 C0.
  side.carrier->SendCmd(Command(5, {0x01, 0x80}), {}, {});
  Poll();
  ASSERT_EQ(side.connection->Writes().size(), 1u);
  // After the 2 leading bytes come type 5 in two bytes, length 2 in four, number 1,
  // acknowledgement 0 and the flags 1B; the header takes 24 bytes and the body follows it.
  EXPECT_EQ(WireHex(side.connection->Writes()[0].bytes),
            "11 30 05 00 02 00 00 00 01 00 00 00 00 00 00 00 1B 00 00 00 18 00 00 00 00 C0");

  // Eleven in-order numbered commands with nothing queued: acknowledged at once.
  std::vector<std::uint8_t> incoming;
  for (std::uint32_t n = 1; n <= 11; ++n) {
    const auto frame = WireFrameV2(5, {0x07}, n, 0, kNumberedFlags);
    incoming.insert(incoming.end(), frame.begin(), frame.end());
  }
  side.connection->Deliver(incoming);
  Poll();
  ASSERT_EQ(side.connection->Writes().size(), 2u);
  // An acknowledgement without a body: number 0, acknowledged number 0B for the eleven commands,
  // and flags 1A, which is 1B without the lowest bit that marks a numbered frame.
  EXPECT_EQ(WireHex(side.connection->Writes()[1].bytes),
            "11 30 3F 00 00 00 00 00 00 00 00 00 0B 00 00 00 1A 00 00 00 18 00 00 00");
  EXPECT_EQ(side.carrier->GetLastCmdSent(), 1u) << "CMD_ACK takes no number";
  // A timer left running would later find nothing to acknowledge; the count has already done its
  // work.
  EXPECT_EQ(clock_->PendingWaits(), 0u) << "the ack timer was cancelled";
}

TEST_F(TcpCarrierTest, AFewUnacknowledgedCommandsAreAcknowledgedFiveSecondsLater) {
  Side& side = Make({});
  // Three commands stay below the count, so only the timer can acknowledge them.
  for (std::uint32_t n = 1; n <= 3; ++n) side.connection->Deliver(WireFrameV2(5, {}, n, 0, kNumberedFlags));
  Poll();
  // One millisecond before the limit nothing may go out; the next millisecond brings a single
  // frame that acknowledges all three.
  Advance(pt::milliseconds(4999));
  EXPECT_TRUE(side.connection->Writes().empty());
  Advance(pt::milliseconds(1));
  ASSERT_EQ(side.connection->Writes().size(), 1u);
  const auto frames = ParseFrames(side.connection->Writes()[0].bytes);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].header.commandType, 63);
  EXPECT_EQ(frames[0].header.ackNumber, 3u);
  EXPECT_EQ(frames[0].header.commandNumber, 0u);

  // Commands that went out meanwhile carried the acknowledgement: the next
  // timer finds nothing to acknowledge and only logs.
  side.connection->Deliver(WireFrameV2(5, {}, 4, 0, kNumberedFlags));
  Poll();
  // A frame sent for another reason carries acknowledgement 4 along, which leaves the timer of the
  // fourth command with nothing to do.
  side.carrier->SendCmd(Command(5), {}, {});
  Poll();
  ASSERT_EQ(side.connection->Writes().size(), 2u);
  EXPECT_EQ(ParseFrames(side.connection->Writes()[1].bytes)[0].header.ackNumber, 4u);
  Advance(pt::seconds(5));
  EXPECT_EQ(side.connection->Writes().size(), 2u);
}

// Types 55, 56 and 63 are the reconnect request, its answer and the acknowledgement. Without a
// number they can never be acknowledged, so the handler fails at once, but the command itself
// still goes out.
TEST_F(TcpCarrierTest, UnnumberedCommandsRefuseAckHandlersAndTakeNoNumber) {
  for (const std::uint16_t type : {55, 56, 63}) {
    SCOPED_TRACE(type);
    Side& side = Make({});
    HandlerLog acks;
    side.carrier->SendCmd(Command(type), {}, acks.Handler());
    Poll();
    ASSERT_EQ(acks.calls().size(), 1u);
    EXPECT_EQ(acks.calls()[0], oxasiolib::MakeAsioLibError(oxasiolib::AsioLib_AckHandlerNotSupported));
    EXPECT_EQ(side.carrier->GetLastCmdSent(), 0u);
    ASSERT_EQ(side.connection->Writes().size(), 1u);
    // Bit 0 of the flags marks a numbered frame.
    EXPECT_EQ(ParseFrames(side.connection->Writes()[0].bytes)[0].header.flags & 1u, 0u);
  }
}

// Numbered commands stay in the send cache after they were written. An acknowledgement releases
// everything up to its number, so 2 releases commands 1 and 2 together and 3 releases just the
// last one.
TEST_F(TcpCarrierTest, AcknowledgementsReleaseCachedCommandsInOrder) {
  Side& side = Make({});
  HandlerLog written[3];
  HandlerLog acked[3];
  for (int i = 0; i < 3; ++i) side.carrier->SendCmd(Command(5), written[i].Handler(), acked[i].Handler());
  Poll();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(written[i].calls().size(), 1u) << i;
  // Written and acknowledged are two events: at this point each write handler has run and no
  // command has left the cache.
  EXPECT_EQ(side.Statistics().sendCacheCount, 3u);

  const struct {
    std::uint32_t ack;
    std::uint32_t cacheAfter;
    std::size_t ackedAfter;
  } steps[] = {
      {9, 3, 0},  // beyond the last number given out: invalid, nothing released
      {2, 1, 2},
      {2, 1, 2},  // the same number again changes nothing
      {1, 1, 2},  // an older one neither
      {3, 0, 3},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.ack);
    // An unnumbered frame of type 63 whose flags say that its acknowledgement number counts.
    side.connection->Deliver(WireFrameV2(63, {}, 0, step.ack, 2));
    Poll();
    EXPECT_EQ(side.Statistics().sendCacheCount, step.cacheAfter);
    // Calls are added up over all three logs, so a handler that ran twice would be noticed here
    // and again in the check of each log below.
    std::size_t released = 0;
    for (const HandlerLog& log : acked) released += log.calls().size();
    EXPECT_EQ(released, step.ackedAfter);
  }
  EXPECT_TRUE(log_.Contains(L"sent invalid AckNumber 9", 200));
  for (const HandlerLog& log : acked) {
    ASSERT_EQ(log.calls().size(), 1u);
    EXPECT_FALSE(log.calls()[0]);
  }
}

// Two resends in a row (two reconnects before the first resend was written):
// the copies the first one queued give way to the second, so each
// unacknowledged command goes out once, in order.
TEST_F(TcpCarrierTest, ASecondResendInARowWritesEachUnacknowledgedCommandOnce) {
  Side& side = Make({});
  for (int i = 0; i < 10; ++i) side.carrier->SendCmd(Command(5), {}, {});
  Poll();
  // A precondition: numbers 1 to 10 are written but not acknowledged. Without it the resend would
  // have nothing to show.
  ASSERT_EQ(side.Statistics().sendCacheCount, 10u);
  side.connection->Deliver(WireFrameV2(63, {}, 0, 2, 2));  // 1 and 2 were acknowledged meanwhile
  Poll();
  const std::size_t before = side.connection->Writes().size();

  // The carrier's state belongs to the session's strand, so the resend is posted there. Both calls
  // sit in one function so that no write can come between them.
  boost::asio::post(side.session->GetStrand(), [carrier = side.carrier] {
    carrier->ResendSendCache();
    carrier->ResendSendCache();
  });
  // Takes number 11 and must follow the resent commands; the expected list therefore runs from 3
  // to 11 without a gap or a repeat.
  side.carrier->SendCmd(Command(6), {}, {});
  Poll();
  std::vector<std::uint32_t> numbers;
  const auto writes = side.connection->Writes();
  for (std::size_t i = before; i < writes.size(); ++i) {
    for (const Frame& frame : ParseFrames(writes[i].bytes)) numbers.push_back(frame.header.commandNumber);
  }
  EXPECT_EQ(numbers, (std::vector<std::uint32_t>{3, 4, 5, 6, 7, 8, 9, 10, 11}));
  EXPECT_EQ(side.Statistics().sendQueueBytes, 0u);
}

// A refused command fails its write handler with LengthTooLong, writes nothing and takes no
// number. If it took one, the peer would see a gap in the numbers.
TEST_F(TcpCarrierTest, CommandsNoReaderTakesBackAreRefusedBeforeTheyAreNumbered) {
  const struct {
    bool v2;
    std::uint16_t type;
    // The largest body is 32768 bytes in both versions. A V1 frame has two bytes for the length,
    // in which 65541 would turn into 5, and one byte for the type, of which values up to 127 are
    // accepted.
    std::uint32_t bodySize;
    bool refused;
  } cases[] = {
      {true, 5, 32768, false},  {true, 5, 32769, true},   {false, 5, 32769, true}, {false, 5, 65541, true},
      {false, 127, 1, false},   {false, 128, 1, true},    {true, 128, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "v2 " << c.v2 << " type " << c.type << " size " << c.bodySize);
    Side& side = Make({.v2 = c.v2});
    HandlerLog written;
    side.carrier->SendCmd(Command(c.type, std::vector<std::uint8_t>(c.bodySize, 0x5A)), written.Handler(), {});
    Poll();
    ASSERT_EQ(written.calls().size(), 1u);
    if (c.refused) {
      EXPECT_EQ(written.calls()[0], oxasiolib::MakeAsioLibError(oxasiolib::AsioLib_LengthTooLong));
      EXPECT_TRUE(side.connection->Writes().empty());
      EXPECT_EQ(side.carrier->GetLastCmdSent(), 0u);
    } else {
      EXPECT_FALSE(written.calls()[0]);
      ASSERT_EQ(side.connection->Writes().size(), 1u);
      const auto frames = ParseFrames(side.connection->Writes()[0].bytes);
      ASSERT_EQ(frames.size(), 1u) << "read back whole by an independent reader";
      EXPECT_EQ(frames[0].header.commandType, c.type);
      EXPECT_EQ(frames[0].header.length, c.bodySize);
    }
  }
}

// V1 frames add 5 bytes: 55 gives 60 and 500 gives 505. With a chunk size of 100 a second frame
// would make 120, so each goes alone, and the one of 505 goes whole although it is larger. With 0
// no such bound applies and the three waiting frames form one write of 625.
TEST_F(TcpCarrierTest, ChunkSizeBoundsEachBatch) {
  const struct {
    std::int32_t chunkSize;
    std::vector<std::size_t> writeSizes;
  } cases[] = {
      // first alone (nothing queued yet), then the two that queued meanwhile, then the large one
      {100, {60, 60, 60, 505}},
      {0, {60, 625}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chunkSize);
    PublishSettings(c.chunkSize);
    Side& side = Make({.v2 = false});
    // The first write stays in flight while the other commands queue; otherwise each would go out
    // alone and no batch would form.
    side.connection->holdWrites = true;
    for (int i = 0; i < 3; ++i) side.carrier->SendCmd(Command(5, std::vector<std::uint8_t>(55, 1)), {}, {});
    side.carrier->SendCmd(Command(5, std::vector<std::uint8_t>(500, 2)), {}, {});
    Poll();
    // Completing one write lets the next go out, so the number of writes is read anew in every
    // round; the 8 stops the loop if writes never end.
    for (std::size_t i = 0; i < side.connection->Writes().size() + 1 && i < 8; ++i) {
      side.connection->Complete(i, {});
      Poll();
    }
    std::vector<std::size_t> sizes;
    for (const auto& write : side.connection->Writes()) sizes.push_back(write.bytes.size());
    EXPECT_EQ(sizes, c.writeSizes);
  }
}

// A numbered command whose write failed can be sent again after a reconnect, so its handler stays
// silent and it stays in the cache. An unnumbered one is not kept, and its handler has to hear of
// the error now.
TEST_F(TcpCarrierTest, AWriteErrorFailsOnlyTheUnnumberedCommandsOfTheBatch) {
  Side& side = Make({});
  side.connection->holdWrites = true;
  side.carrier->SendCmd(Command(5), {}, {});  // in flight while the batch queues
  Poll();
  HandlerLog first;
  HandlerLog second;
  HandlerLog unnumbered;
  side.carrier->SendCmd(Command(5, {1, 2, 3}), first.Handler(), {});
  side.carrier->SendCmd(Command(5, {4, 5, 6}), second.Handler(), {});
  side.carrier->SendCmd(Command(63), unnumbered.Handler(), {});
  Poll();
  // Lets the three waiting commands go out as one batch, which the next step then fails as a
  // whole.
  side.connection->Complete(0, {});
  Poll();
  ASSERT_EQ(side.connection->Writes().size(), 2u);
  EXPECT_EQ(ParseFrames(side.connection->Writes()[1].bytes).size(), 3u);

  side.connection->Complete(1, boost::asio::error::connection_reset);
  Poll();
  ASSERT_EQ(unnumbered.calls().size(), 1u);
  EXPECT_EQ(unnumbered.calls()[0], boost::asio::error::connection_reset);
  EXPECT_TRUE(first.calls().empty());
  EXPECT_TRUE(second.calls().empty());
  const CarrierQueueStatistics statistics = side.Statistics();
  // The command written at the start and the two numbered ones of the batch.
  EXPECT_EQ(statistics.sendCacheCount, 3u) << "numbered commands wait for a resend";
  EXPECT_EQ(statistics.currentSendQueueCount, 0u);
  // Bytes of a failed batch that still counted as outstanding would take room from later writes.
  EXPECT_EQ(side.carrier->GetCongestionControl().GetOutstandingBytes(), 0u)
      << "the failed batch no longer counts as outstanding";
}

// ---- the graceful end ----

TEST_F(TcpCarrierTest, StopCarrierWritesTheFinalCommandForReasonAndPeer) {
  const struct {
    const char* name;
    int direction;
    int endSession;
    std::uint16_t reason;
    const char* bytes;
    bool endsOnWrite;
    bool endFlag;
  } cases[] = {
      {"switch to UDP, outgoing", kOutgoing, 1, 14, "17 24 35 04 00 02 00 07 00", false, false},
      {"switch to UDP, accepted", kIncoming, 1, 14, "17 24 29 00 00", true, false},
      {"time-out, no end-session support", kOutgoing, 0, 5, "17 24 19 00 00", true, false},
      {"end session", kOutgoing, 1, 3, "17 24 35 04 00 02 00 01 80", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // V1 frames and one connection that completes its writes at once, so a carrier that ends with
    // its final write has ended after a single poll.
    Side& side = Make({.direction = c.direction, .v2 = false, .endSession = c.endSession});
    side.carrier->StopCarrier(c.reason);
    Poll();
    EXPECT_EQ(WireHex(side.connection->AllBytes()), c.bytes);
    const auto ended = side.session->EndedCarriers();
    if (c.endsOnWrite) {
      ASSERT_EQ(ended.size(), 1u);
      EXPECT_EQ(ended[0].endSession, c.endFlag);
    } else {
      EXPECT_TRUE(ended.empty());
    }
  }
}

TEST_F(TcpCarrierTest, StopCarrierTwiceOnlyLogsTheSecondTime) {
  Side& side = Make({.v2 = false});
  // With the write held the carrier is still stopping when the second call comes, so the test
  // covers a repeated stop and not a stop after the end.
  side.connection->holdWrites = true;
  side.carrier->StopCarrier(3);
  side.carrier->StopCarrier(3);
  Poll();
  EXPECT_EQ(side.connection->Writes().size(), 1u);
  EXPECT_TRUE(log_.Contains(L"StopCarrier: doing nothing, stopping=1", 70));
}

TEST_F(TcpCarrierTest, AShortEndSessionIsIgnored) {
  Side& side = Make({.v2 = false});
  // Three bytes of a body that needs four: the reason is cut in half. The command is dropped, so
  // it neither counts as received nor gets an answer.
  side.connection->Deliver(WireFrameV1(53, {4, 0, 3}));
  Poll();
  EXPECT_TRUE(log_.Contains(L"ProcessCommandHandler::CmdEndSession(). sData is too short", 300));
  EXPECT_FALSE(side.carrier->WasEndSessionReceived());
  EXPECT_TRUE(side.connection->Writes().empty());
}

// The peer takes the final command but never answers: the end waits 20 s.
TEST_F(TcpCarrierTest, AnUnansweredEndEndsTwentySecondsAfterStopCarrier) {
  Side& side = Make({});
  side.carrier->StopCarrier(3);
  Poll();
  // Checked on both sides of the limit: at 19 seconds the carrier still waits, at 20 it ends and
  // reports the end of the session.
  Advance(pt::seconds(19));
  EXPECT_FALSE(side.carrier->IsEnding());
  Advance(pt::seconds(1));
  EXPECT_TRUE(side.carrier->IsEnding());
  ASSERT_EQ(side.session->EndedCarriers().size(), 1u);
  EXPECT_TRUE(side.session->EndedCarriers()[0].endSession);
  EXPECT_TRUE(log_.Contains(L"HandleShutdownTimer(): Timeout (20 s) reached", 100));
}

// A peer that reads nothing: what waits to be written never goes, and the end
// does not wait 20 s (and then the connection's own stop) for it. After 3 s
// without progress the carrier ends with its connection closed at once.
TEST_F(TcpCarrierTest, AStopWithAPeerThatReadsNothingEndsAfterThreeSeconds) {
  Side& side = Make({});
  side.session->SetSessionType(IRemoteSession::SessionType_MainKeepAliveConnection);
  // The first write never completes, so the commands sent below stay unwritten and the final
  // command is stuck behind them.
  side.connection->holdWrites = true;
  for (int i = 0; i < 100; ++i) side.carrier->SendCmd(Command(5, std::vector<std::uint8_t>(1000, 1)), {}, {});
  Poll();
  side.carrier->StopCarrier(11);
  Poll();
  // The limit is checked from both sides here too: nothing after 2 seconds, the end after 3.
  Advance(pt::seconds(2));
  EXPECT_FALSE(side.carrier->IsEnding());
  Advance(pt::seconds(1));
  EXPECT_TRUE(side.carrier->IsEnding());
  EXPECT_TRUE(side.connection->IsClosing()) << "closed at once, not stopped behind what it could not write";
  ASSERT_EQ(side.session->EndedCarriers().size(), 1u);
  EXPECT_TRUE(log_.Contains(L"CheckStopProgress(): the peer took nothing for 3 s, closing", 100));
}

// A peer that takes what is written, however slowly, keeps the graceful end.
TEST_F(TcpCarrierTest, AStopThatMakesProgressIsNotCutShort) {
  Side& side = Make({});
  side.connection->holdWrites = true;
  side.carrier->SendCmd(Command(5), {}, {});
  Poll();
  side.carrier->StopCarrier(11);
  Poll();
  // Four rounds of 2 seconds make 8, well past the 3 seconds without progress, but writes complete
  // in every round, so no single pause reaches the limit.
  for (int second = 0; second < 4; ++second) {
    Advance(pt::seconds(2));
    // A copy, because completing a write can add the next one to the connection's list during the
    // loop.
    const auto writes = side.connection->Writes();
    for (std::size_t i = 0; i < writes.size(); ++i) side.connection->Complete(i, {});
    Poll();
  }
  EXPECT_FALSE(side.connection->IsClosing());
  EXPECT_FALSE(log_.Contains(L"CheckStopProgress()"));
}

// Unacknowledged or unwritten commands are bounded for every session: past
// 24 MiB in the queue (a peer that reads nothing) or in the send cache (a
// peer that never acknowledges) the carrier ends.
TEST_F(TcpCarrierTest, PastTheQueueOrCacheLimitEveryCarrierEnds) {
  const struct {
    int sessionType;
    bool peerReads;
  } cases[] = {{IRemoteSession::SessionType_MainKeepAliveConnection, false},
               {IRemoteSession::SessionType_MainKeepAliveConnection, true},
               {IRemoteSession::SessionType_MasterConnect, false},
               {IRemoteSession::SessionType_RoutingSession, true}};
  // 24 MiB hold 768 such bodies, which is why the loop must have ended by 770 commands.
  const std::vector<std::uint8_t> body(32768, 7);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.sessionType) + (c.peerReads ? " reads" : " reads nothing"));
    log_.Clear();
    Side& side = Make({});
    side.session->SetSessionType(c.sessionType);
    // Held writes make the queue grow; completed writes without an acknowledgement make the cache
    // grow. The same limit is reached by two different ways.
    side.connection->holdWrites = !c.peerReads;
    HandlerLog acked;
    int sent = 0;
    for (; sent < 1000 && !side.carrier->IsEnding(); ++sent) {
      side.carrier->SendCmd(Command(5, body), {}, acked.Handler());
      Poll();
      // Keeps the test itself from storing what was written; the carrier's cache is not touched by
      // this.
      if (c.peerReads) side.connection->ClearWrites();  // the peer took the bytes
    }
    EXPECT_TRUE(side.carrier->IsEnding());
    EXPECT_LE(sent, 770) << "ended at the limit";
    EXPECT_TRUE(log_.Contains(c.peerReads ? L"SendCache reached size limit" : L"SendQueue reached size limit", 300));
    ASSERT_EQ(side.session->EndedCarriers().size(), 1u);
    const CarrierQueueStatistics statistics = side.Statistics();
    // Queue, cache and the batch in flight together: nothing may stay behind in any of the three
    // after the end.
    EXPECT_EQ(statistics.sendQueueBytes + statistics.sendCacheBytes + statistics.currentSendQueueBytes, 0u)
        << "what was held is released";
    EXPECT_FALSE(acked.calls().empty());
    // No command was ever acknowledged, so a handler that reported success would be wrong.
    for (const auto& error : acked.calls()) EXPECT_TRUE(error);
  }
}

TEST_F(TcpCarrierTest, StopCarrierOnAnAcceptedCarrierWithoutConnectionLeavesTheEndToTheWait) {
  Side& side = Make({.direction = kIncoming});
  // Closing takes the connection away from the carrier, which then waits for its client to come
  // back; the stop arrives during that wait.
  side.connection->Close(false);
  Poll();
  ASSERT_EQ(side.carrier->GetConnectionCount(), 0u);
  side.carrier->StopCarrier(3);
  Poll();
  EXPECT_EQ(side.Statistics().sendQueueCount, 0u) << "no final command for a connection that is gone";
  EXPECT_FALSE(side.carrier->IsEnding());
  // This session has no reconnect feature, and 12 seconds is the wait such a peer is given.
  Advance(pt::seconds(12));
  EXPECT_TRUE(side.carrier->IsEnding());
}

TEST_F(TcpCarrierTest, BothGracefulOrdersEndBothCarriers) {
  const struct {
    bool v2;
    bool clientFirst;
  } cases[] = {{true, true}, {true, false}, {false, true}, {false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "v2 " << c.v2 << " client first " << c.clientFirst);
    Side& client = Make({.direction = kOutgoing, .v2 = c.v2});
    Side& server = Make({.direction = kIncoming, .v2 = c.v2});
    // What one connection writes is delivered to the other from here on, so one poll runs the
    // whole exchange of both carriers.
    CapturingConnection::Link(client.connection, server.connection);
    (c.clientFirst ? client : server).carrier->StopCarrier(3);
    Poll();
    EXPECT_TRUE(client.carrier->IsEnding());
    EXPECT_TRUE(server.carrier->IsEnding());
    // With numbering both sides know that the exchange completed; without, the
    // side that answered does (the other may end as soon as its command is written).
    const auto& answering = c.clientFirst ? server : client;
    EXPECT_TRUE(answering.carrier->IsShutdownGraceful());
    if (c.v2) EXPECT_TRUE((c.clientFirst ? client : server).carrier->IsShutdownGraceful());
    const auto& second = c.clientFirst ? server : client;
    // The side that did not start hears of the end exactly once, with the reason 3 the other side
    // gave.
    ASSERT_EQ(second.handler->EndSessions().size(), 1u);
    EXPECT_EQ(second.handler->EndSessions()[0].second, 3);
    EXPECT_EQ(clock_->PendingWaits(), 0u) << "no shutdown timer left running";
  }
}

// ---- deactivation states ----

TEST_F(TcpCarrierTest, QueuedCommandsReachTheSuccessorOnceWithTheirHandlers) {
  Side& old = Make({});
  old.connection->holdWrites = true;
  old.carrier->SendCmd(Command(5), {}, {});  // number 1, in flight
  Poll();
  HandlerLog sent1, sent2, acked1;
  old.carrier->SendCmd(Command(5, {0x01, 0x80}), sent1.Handler(), acked1.Handler());
  old.carrier->SendCmd(Command(46, {0x01, 0x80}), sent2.Handler(), {});  // a type whose body is not rotated
  old.carrier->SendCmd(Command(9, {0x33}), {}, {});
  Poll();
  std::shared_ptr<oxasiolib::CarrierDeactivationState> state;
  // The state is handed to the callback on a later poll, not returned by the call.
  old.carrier->Deactivate([&state](const auto& filled) { state = filled; }, nullptr);
  Poll();
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(old.carrier->GetLastCmdSent(), 1u) << "the numbers of the handed-over commands are given back";

  // The old carrier goes on (a switch does not end it): its next command is
  // written alone, with the next number, and nothing is written twice.
  old.carrier->SendCmd(Command(58), {}, {});
  old.connection->Complete(0, {});
  Poll();
  ASSERT_EQ(old.connection->Writes().size(), 2u);
  const auto oldFrames = ParseFrames(old.connection->Writes()[1].bytes);
  ASSERT_EQ(oldFrames.size(), 1u);
  EXPECT_EQ(oldFrames[0].header.commandType, 58);
  // Number 2 again, the first of those given back.
  EXPECT_EQ(oldFrames[0].header.commandNumber, 2u);

  Side& successor = Make({});
  // The successor queues the commands with their handlers and writes them itself; type 46 keeps
  // its body 01 80 as it is while type 5 rotates it.
  state->DiscloseStateToCarrier(successor.carrier);
  Poll();
  ASSERT_EQ(successor.connection->Writes().size(), 1u) << "one batch";
  std::vector<std::uint8_t> expected = WireFrameV2(5, {0x01, 0x80}, 1, 0, kNumberedFlags);
  for (const auto& frame : {WireFrameV2(46, {0x01, 0x80}, 2, 0, kNumberedFlags),
                            WireFrameV2(9, {0x33}, 3, 0, kNumberedFlags)}) {
    expected.insert(expected.end(), frame.begin(), frame.end());
  }
  EXPECT_EQ(WireHex(successor.connection->Writes()[0].bytes), WireHex(expected)) << "each body rotated once";
  EXPECT_EQ(sent1.calls().size(), 1u);
  EXPECT_EQ(sent2.calls().size(), 1u);
  EXPECT_TRUE(acked1.calls().empty());
  // Acknowledges all three by the successor's numbers, so the handler given to the old carrier
  // runs for the new number 1.
  successor.connection->Deliver(WireFrameV2(63, {}, 0, 3, 2));
  Poll();
  ASSERT_EQ(acked1.calls().size(), 1u);
  EXPECT_FALSE(acked1.calls()[0]);

  // Disclosed once: a second disclosure hands nothing on.
  state->DiscloseStateToCarrier(successor.carrier);
  Poll();
  EXPECT_EQ(successor.connection->Writes().size(), 1u);
  EXPECT_EQ(sent1.calls().size(), 1u);
}

// Large bodies are rotated where they are queued and written from there; one
// that is handed on before it was written reaches the successor as it was
// before the rotation, and the successor's frame has it rotated once: a
// body kept by the caller and one handed over, of a rotated type and not.
TEST_F(TcpCarrierTest, LargeQueuedBodiesReachTheSuccessorRotatedOnce) {
  Side& old = Make({});
  // Needed so that the large commands stay queued; a written command would be left in the old
  // carrier's cache and not handed on.
  old.connection->holdWrites = true;
  old.carrier->SendCmd(Command(5), {}, {});  // number 1, in flight
  Poll();
  std::vector<std::uint8_t> large(32768);
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<std::uint8_t>(i * 13 + 1);
  std::vector<std::uint8_t> other(5000);
  for (std::size_t i = 0; i < other.size(); ++i) other[i] = static_cast<std::uint8_t>(i * 5 + 3);
  // The caller's own command, passed as a constant. Rotating its bytes in place would show in the
  // comparison below.
  const oxhelper::CCommand kept = Command(5, large);
  old.carrier->SendCmd(kept, {}, {});
  old.carrier->SendCmd(Command(5, other), {}, {});
  old.carrier->SendCmd(Command(46, large), {}, {});
  Poll();
  ASSERT_EQ(0, std::memcmp(kept.GetData(), large.data(), large.size())) << "the caller's command was changed";
  std::shared_ptr<oxasiolib::CarrierDeactivationState> state;
  old.carrier->Deactivate([&state](const auto& filled) { state = filled; }, nullptr);
  Poll();
  ASSERT_NE(state, nullptr);

  Side& successor = Make({});
  state->DiscloseStateToCarrier(successor.carrier);
  Poll();
  std::vector<std::uint8_t> written;
  // Joined over all writes, because bodies of this size need not fit into one batch and only the
  // stream matters.
  for (const auto& write : successor.connection->Writes()) {
    written.insert(written.end(), write.bytes.begin(), write.bytes.end());
  }
  std::vector<std::uint8_t> expected = WireFrameV2(5, large, 1, 0, kNumberedFlags);
  for (const auto& frame : {WireFrameV2(5, other, 2, 0, kNumberedFlags), WireFrameV2(46, large, 3, 0, kNumberedFlags)}) {
    expected.insert(expected.end(), frame.begin(), frame.end());
  }
  // Compared as a condition so that a failure does not print some 70 KB of bytes.
  EXPECT_TRUE(written == expected) << "each body rotated once";
}

// Bulk bodies the caller keeps (copied into pooled buffers) and bodies
// handed over, small and large, of a rotated type and not, in one stream:
// the bytes on the wire are the frames one after another, each body rotated
// once (where its type is), in the first write and again when the
// unacknowledged commands are resent after a break.
TEST_F(TcpCarrierTest, KeptBulkBodiesGoOutAsTheirFramesAlsoWhenResent) {
  Side& side = Make({});
  // The seed gives every command a body of its own, so an exchanged or reused buffer shows in the
  // stream.
  const auto body = [](std::size_t size, int seed) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251 + seed);
    return bytes;
  };
  const struct {
    std::uint16_t type;
    std::vector<std::uint8_t> body;
    // Sizes lie on both sides of 4096 on purpose, for kept bodies as well as for those handed
    // over.
    bool kept;  // the caller keeps it (a pooled copy from 4096 bytes on), else handed over
  } commands[] = {
      {5, body(32768, 1), true},  {46, body(4096, 2), true}, {5, body(5000, 3), false},
      {5, body(4096, 4), true},   {5, body(100, 5), true},   {46, body(32767, 6), true},
      {5, body(32768, 7), false}, {5, body(8191, 8), true},
  };
  std::vector<std::uint8_t> expected;
  std::uint32_t number = 0;
  for (const auto& c : commands) {
    const oxhelper::CCommand command = Command(c.type, c.body);
    if (c.kept) {
      side.carrier->SendCmd(command, {}, {});
      // Checked right after sending, before a poll, so a change made while queueing is caught.
      ASSERT_EQ(0, std::memcmp(command.GetData(), c.body.data(), c.body.size())) << "the caller's command was changed";
    } else {
      side.carrier->SendCmd(oxhelper::CCommand(command), {}, {});
    }
    const auto frame = WireFrameV2(c.type, c.body, ++number, 0, kNumberedFlags);
    expected.insert(expected.end(), frame.begin(), frame.end());
  }
  Poll();
  // Collects what was written from a given write on; the resent stream can thus be compared alone.
  const auto written = [&side](std::size_t from) {
    std::vector<std::uint8_t> bytes;
    const auto writes = side.connection->Writes();
    for (std::size_t i = from; i < writes.size(); ++i) {
      bytes.insert(bytes.end(), writes[i].bytes.begin(), writes[i].bytes.end());
    }
    return bytes;
  };
  // None of the eight commands was acknowledged, so all of them take part in the resend.
  ASSERT_EQ(side.Statistics().sendCacheCount, std::size(commands));
  EXPECT_TRUE(written(0) == expected) << "first write";

  const std::size_t before = side.connection->Writes().size();
  // Resent frames keep their numbers and must match the first stream byte for byte. A body rotated
  // again from its already rotated copy would differ.
  boost::asio::post(side.session->GetStrand(), [carrier = side.carrier] { carrier->ResendSendCache(); });
  side.carrier->SendCmd(Command(6), {}, {});
  Poll();
  const auto next = WireFrameV2(6, {}, ++number, 0, kNumberedFlags);
  expected.insert(expected.end(), next.begin(), next.end());
  EXPECT_TRUE(written(before) == expected) << "resent, then the next command";
}

// Whoever holds the state owes its handlers an answer. Discarding answers them at once, destroying
// the state does it otherwise, and each handler may run only once although the first round does
// both.
TEST_F(TcpCarrierTest, ADiscardedOrDroppedStateFailsItsHandlers) {
  for (const bool discard : {true, false}) {
    SCOPED_TRACE(discard ? "discarded" : "destroyed");
    // Without a connection the command cannot be written and stays in the queue, from which the
    // state takes it.
    Side& old = Make({.connection = false});
    HandlerLog sent, acked;
    old.carrier->SendCmd(Command(5), sent.Handler(), acked.Handler());
    Poll();
    std::shared_ptr<oxasiolib::CarrierDeactivationState> state;
    old.carrier->Deactivate([&state](const auto& filled) { state = filled; }, nullptr);
    Poll();
    ASSERT_NE(state, nullptr);
    if (discard) {
      state->Discard();
      Side& successor = Make({});
      // A discarded state has nothing left to give, so the successor must not write anything.
      state->DiscloseStateToCarrier(successor.carrier);
      Poll();
      EXPECT_TRUE(successor.connection->Writes().empty());
    }
    state.reset();
    Poll();
    const auto ending = oxasiolib::MakeAsioLibError(oxasiolib::AsioLib_RemoteSessionEnding);
    ASSERT_EQ(sent.calls().size(), 1u);
    EXPECT_EQ(sent.calls()[0], ending);
    ASSERT_EQ(acked.calls().size(), 1u);
    EXPECT_EQ(acked.calls()[0], ending);
  }
}

// Only unwritten commands are handed over. The one here was written and waits in the cache for its
// acknowledgement, where it must stay.
TEST_F(TcpCarrierTest, AnEmptySendQueueHandsNothingOn) {
  Side& old = Make({});
  old.carrier->SendCmd(Command(5), {}, {});
  Poll();
  std::shared_ptr<oxasiolib::CarrierDeactivationState> state;
  old.carrier->Deactivate([&state](const auto& filled) { state = filled; }, nullptr);
  Poll();
  Side& successor = Make({});
  state->DiscloseStateToCarrier(successor.carrier);
  Poll();
  EXPECT_TRUE(successor.connection->Writes().empty());
  EXPECT_FALSE(log_.Contains(L"flush send buffer"));
  EXPECT_EQ(old.Statistics().sendCacheCount, 1u) << "the cache is not handed over";
}

// ---- reconnect, server side ----

// The request of the examples: session 12345678, key 0x1234.
const char* const kReconnectBody = "08 00 34 12 4E 61 BC 00";
// In the body above, 08 00 comes first, then the key 34 12 and the id 4E 61 BC 00, both with the
// low byte first: 0x00BC614E is 12345678.
constexpr std::uint32_t kReconnectSessionId = 12345678;
constexpr std::int32_t kReconnectKey = 0x1234;

// A client comes back on a new connection with a fresh session and carrier. The request moves the
// connection to the old carrier, which answers, resends what the client lacks and goes on; the
// fresh carrier ends.
TEST_F(TcpCarrierTest, AReconnectResumesTheOldCarrierBehindItsAnswer) {
  InstallSessionTable();
  Side& old = Make({.direction = kIncoming, .features = IRemoteSession::Feature_Reconnect});
  old.session->SetSessionID(kReconnectSessionId, kReconnectKey);
  // The request is looked up by id in this table, so the old session has to be in it before the
  // request arrives.
  table_[kReconnectSessionId] = old.session;
  for (std::uint8_t i = 1; i <= 5; ++i) old.carrier->SendCmd(Command(5, {i}), {}, {});
  Poll();
  // The feature set above makes this a wait for the client instead of an end. Commands 1 to 5 stay
  // in the cache and the one sent next, number 6, stays in the queue.
  old.connection->Close(false);
  Poll();
  ASSERT_TRUE(old.carrier->IsReconnecting());
  old.carrier->SendCmd(Command(9, {0x42}), {}, {});
  Poll();
  EXPECT_EQ(old.Statistics().sendQueueCount, 1u) << "held while the client is away";

  Side& fresh = Make({.direction = kIncoming});
  // The client has seen nothing of ours yet and acknowledges our first two commands.
  fresh.connection->Deliver(WireFrameV2(55, WireBytes(kReconnectBody), 0, 2, 2));
  Poll();
  EXPECT_EQ(fresh.session->EndLiveCarriersCalls(), 1);
  EXPECT_TRUE(fresh.carrier->IsEnding());
  ASSERT_EQ(old.carrier->GetConnectionCount(), 1u);
  EXPECT_EQ(old.carrier->GetFirstConnection(), fresh.connection);
  EXPECT_FALSE(old.carrier->IsReconnecting());
  EXPECT_EQ(old.carrier->GetReconnectCount(), 1u);
  EXPECT_EQ(old.handler->ReconnectedAsServer(), 1);

  const auto frames = ParseFrames(fresh.connection->AllBytes());
  // The answer, the commands 3 to 5 from the cache, number 6 from the queue and the beep.
  ASSERT_EQ(frames.size(), 6u);
  EXPECT_EQ(frames[0].header.commandType, 56) << "the answer goes first";
  // Both sides are cut to the first frame: 24 bytes of header and 4 of body are 28 bytes, each two
  // digits and a space, less the last space.
  EXPECT_EQ(WireHex(WireFrameV2(56, WireBytes("04 00 01 00"), 0, 0, 0x1A)),
            WireHex(fresh.connection->Writes()[0].bytes).substr(0, 3 * 28 - 1));
  std::vector<std::uint32_t> numbers;
  std::vector<std::uint16_t> types;
  // Starts at 1 because the answer has no number.
  for (std::size_t i = 1; i < frames.size(); ++i) {
    numbers.push_back(frames[i].header.commandNumber);
    types.push_back(frames[i].header.commandType);
  }
  EXPECT_EQ(numbers, (std::vector<std::uint32_t>{3, 4, 5, 6, 7})) << "only what the client has not acknowledged";
  EXPECT_EQ(types, (std::vector<std::uint16_t>{5, 5, 5, 9, 27})) << "then what waited, then a beep";
}

// Each case breaks one condition of an otherwise valid request. The refusal must be the same
// answer in all of them, and neither side may change: the fresh carrier keeps its connection and
// the old one gets none.
TEST_F(TcpCarrierTest, ReconnectRequestsThatMayNotResumeASessionAreRefused) {
  const struct {
    const char* name;
    const char* body;
    int freshDirection;
    int oldDirection;
    bool nameOwnSession;
    bool oldEnded;
    bool httpRouter;
  } cases[] = {
      {"wrong key", "08 00 35 12 4E 61 BC 00", kIncoming, kIncoming, false, false, false},
      {"unknown id", "08 00 34 12 4F 61 BC 00", kIncoming, kIncoming, false, false, false},
      {"body too short", "08 00 34 12 4E 61 BC", kIncoming, kIncoming, false, false, false},
      {"arrives on an outgoing session", kReconnectBody, kOutgoing, kIncoming, false, false, false},
      {"names an outgoing session", kReconnectBody, kIncoming, kOutgoing, false, false, false},
      {"names the receiving session", kReconnectBody, kIncoming, kIncoming, true, false, false},
      {"the session's carrier has ended", kReconnectBody, kIncoming, kIncoming, false, true, false},
      {"the session's carrier is an HTTP carrier", kReconnectBody, kIncoming, kIncoming, false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases use the same session id, so the session of the case before must not be found.
    table_.clear();
    InstallSessionTable();
    Side& old = Make({.direction = c.oldDirection, .connection = false});
    old.session->SetSessionID(kReconnectSessionId, kReconnectKey);
    Side& fresh = Make({.direction = c.freshDirection});
    table_[kReconnectSessionId] = c.nameOwnSession ? fresh.session : old.session;
    if (c.nameOwnSession) fresh.session->SetSessionID(kReconnectSessionId, kReconnectKey);
    if (c.oldEnded) {
      old.carrier->EndCarrier(true, nullptr);
      Poll();
    }
    std::shared_ptr<oxtest::transporttest::TestCarrier> http;
    if (c.httpRouter) {
      // Replaces the TCP carrier as the session's router carrier with one that says it is HTTP;
      // the TCP carrier itself still exists.
      http = oxtest::transporttest::TestCarrier::Create(old.session, clock_->Factory());
      http->type = oxasiolib::ICarrier::Type_Http;
      old.session->SetRouterCarrier(http);
    }
    fresh.connection->Deliver(WireFrameV2(55, WireBytes(c.body), 0, 0, 2));
    Poll();
    const auto frames = ParseFrames(fresh.connection->AllBytes());
    ASSERT_EQ(frames.size(), 1u);
    // The value 2 in the answer refuses, where 1 accepts.
    EXPECT_EQ(WireHex(fresh.connection->AllBytes()), WireHex(WireFrameV2(56, WireBytes("04 00 02 00"), 0, 0, 0x1A)));
    EXPECT_EQ(fresh.carrier->GetConnectionCount(), 1u);
    EXPECT_FALSE(fresh.carrier->IsEnding());
    EXPECT_EQ(old.carrier->GetConnectionCount(), 0u);
    if (http) {
      // Not among the fixture's sides, so it is ended here.
      http->EndCarrier(false, nullptr);
      Poll();
    }
  }
}

// Wrong keys are counted by session. The keys 0, 1 and 2 use up the three tries, and the fourth
// request is refused although its key is right, which keeps a key from being found by trying.
TEST_F(TcpCarrierTest, ASessionRefusesEveryReconnectAfterThreeWrongKeys) {
  InstallSessionTable();
  Side& old = Make({.direction = kIncoming, .connection = false});
  old.session->SetSessionID(kReconnectSessionId, kReconnectKey);
  table_[kReconnectSessionId] = old.session;
  Side& fresh = Make({.direction = kIncoming});
  for (const char* body : {"08 00 00 00 4E 61 BC 00", "08 00 01 00 4E 61 BC 00", "08 00 02 00 4E 61 BC 00",
                           kReconnectBody}) {
    fresh.connection->Deliver(WireFrameV2(55, WireBytes(body), 0, 0, 2));
    Poll();
  }
  const auto frames = ParseFrames(fresh.connection->AllBytes());
  // Every request gets its answer, also the one after the limit.
  ASSERT_EQ(frames.size(), 4u);
  for (const Frame& frame : frames) EXPECT_EQ(frame.header.commandType, 56);
  EXPECT_EQ(WireHex(fresh.connection->Writes().back().bytes),
            WireHex(WireFrameV2(56, WireBytes("04 00 02 00"), 0, 0, 0x1A)))
      << "even the right key is refused now";
  EXPECT_EQ(old.carrier->GetConnectionCount(), 0u);
  EXPECT_TRUE(log_.Contains(L"ProcessReconnectToSession(): too many wrong keys for session 12345678, refused", 300));
}

// ---- reconnect, client side and both device ends ----

// A client whose peer never gave it a reconnect identity (CMD_SESSIONID) has
// nothing to resume: when its connection breaks the carrier ends at once,
// and no reconnect with an empty identity goes out.
TEST_F(TcpCarrierTest, AClientWithoutAReconnectIdentityEndsWhenItsConnectionBreaks) {
  using oxtest::peers::FrameDirection;
  const struct {
    const char* name;
    std::uint32_t sessionId;
    bool enabled;
  } cases[] = {{"no identity", 0, false}, {"an id the peer never confirmed", kReconnectSessionId, false},
               {"enabled without an id", 0, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    oxtest::peers::PeerServer server(block_);
    ASSERT_TRUE(server.Listening());
    Side& client = Make({.direction = kOutgoing, .connection = false});
    client.session->SetSessionID(c.sessionId, c.sessionId != 0 ? kReconnectKey : 0);
    client.session->SetReconnectEnabled(c.enabled);
    ConnectClient(client, server.Endpoint());
    // Makes sure that the connection was really established, so that the break below is a break
    // and not a failed connect.
    auto first = server.WaitForConnection(0);
    ASSERT_NE(first, nullptr);
    first->Close();
    ASSERT_TRUE(RunUntil([&] { return client.carrier->IsEnding(); }));
    Poll();
    ASSERT_EQ(client.session->EndedCarriers().size(), 1u);
    EXPECT_TRUE(client.session->EndedCarriers()[0].endSession) << "the session hears of it";
    EXPECT_EQ(client.handler->ReconnectsStarted(), 0);
    // A reconnect attempt would show here as a second connection at the peer.
    EXPECT_EQ(server.Connections().size(), 1u) << "no second connection";
    EXPECT_TRUE(log_.Contains(L"StartReconnectOutgoing: no reconnect identity", 100));
  }
}

// The peer closes the first connection after it has received one command and then answers the
// reconnect with 1, accepted, or 2, refused. On acceptance the same carrier goes on; on refusal it
// ends.
TEST_F(TcpCarrierTest, AClientReconnectsWithItsSessionIdAndKeyAndEndsWhenRefused) {
  using oxtest::peers::FrameDirection;
  for (const std::uint8_t result : {1, 2}) {
    SCOPED_TRACE(static_cast<int>(result));
    oxtest::peers::PeerServer server(block_);
    ASSERT_TRUE(server.Listening());
    Side& client = Make({.direction = kOutgoing, .connection = false});
    client.session->SetSessionID(kReconnectSessionId, kReconnectKey);
    client.session->SetReconnectEnabled(true);
    ConnectClient(client, server.Endpoint());
    auto first = server.WaitForConnection(0);
    ASSERT_NE(first, nullptr);
    first->SetNumbering(true);
    client.carrier->SendCmd(Command(5, {1}), {}, {});
    // The command must have reached the peer before the close, because the peer later acknowledges
    // it.
    ASSERT_TRUE(RunUntil([&] { return !server.Log()->Frames(FrameDirection::In, first->Id()).empty(); }));

    first->Close();
    std::shared_ptr<oxtest::peers::PeerConnection> second;
    ASSERT_TRUE(RunUntil([&] {
      const auto connections = server.Connections();
      // The new connection is looked at only once a frame has arrived on it, since the connect
      // alone does not show what the client sends first.
      if (connections.size() < 2) return false;
      second = connections[1];
      return !server.Log()->Frames(FrameDirection::In, second->Id()).empty();
    }));
    const auto frames = server.Log()->Frames(FrameDirection::In, second->Id());
    ASSERT_EQ(frames.size(), 1u) << "only the reconnect command until the answer";
    EXPECT_EQ(frames[0].Type(), 55);
    EXPECT_EQ(WireHex(frames[0].body), kReconnectBody);
    // The request is unnumbered, so it leaves the sequence of the session's commands untouched.
    EXPECT_EQ(frames[0].header.flags & oxtest::peers::kWireFlagNumbered, 0u);

    // Carries the peer's count over to the new connection. Its answer thereby acknowledges command
    // 1, which empties the client's cache without a resend.
    second->ContinueNumberingFrom(*first);
    ASSERT_EQ(second->LastNumberReceived(), 1u);
    second->SendReconnectAnswer(result);
    if (result == 1) {
      ASSERT_TRUE(RunUntil([&] { return client.handler->ReconnectedAsClient() == 1; }));
      EXPECT_FALSE(client.carrier->IsReconnecting());
      EXPECT_EQ(client.carrier->GetReconnectCount(), 1u);
      EXPECT_EQ(client.Statistics().sendCacheCount, 0u) << "the answer acknowledged the command";
      EXPECT_EQ(client.handler->ReconnectsStarted(), 1);
    } else {
      ASSERT_TRUE(RunUntil([&] { return client.carrier->IsEnding(); }));
      EXPECT_TRUE(log_.Contains(L"ProcessReconnectToSessionAnswer(): Reconnect failed", 200));
    }
  }
}

// While a client reconnects (its next attempt waiting, or its new connection
// not yet resumed) or its first connection still connects, nothing can carry
// the final command: a stop ends the carrier at once, without the clock
// moving, gives up the pending attempt or connect, and no attempt follows.
TEST_F(TcpCarrierTest, AStopEndsAReconnectOrAPendingConnectAtOnce) {
  using oxtest::peers::FrameDirection;
  enum class Phase { NextAttemptWaits, AnswerAwaited, FirstConnect };
  for (const Phase phase : {Phase::NextAttemptWaits, Phase::AnswerAwaited, Phase::FirstConnect}) {
    SCOPED_TRACE(static_cast<int>(phase));
    log_.Clear();
    // Held by pointer so that one phase can take the listener away in the middle of the test.
    auto server = std::make_unique<oxtest::peers::PeerServer>(block_);
    ASSERT_TRUE(server->Listening());
    Side& client = Make({.direction = kOutgoing, .connection = false});
    client.session->SetSessionID(kReconnectSessionId, kReconnectKey);
    client.session->SetReconnectEnabled(true);
    std::shared_ptr<HangingResolverConnection> hanging;
    std::vector<oxasiolib::ConnectResult> results;
    std::shared_ptr<oxtest::peers::PeerConnection> second;
    if (phase == Phase::FirstConnect) {
      hanging = std::make_shared<HangingResolverConnection>(io_, clock_->Factory());
      client.tcp = hanging;
      hanging->setRemoteSession(client.carrier);
      client.carrier->AddConnection(hanging, 65536);
      hanging->Connect("ka.example", 5938, std::nullopt,
                       [&results](oxasiolib::ConnectResult result) { results.push_back(result); }, 5);
      Poll();
      ASSERT_TRUE(hanging->IsConnecting());
    } else {
      ConnectClient(client, server->Endpoint());
      auto first = server->WaitForConnection(0);
      ASSERT_NE(first, nullptr);
      if (phase == Phase::NextAttemptWaits) {
        // The server's own references are all that keep the first connection:
        // its stop closes it at the latest when its service goes.
        first.reset();
        server.reset();  // nothing listens any more: the first attempt is refused, the next one waits
        ASSERT_TRUE(RunUntil([&] {
          // One attempt made and no connection left: the failed attempt is cleaned up and the
          // carrier waits for its timer.
          return client.carrier->GetReconnectLogic().GetAttempts() == 1 && client.carrier->GetConnectionCount() == 0;
        }));
      } else {
        first->Close();
        ASSERT_TRUE(RunUntil([&] {
          const auto connections = server->Connections();
          if (connections.size() < 2) return false;
          second = connections[1];
          // The request has arrived and the peer keeps silent, so the new connection is open but
          // not resumed.
          return !server->Log()->Frames(FrameDirection::In, second->Id()).empty();
        }));
      }
      ASSERT_TRUE(client.carrier->IsReconnecting());
    }

    client.carrier->StopCarrier(11);
    Poll();
    EXPECT_TRUE(client.carrier->IsEnding());
    ASSERT_EQ(client.session->EndedCarriers().size(), 1u);
    EXPECT_TRUE(client.session->EndedCarriers()[0].endSession);
    EXPECT_TRUE(log_.Contains(L"ending at once, reason=11", 100));
    // The clock moves far enough for a forgotten reconnect or shutdown timer to fire, which the
    // checks below would then notice.
    Advance(pt::seconds(30));
    switch (phase) {
      case Phase::NextAttemptWaits:
        EXPECT_EQ(client.carrier->GetReconnectLogic().GetAttempts(), 1) << "no attempt after the stop";
        EXPECT_EQ(client.carrier->GetConnectionCount(), 0u);
        break;
      case Phase::AnswerAwaited: {
        ASSERT_TRUE(RunUntil([&] { return second->DeviceClosed(); }));
        EXPECT_EQ(server->Connections().size(), 2u);
        for (const auto& frame : server->Log()->Frames(FrameDirection::In, second->Id())) {
          EXPECT_NE(frame.Type(), 53) << "no final command on a connection not resumed";
        }
        break;
      }
      case Phase::FirstConnect:
        // The waiting connect is answered exactly once, with a failure.
        EXPECT_EQ(results, std::vector<oxasiolib::ConnectResult>{oxasiolib::ConnectResult::Failed});
        EXPECT_TRUE(hanging->IsClosing());
        hanging->held.clear();  // the held resolution holds the connection
        break;
    }
  }
}

// The server sends a thousand numbered commands, the client closes its connection after at least a
// hundred, and both ends resume by themselves. The client must end up with the whole sequence,
// without a gap, a repeat or a change in order.
TEST_F(TcpCarrierTest, AClientResumesItsSessionAfterItsConnectionBroke) {
  oxtest::transporttest::TcpCarrierLoopback loopback(io_, clock_->Factory());
  ASSERT_TRUE(loopback.Listen(block_.Address(1)));
  // Small reads, so that the connection breaks while most commands are still on their way.
  auto* client = loopback.Connect(64);
  ASSERT_NE(client, nullptr);
  auto& server = loopback.Accepted().front();

  constexpr int kCommands = 1000;
  for (int i = 0; i < kCommands; ++i) {
    // The body is i with the low byte first: 999 goes as E7 03 and is put together again as E7 + 3
    // * 256.
    server.carrier->SendCmd(Command(5, {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8)}), {}, {});
  }
  const auto deliveredOfType = [client](std::uint16_t type) {
    std::size_t n = 0;
    for (const auto& delivered : client->session->DeliveredCommands()) n += delivered.command.GetCommandType() == type;
    return n;
  };
  ASSERT_TRUE(RunUntil([&] { return deliveredOfType(5) >= 100; }));
  client->tcp->Close(false);
  // The beep is sent behind the resent and waiting commands, so its arrival shows that the resumed
  // stream is complete.
  ASSERT_TRUE(RunUntil([&] { return deliveredOfType(27) == 1; }));

  std::vector<int> sequence;
  std::size_t answerAt = 0;
  const auto delivered = client->session->DeliveredCommands();
  for (std::size_t i = 0; i < delivered.size(); ++i) {
    const oxhelper::CCommand& command = delivered[i].command;
    if (command.GetCommandType() == 56) {
      answerAt = i;
    } else if (command.GetCommandType() == 5) {
      ASSERT_EQ(command.GetLength(), 2u);
      sequence.push_back(command.GetData()[0] | command.GetData()[1] << 8);
    }
  }
  std::vector<int> expected(kCommands);
  for (int i = 0; i < kCommands; ++i) expected[i] = i;
  EXPECT_EQ(sequence, expected) << "each command once, in order";
  // The position doubles as a flag: 0 means that no answer was found, because data commands were
  // delivered before it.
  ASSERT_NE(answerAt, 0u);
  EXPECT_LT(answerAt, static_cast<std::size_t>(kCommands)) << "commands were still to come after the break";
  EXPECT_EQ(delivered.back().command.GetCommandType(), 27) << "the beep comes last";
  // Everything between the answer and the closing beep has to be data.
  for (std::size_t i = answerAt + 1; i + 1 < delivered.size(); ++i) {
    EXPECT_EQ(delivered[i].command.GetCommandType(), 5) << "after the answer only what was not acknowledged";
  }
  EXPECT_FALSE(log_.Contains(L"duplicate command")) << "nothing the client had was resent";
  // The reconnect came in on a second accepted session; the reference to the first stays valid
  // because the accepted ends are kept in a deque.
  ASSERT_EQ(loopback.Accepted().size(), 2u);
  EXPECT_EQ(server.handler->ReconnectedAsServer(), 1);
  EXPECT_TRUE(loopback.Accepted()[1].carrier->IsEnding()) << "the session of the new connection went";
  EXPECT_EQ(client->handler->ReconnectedAsClient(), 1);
}

// Bodies of every size cross a real socket unchanged, also when their batch
// is written again after a break: each rotated exactly once, whichever way it
// was queued; and the sender's own commands stay as they were.
TEST_F(TcpCarrierTest, BodiesOfEverySizeArriveUnchangedAlsoWhenWrittenAgainAfterABreak) {
  oxtest::transporttest::TcpCarrierLoopback loopback(io_, clock_->Factory());
  ASSERT_TRUE(loopback.Listen(block_.Address(1)));
  // Small reads, so that the connection breaks while most bodies are still on their way.
  auto* client = loopback.Connect(4096);
  ASSERT_NE(client, nullptr);
  auto& server = loopback.Accepted().front();

  // Sizes around the packing limit, types rotated (5) and not (46), each sent
  // as the caller's command and as a temporary handed over.
  const std::uint32_t sizes[] = {0, 1, 2047, 2048, 2049, 32768, 7, 32767};
  std::vector<oxhelper::CCommand> sent;
  // Six rounds over eight sizes give 48 commands. Rounds 2 and 5 use type 46, the others type 5.
  for (int round = 0; round < 6; ++round) {
    for (const std::uint32_t size : sizes) {
      std::vector<std::uint8_t> body(size);
      // The pattern depends on size and round, so two bodies of one size from different rounds are
      // not equal.
      for (std::uint32_t i = 0; i < size; ++i) body[i] = static_cast<std::uint8_t>(i * 7 + size + round);
      sent.emplace_back(round % 3 == 2 ? 46 : 5, body.data(), size);
    }
  }
  for (std::size_t i = 0; i < sent.size(); ++i) {
    if (i % 2 == 0) {
      const oxhelper::CCommand kept = sent[i];
      server.carrier->SendCmd(kept, {}, {});
      ASSERT_EQ(kept.GetLength(), sent[i].GetLength());
      // The comparison is skipped for an empty body, which has no bytes to look at.
      EXPECT_EQ(0, kept.GetLength() == 0 ? 0 : std::memcmp(kept.GetData(), sent[i].GetData(), kept.GetLength()))
          << "the caller's command was changed";
    } else {
      server.carrier->SendCmd(oxhelper::CCommand(sent[i]), {}, {});
    }
  }
  // Filters by type, because the session also receives the reconnect answer and the beep.
  const auto data = [client] {
    std::vector<oxhelper::CCommand> got;
    for (const auto& delivered : client->session->DeliveredCommands()) {
      const std::uint16_t type = delivered.command.GetCommandType();
      if (type == 5 || type == 46) got.push_back(delivered.command);
    }
    return got;
  };
  // A few bodies must be through before the break, and with the small reads the bulk is still to
  // come.
  ASSERT_TRUE(RunUntil([&] { return data().size() >= 4; }));
  client->tcp->Close(false);
  ASSERT_TRUE(RunUntil([&] { return data().size() == sent.size(); }));

  const std::vector<oxhelper::CCommand> got = data();
  ASSERT_EQ(got.size(), sent.size());
  // Compared by position, which checks the order together with type, length and content.
  for (std::size_t i = 0; i < sent.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].GetCommandType(), sent[i].GetCommandType());
    ASSERT_EQ(got[i].GetLength(), sent[i].GetLength());
    if (sent[i].GetLength() != 0) EXPECT_EQ(0, std::memcmp(got[i].GetData(), sent[i].GetData(), sent[i].GetLength()));
  }
  EXPECT_EQ(client->handler->ReconnectedAsClient(), 1) << "the break was resumed, not a new session";
}

// The peer here is the test kit's client with its own framing and numbering, so device code stands
// at one end only and a mistake made alike by both device ends would be noticed.
TEST_F(TcpCarrierTest, APeerClientResumesADeviceSessionWithTheKitsOwnFrames) {
  using oxtest::peers::FrameDirection;
  using oxtest::peers::FrameRecord;
  oxtest::transporttest::TcpCarrierLoopback loopback(io_, clock_->Factory());
  ASSERT_TRUE(loopback.Listen(block_.Address(1)));
  oxtest::peers::PeerClient peer;
  std::shared_ptr<oxtest::peers::PeerConnection> first = peer.Connect(loopback.Endpoint());
  ASSERT_NE(first, nullptr);
  first->SetNumbering(true);
  ASSERT_TRUE(RunUntil([&] { return loopback.Accepted().size() == 1; }));
  auto& server = loopback.Accepted().front();
  // Counts type 5 only; other commands the session receives do not matter for the waits.
  const auto deliveredData = [&server] {
    std::size_t n = 0;
    for (const auto& delivered : server.session->DeliveredCommands()) n += delivered.command.GetCommandType() == 5;
    return n;
  };
  first->SendNumbered(5, {1});
  first->SendNumbered(5, {2});
  ASSERT_TRUE(RunUntil([&] { return deliveredData() == 2; }));
  for (std::uint8_t i = 0; i < 5; ++i) server.carrier->SendCmd(Command(5, {i}), {}, {});
  const auto framesOn = [&peer](const std::shared_ptr<oxtest::peers::PeerConnection>& connection) {
    return peer.Log()->Frames(FrameDirection::In, connection->Id());
  };
  // The peer has to hold all five before it closes, as it acknowledges them with its reconnect
  // request.
  ASSERT_TRUE(RunUntil([&] { return framesOn(first).size() == 5; }));

  first->Close();
  ASSERT_TRUE(RunUntil([&] { return server.carrier->IsReconnecting(); }));
  // Number 6, sent while the peer is away, and held until the session resumes.
  server.carrier->SendCmd(Command(9, {0x42}), {}, {});
  std::shared_ptr<oxtest::peers::PeerConnection> second = peer.Connect(loopback.Endpoint());
  ASSERT_NE(second, nullptr);
  // The counts of the first connection go on: the request acknowledges the device's number 5, and
  // the peer's own next number is 3.
  second->ContinueNumberingFrom(*first);
  second->SendReconnectToSession(oxtest::transporttest::TcpCarrierLoopback::kSessionId,
                                 oxtest::transporttest::TcpCarrierLoopback::kSessionKey);
  // Waits for at least three frames and then demands exactly three, so a resent command would fail
  // the check.
  ASSERT_TRUE(RunUntil([&] { return framesOn(second).size() >= 3; }));
  const std::vector<FrameRecord> frames = framesOn(second);
  ASSERT_EQ(frames.size(), 3u) << peer.Log()->Dump();
  EXPECT_EQ(frames[0].Type(), 56);
  EXPECT_EQ(frames[0].body, oxtest::peers::WireReconnectAnswerBody(1));
  EXPECT_EQ(frames[1].Type(), 9) << "the five commands the peer acknowledged are not resent";
  EXPECT_EQ(frames[1].header.commandNumber, 6u);
  EXPECT_EQ(frames[2].Type(), 27);
  EXPECT_EQ(server.handler->ReconnectedAsServer(), 1);
  ASSERT_EQ(loopback.Accepted().size(), 2u);
  EXPECT_TRUE(loopback.Accepted()[1].carrier->IsEnding());

  // The peer's numbers continue on the new connection.
  second->SendNumbered(5, {3});
  ASSERT_TRUE(RunUntil([&] { return deliveredData() == 3; }));
  // Numbers that began again at 1 on the new connection would not fit the session's sequence.
  EXPECT_FALSE(log_.Contains(L"missing command"));
}

// ---- keep-alive, transport kind, waiting for a reconnect ----

TEST_F(TcpCarrierTest, KeepAliveBeepsAreAnsweredOnlyOnAcceptedSessions) {
  for (const int direction : {kIncoming, kOutgoing}) {
    SCOPED_TRACE(direction);
    Side& side = Make({.direction = direction, .v2 = false});
    side.connection->Deliver(WireFrameV1(27));
    Poll();
    EXPECT_EQ(WireHex(side.connection->AllBytes()), direction == kIncoming ? "17 24 1B 00 00" : "");
  }
}

TEST_F(TcpCarrierTest, TransportKindAndGaugeFollowTheConnection) {
  oxasiolib::SetAsioStatistics(std::make_shared<oxasiolib::CAsioStatistics>());
  const std::uint32_t gauge = oxasiolib::AsioGauge::RemoteSessionTypeUnknown + 1;
  {
    // The side lives in this inner block because the call of TearDown below destroys it and leaves
    // the reference invalid.
    Side& side = Make({.connection = false});
    EXPECT_EQ(oxasiolib::GetAsioStatistics()->GetGaugeValue(gauge), 1);
    EXPECT_EQ(side.carrier->GetTransportKind(), 0) << "no connection";
    auto port443 = std::make_shared<oxasiolib::Port443Connection>(io_, clock_->Factory());
    side.carrier->AddConnection(port443, 1024);
    EXPECT_EQ(side.carrier->GetTransportKind(), static_cast<int>(oxhelper::CarrierTransport::Port443));
    // The kind is taken from the connection the carrier has, so the first one is detached before
    // the next is added.
    side.carrier->DetachAllConnections();
    auto tcp = std::make_shared<oxasiolib::CTcpConnection>(io_, IConnection::PortClass_5938, IConnection::Tcp,
                                                           clock_->Factory());
    side.carrier->AddConnection(tcp, 1024);
    EXPECT_EQ(side.carrier->GetTransportKind(), static_cast<int>(oxhelper::CarrierTransport::Tcp));
    side.carrier->DetachAllConnections();
  }
  TearDown();
  oxasiolib::SetAsioStatistics(std::make_shared<oxasiolib::CAsioStatistics>());
  EXPECT_EQ(oxasiolib::GetAsioStatistics()->GetGaugeValue(gauge), 0);
}

TEST_F(TcpCarrierTest, WrittenBytesAndGracefulEndsAreCounted) {
  // Set before the side is made, so that its writes are counted in this object. TearDown takes it
  // away again.
  oxasiolib::SetAsioStatistics(std::make_shared<oxasiolib::CAsioStatistics>());
  const auto statistics = oxasiolib::GetAsioStatistics();
  Side& side = Make({.v2 = false});
  side.carrier->SendCmd(Command(5, {1, 2, 3}), {}, {});
  Poll();
  // 5 bytes of V1 header and 3 of body.
  EXPECT_EQ(statistics->GetCounterValue(oxasiolib::AsioCounter::TransferRateOccmd), 8u);
  EXPECT_EQ(side.carrier->GetBytesSent(), 8u);

  const struct {
    int endSession;
    bool graceful;
    // The counts add up over the cases: the first raises the graceful one, the second the other,
    // and the third changes neither because its peer has no end-session support.
    std::uint64_t gracefulCount;
    std::uint64_t notGracefulCount;
  } cases[] = {{1, true, 1, 0}, {1, false, 1, 1}, {0, true, 1, 1}};
  for (const auto& c : cases) {
    auto session = std::make_shared<RecordingRemoteSession>(io_, 900, 1);
    session->SetEndSessionSupport(c.endSession);
    auto carrier = std::make_shared<TcpCarrier>(session, session->GetStrand(), clock_->Factory());
    if (c.graceful) carrier->SetShutdownGracefully();
    // The carrier is counted when it is destroyed. It was not given to the session, so this drops
    // the test's only reference to it.
    carrier.reset();
    EXPECT_EQ(statistics->GetCounterValue(oxasiolib::AsioCounter::ConnectionGracefullyClosed), c.gracefulCount);
    EXPECT_EQ(statistics->GetCounterValue(oxasiolib::AsioCounter::ConnectionNotGracefullyClosed), c.notGracefulCount);
  }
}

// Three conditions have to hold together: end-session support, the reconnect feature and a handler
// that accepts. Each of the last three cases lacks one of them.
TEST_F(TcpCarrierTest, OnlyAPeerThatCanReconnectIsAwaited) {
  const struct {
    int endSession;
    std::uint32_t features;
    bool accepts;
    bool awaited;
  } cases[] = {
      {1, IRemoteSession::Feature_Reconnect, true, true},
      {0, IRemoteSession::Feature_Reconnect, true, false},
      {1, 0, true, false},
      {1, IRemoteSession::Feature_Reconnect, false, false},
  };
  for (const auto& c : cases) {
    Side& side = Make({.direction = kIncoming, .endSession = c.endSession, .features = c.features});
    side.handler->SetAcceptsReconnect(c.accepts);
    EXPECT_EQ(side.carrier->CanAwaitReconnect(), c.awaited);
    // Without end-session support only the answer above is checked; the break and the wait below
    // are left to the others.
    if (c.endSession == 0) continue;
    side.connection->Close(false);
    Poll();
    EXPECT_EQ(side.handler->ReconnectsAwaited(), c.awaited ? 1 : 0);
    // True also for the peer that is not awaited: the carrier stays for a while in either case,
    // and only the length of the wait differs.
    EXPECT_TRUE(side.carrier->IsReconnecting());
    // Only urgent commands go out until the client is back.
    side.carrier->SendCmd(Command(5), {}, {});
    Poll();
    EXPECT_EQ(side.Statistics().sendQueueCount, 1u);
    // An awaited client has ended its time after 110 seconds, any other after 12; the command held
    // in the queue does not extend it.
    Advance(pt::seconds(c.awaited ? 110 : 12));
    EXPECT_TRUE(side.carrier->IsEnding());
  }
}

}  // namespace oxtest::tcp_carrier_test
