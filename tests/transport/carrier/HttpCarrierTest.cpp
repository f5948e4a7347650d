/*
 * Tests the HTTP tunnel carrier at both ends over connections that capture writes instead of using
 * a network. On the server end a sent command goes into the carrier's GET send buffer and stays
 * there until a test takes it out, as an answered GET would; on the client end it is written to
 * the connection. The fixture ties one session, one connection and one carrier together. Posted
 * work runs when a test polls, so results are looked at after a poll. Request numbering, the
 * buffer limit and the ways a carrier ends are covered as well.
 */
#include "transport/carrier/HttpCarrier.h"

#include "tests/peers/wire/WireFrames.h"
#include "tests/transport/HandlerLog.h"
#include "tests/transport/RecordingCommandHandler.h"
#include "tests/transport/RecordingRemoteSession.h"
#include "tests/transport/TransportFixture.h"
#include "tests/transport/carrier/CapturingConnection.h"
#include "transport/carrier/CarrierFactory.h"
#include "transport/connection/AsioLibCategory.h"
#include "transport/connection/ConnectionContainerHttp.h"
#include "transport/connection/IHttpGetConnection.h"
#include "transport/session/IRemoteSession.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace oxtest::http_carrier_test {

namespace {

using oxasiolib::HttpCarrier;
using oxasiolib::IConnection;
using oxasiolib::IRemoteSession;
using oxasiolib::SendHandler;
using oxtest::peers::WireFrameV1;
using oxtest::transporttest::CapturingConnection;
using oxtest::transporttest::RecordingRemoteSession;

// A connection of the tunnel: client (type 4) or server (type 2), the
// latter maybe holding a GET that waits for data. A wake-up is recorded.
class TunnelConnection : public CapturingConnection, public oxasiolib::IHttpGetConnection {
 public:
  // Both ends pass Http to the base class, so type_ alone tells a client connection from a server
  // one.
  TunnelConnection(boost::asio::io_context& io, const oxhelper::DeadlineTimerFactory& timers, ConnectionType type)
      : CapturingConnection(io, timers, Http), type_(type) {}

  ConnectionType GetType() const override { return type_; }
  bool IsGETRequestWaitingForData() const override { return waiting; }
  // Nothing is sent and waiting keeps its value: a test sees the wake-up only as an entry holding
  // the argument it came with.
  void SendWaitingGETData(bool continued) override { wakeUps.push_back(continued); }

  // Set by the test at any time, also after the connection was added to a container; it is read
  // when asked for, not remembered.
  std::atomic<bool> waiting{false};
  std::vector<bool> wakeUps;

 private:
  const ConnectionType type_;
};

using oxtest::transporttest::HandlerLog;

// Holds one session with one tunnel connection and one carrier. Tests that build carriers of their
// own leave carrier_ and connection_ empty, which TearDown has to allow for.
class HttpCarrierTest : public oxtest::transporttest::TransportFixture {
 protected:
  // The session gets its direction before the factory sees it, and the carrier becomes the
  // session's router carrier before it is activated. The final poll runs what activation posted,
  // so a test starts from a settled carrier.
  void Make(int direction, IConnection::ConnectionType type) {
    session_->SetDirection(direction);
    connection_ = std::make_shared<TunnelConnection>(io_, clock_->Factory(), type);
    carrier_ = std::dynamic_pointer_cast<HttpCarrier>(oxasiolib::CarrierFactory::CreateCarrier(
        connection_, session_, 4096, oxhelper::CarrierType::None, false, clock_->Factory()));
    // The cast gives null when the factory made another kind of carrier. A failed assertion leaves
    // only Make, not the test that called it.
    ASSERT_NE(carrier_, nullptr);
    // Needed on the server end: a write of a session without a live router carrier is failed
    // instead of queued, as a test below shows.
    session_->SetRouterCarrier(carrier_);
    carrier_->Activate();
    Poll();
  }
  void MakeServer() { Make(IRemoteSession::Direction_Incoming, IConnection::Type_Http); }

  // Ends the carrier unless a test already did, polls so that the handlers of the end run, and
  // only then clears the session's records, which may include what that last poll recorded.
  void TearDown() override {
    if (carrier_ && !carrier_->IsEnding()) carrier_->EndCarrier(false, nullptr);
    Poll();
    session_->ClearRecords();
  }

  // Sends the command as a write of its own.
  void Send(std::uint8_t type, HandlerLog& log) {
    // The log takes the write result; the acknowledgement handler stays empty. Polling after each
    // command keeps several commands from reaching the carrier in one go.
    carrier_->SendCmd(oxhelper::CCommand(type), log.Handler(), SendHandler());
    Poll();
  }

  // Commands 101, 102 and 103, each a write of its own.
  void SendThree(HandlerLog& a, HandlerLog& b, HandlerLog& c) {
    // The three types differ so that the order of the frames can be read from the bytes.
    Send(101, a);
    Send(102, b);
    Send(103, c);
  }

  std::shared_ptr<RecordingRemoteSession> session_ = std::make_shared<RecordingRemoteSession>(io_, 77);
  std::shared_ptr<TunnelConnection> connection_;
  std::shared_ptr<HttpCarrier> carrier_;
};

// Joins the parts without anything between them, as frames follow each other in an answer. No
// parts, or only empty ones, give an empty result.
std::vector<std::uint8_t> Concat(const std::vector<std::vector<std::uint8_t>>& parts) {
  std::vector<std::uint8_t> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

TEST_F(HttpCarrierTest, FactoryMakesAnHttpCarrierForBothTunnelEnds) {
  for (const auto type : {IConnection::Type_Http, IConnection::Type_HttpOut}) {
    SCOPED_TRACE(static_cast<int>(type));
    auto connection = std::make_shared<TunnelConnection>(io_, clock_->Factory(), type);
    auto carrier = std::dynamic_pointer_cast<HttpCarrier>(oxasiolib::CarrierFactory::CreateCarrier(
        connection, session_, 4096, oxhelper::CarrierType::None, false, clock_->Factory()));
    ASSERT_NE(carrier, nullptr);
    EXPECT_NE(carrier->GetHttpConnectionContainer(), nullptr);
    EXPECT_EQ(carrier->GetConnections(), (std::vector<std::shared_ptr<IConnection>>{connection}));
    EXPECT_EQ(carrier->GetType(), oxasiolib::ICarrier::Type_Http);
    EXPECT_EQ(carrier->GetTransportKind(), static_cast<int>(oxhelper::CarrierTransport::Http));
    EXPECT_FALSE(carrier->CanAwaitReconnect());
    // GET and POST count separately: each next number is 10000001, one past the common start. With
    // a shared counter the second call would give 10000002.
    EXPECT_EQ(carrier->GetLastGETPacketId(), 10000000u);
    EXPECT_EQ(carrier->NextGETPacketId(), 10000001u);
    EXPECT_EQ(carrier->NextPOSTPacketId(), 10000001u);
    carrier->EndCarrier(false, nullptr);
    Poll();
  }
}

// The search must look at both the connection type and the waiting flag. The client says that it
// waits but has the wrong type, the idle server connection has the right type but no GET, so the
// first search finds nothing.
TEST_F(HttpCarrierTest, ContainerFindsOnlyAServerConnectionWithAWaitingGet) {
  oxasiolib::ConnectionContainerHttp container(5, io_, clock_->Factory());
  auto client = std::make_shared<TunnelConnection>(io_, clock_->Factory(), IConnection::Type_HttpOut);
  auto idle = std::make_shared<TunnelConnection>(io_, clock_->Factory(), IConnection::Type_Http);
  auto waiting = std::make_shared<TunnelConnection>(io_, clock_->Factory(), IConnection::Type_Http);
  client->waiting = true;
  container.AddConnection(client, 1024);
  container.AddConnection(idle, 1024);
  EXPECT_EQ(container.FindWaitingGetConnection(), nullptr);
  container.AddConnection(waiting, 1024);
  // Set after the connection was added, so the container has to ask at the time of the search.
  waiting->waiting = true;
  // The cast brings both sides to the same base interface; with two base classes the object's own
  // address may differ from that of the interface.
  EXPECT_EQ(container.FindWaitingGetConnection().get(), static_cast<oxasiolib::IHttpGetConnection*>(waiting.get()));
}

TEST_F(HttpCarrierTest, ServerWritesWaitForOneGetThatTakesThemInOrder) {
  MakeServer();
  HandlerLog a;
  HandlerLog b;
  HandlerLog c;
  SendThree(a, b, c);
  EXPECT_TRUE(connection_->Writes().empty()) << "the server side writes to no connection";
  EXPECT_EQ(carrier_->GetGETSendBufferCount(), 3u);

  std::vector<std::uint8_t> out;
  std::vector<SendHandler> completions;
  // A limit of 0 takes nothing and hands out no completion, otherwise the count of three below
  // would not hold.
  EXPECT_EQ(carrier_->TakeGETSendData(out, 0, completions), 0u);
  // Taking moves the bytes and their completion handlers to the caller. The carrier does not call
  // the handlers itself, so the logs stay empty until the loop below calls each with an empty
  // error code, which means success.
  const std::size_t taken = carrier_->TakeGETSendData(out, 0x7FFFFFFF, completions);
  EXPECT_EQ(out, Concat({WireFrameV1(101), WireFrameV1(102), WireFrameV1(103)}));
  EXPECT_EQ(taken, out.size());
  ASSERT_EQ(completions.size(), 3u);
  Poll();
  EXPECT_TRUE(a.calls().empty() && b.calls().empty() && c.calls().empty())
      << "completed only once the answer was written";
  for (SendHandler& completion : completions) completion({});
  Poll();
  for (const HandlerLog* log : {&a, &b, &c}) {
    ASSERT_EQ(log->calls().size(), 1u);
    EXPECT_FALSE(log->calls()[0]);
  }
}

TEST_F(HttpCarrierTest, ServerLimitInsideAnEntryLeavesItsRestFirst) {
  MakeServer();
  HandlerLog a;
  HandlerLog b;
  HandlerLog c;
  SendThree(a, b, c);
  const std::size_t frame = WireFrameV1(101).size();
  std::vector<std::uint8_t> out;
  std::vector<SendHandler> completions;
  // A frame without a body is 5 bytes, so the limit is 7: the whole first frame and 2 bytes of the
  // second. Only the first completion comes along. The next take starts at byte 2 of the second
  // frame and yields 3 + 5 = 8 bytes with the two remaining completions.
  EXPECT_EQ(carrier_->TakeGETSendData(out, frame + 2, completions), frame + 2);
  EXPECT_EQ(completions.size(), 1u) << "the second write is not carried whole yet";
  const std::vector<std::uint8_t> second = WireFrameV1(102);
  std::vector<std::uint8_t> rest;
  std::vector<SendHandler> more;
  carrier_->TakeGETSendData(rest, 0x7FFFFFFF, more);
  EXPECT_EQ(rest, Concat({std::vector<std::uint8_t>(second.begin() + 2, second.end()), WireFrameV1(103)}));
  EXPECT_EQ(more.size(), 2u);
  EXPECT_EQ(carrier_->GetGETSendBufferBytes(), 0u);
}

TEST_F(HttpCarrierTest, ServerWriteWakesTheConnectionWithAWaitingGet) {
  MakeServer();
  HandlerLog a;
  Send(101, a);
  // Without a waiting GET the command is just queued. Once the flag is set the next write wakes
  // the connection, exactly once and with false.
  EXPECT_TRUE(connection_->wakeUps.empty());
  connection_->waiting = true;
  Send(102, a);
  EXPECT_EQ(connection_->wakeUps, std::vector<bool>{false});
}

TEST_F(HttpCarrierTest, EndingFailsEveryQueuedEntryOnce) {
  MakeServer();
  HandlerLog a;
  HandlerLog b;
  Send(101, a);
  Send(102, b);
  // Each handler must run exactly once, with the ending error, and the buffer must be empty
  // afterwards; a handler left in the buffer would leave its sender waiting.
  carrier_->EndCarrier(true, nullptr);
  Poll();
  for (const HandlerLog* log : {&a, &b}) {
    ASSERT_EQ(log->calls().size(), 1u);
    EXPECT_EQ(log->calls()[0], oxasiolib::MakeAsioLibError(oxasiolib::AsioLib_RemoteSessionEnding));
  }
  EXPECT_EQ(carrier_->GetGETSendBufferCount(), 0u);
}

TEST_F(HttpCarrierTest, ServerGetSendBufferIsBoundedWhenTheClientStopsPolling) {
  MakeServer();
  HandlerLog first;
  HandlerLog second;
  // One more than half the limit: the first block fits, both together exceed it. The bytes are
  // queued directly, without a command frame around them.
  const std::vector<std::uint8_t> half(HttpCarrier::kQueueLimitBytes / 2 + 1, 0x55);
  carrier_->QueueGETSendData(half.data(), half.size(), {first.Handler()});
  Poll();
  EXPECT_FALSE(carrier_->IsEnding());
  carrier_->QueueGETSendData(half.data(), half.size(), {second.Handler()});
  Poll();
  // Going over the limit fails both entries, the one already queued and the one that crossed it,
  // each once.
  EXPECT_TRUE(carrier_->IsEnding()) << "past the queue limit the carrier ends";
  for (const HandlerLog* log : {&first, &second}) {
    ASSERT_EQ(log->calls().size(), 1u);
    EXPECT_EQ(log->calls()[0], oxasiolib::MakeAsioLibError(oxasiolib::AsioLib_RemoteSessionEnding));
  }
}

TEST_F(HttpCarrierTest, ServerWithoutALiveRouterCarrierFailsTheWrite) {
  MakeServer();
  // The connection and carrier_ are still there; only the session's link to its router carrier is
  // gone, and that alone makes the write fail at once without queueing.
  session_->SetRouterCarrier(nullptr);
  HandlerLog a;
  Send(101, a);
  ASSERT_EQ(a.calls().size(), 1u);
  EXPECT_EQ(a.calls()[0], oxasiolib::MakeAsioLibError(oxasiolib::AsioLib_RemoteSessionEnding));
  EXPECT_EQ(carrier_->GetGETSendBufferCount(), 0u);
}

TEST_F(HttpCarrierTest, ClientWritesToItsConnectionAndAnswersTheBeep) {
  Make(IRemoteSession::Direction_Outgoing, IConnection::Type_HttpOut);
  HandlerLog a;
  Send(101, a);
  // Unlike the server end, the client writes straight to its connection, and the handler hears of
  // success when that write completes.
  ASSERT_EQ(connection_->Writes().size(), 1u);
  EXPECT_EQ(connection_->Writes()[0].bytes, WireFrameV1(101));
  ASSERT_EQ(a.calls().size(), 1u);
  EXPECT_FALSE(a.calls()[0]);

  // The answer is a command of type 27 without a body, written behind the first command.
  carrier_->ReceiveKeepAliveBeep();
  Poll();
  ASSERT_EQ(connection_->Writes().size(), 2u);
  EXPECT_EQ(connection_->Writes()[1].bytes, WireFrameV1(27));
}

// The client's graceful end: its CMD_ENDSESSION goes out without waiting for
// the write (the answer comes through a GET), and the server's CMD_DISCONNECT
// ends the carrier at once, not after the 20-s shutdown time.
TEST_F(HttpCarrierTest, ClientEndsOnTheServersDisconnectAfterItsEndSession) {
  oxtest::transporttest::RecordingCommandHandler handler;
  session_->SetRoutingHandler(&handler);
  session_->SetEndSessionSupport(1);
  Make(IRemoteSession::Direction_Outgoing, IConnection::Type_HttpOut);
  // Held weakly, so that the session's lookup does not keep the carrier alive while the carrier
  // works with the session.
  session_->SetCarrierLookup([carrier = std::weak_ptr<HttpCarrier>(carrier_)](int) { return carrier.lock(); });
  carrier_->StopCarrier(3);
  Poll();
  ASSERT_EQ(connection_->Writes().size(), 1u);
  // The body for reason 3 is 04 00 03 00 before the bits move right by one across the bytes: 04
  // becomes 02, and the low bit of 03 goes to the top of the next byte, giving 02 00 01 80.
  EXPECT_EQ(oxtest::peers::WireHex(connection_->Writes()[0].bytes), "17 24 35 04 00 02 00 01 80");
  Poll();
  EXPECT_FALSE(carrier_->IsEnding()) << "the server's answer is still to be read";
  const std::vector<std::uint8_t> disconnect = WireFrameV1(13);
  carrier_->ReceiveData(std::make_shared<oxasiolib::CmdBufferImpl>(disconnect.data(), disconnect.size()), connection_);
  Poll();
  EXPECT_TRUE(carrier_->IsEnding());
  ASSERT_EQ(session_->EndedCarriers().size(), 1u);
  EXPECT_TRUE(session_->EndedCarriers()[0].endSession);
  // The handler is a local that dies before TearDown ends what is left, so the session must not
  // point to it any longer.
  session_->SetRoutingHandler(nullptr);
  session_->SetCarrierLookup(nullptr);
}

// The server's connections of one session run on their own strands: a
// request's number is decided and recorded in one step, so that of several
// connections asking with the same number exactly one takes it (read and
// written apart, two could both see it newer: a double answer, a lost POST).
TEST_F(HttpCarrierTest, ConnectionsThatAskWithOneNumberTakeItOnce) {
  MakeServer();
  struct Case {
    const char* name;
    std::function<HttpCarrier::PacketTaken(HttpCarrier&, std::uint32_t)> take;
  };
  const Case cases[] = {
      {"GET", [](HttpCarrier& carrier, std::uint32_t id) { return carrier.TakeGETPacketId(id); }},
      {"POST", [](HttpCarrier& carrier, std::uint32_t id) { return carrier.TakePOSTPacketId(id, 7); }},
  };
  constexpr int kConnections = 8;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (std::uint32_t id = HttpCarrier::kFirstPacketId + 1; id <= HttpCarrier::kFirstPacketId + 50; ++id) {
      // A starting gate: each thread reports ready and spins on go, so that the eight calls for
      // one number overlap as closely as possible. A new gate is made for every number.
      std::atomic<int> ready{0};
      std::atomic<bool> go{false};
      std::atomic<int> newer{0};
      std::atomic<int> same{0};
      std::vector<std::thread> connections;
      for (int i = 0; i < kConnections; ++i) {
        connections.emplace_back([&] {
          ++ready;
          while (!go.load()) std::this_thread::yield();
          const HttpCarrier::PacketTaken taken = c.take(*carrier_, id);
          if (taken.order == HttpCarrier::PacketOrder::kNewer) ++newer;
          if (taken.order == HttpCarrier::PacketOrder::kSame) ++same;
        });
      }
      while (ready.load() < kConnections) std::this_thread::yield();
      go = true;
      for (std::thread& connection : connections) connection.join();
      // One thread sees the number as newer and the other seven see the same number. Two newer
      // results would mean that the check and the record came apart.
      ASSERT_EQ(newer.load(), 1) << id;
      EXPECT_EQ(same.load(), kConnections - 1);
    }
  }
  EXPECT_EQ(carrier_->GetLastGETPacketId(), HttpCarrier::kFirstPacketId + 50);
  EXPECT_EQ(carrier_->GetLastPOSTPacketId(), HttpCarrier::kFirstPacketId + 50);
  // A repeat of the last POST answers what was received of it; an older one nothing.
  carrier_->AddLastPOSTReceivedBytes(5);
  // The taker recorded 7 bytes with the number and 5 were added, so the repeat reports 12; the 0
  // passed here does not replace them.
  const HttpCarrier::PacketTaken repeat = carrier_->TakePOSTPacketId(HttpCarrier::kFirstPacketId + 50, 0);
  EXPECT_EQ(repeat.order, HttpCarrier::PacketOrder::kSame);
  EXPECT_EQ(repeat.receivedBytes, 12u);
  // An older number is reported as such and must not move the last number back, which the next
  // check confirms.
  EXPECT_EQ(carrier_->TakeGETPacketId(HttpCarrier::kFirstPacketId).order, HttpCarrier::PacketOrder::kOlder);
  EXPECT_EQ(carrier_->GetLastGETPacketId(), HttpCarrier::kFirstPacketId + 50);
}

TEST_F(HttpCarrierTest, ServerDoesNotAnswerTheBeep) {
  MakeServer();
  carrier_->ReceiveKeepAliveBeep();
  Poll();
  // The server queues what it sends, so an answer would show up in this buffer and not among the
  // connection's writes.
  EXPECT_EQ(carrier_->GetGETSendBufferCount(), 0u);
}

}  // namespace

}  // namespace oxtest::http_carrier_test
