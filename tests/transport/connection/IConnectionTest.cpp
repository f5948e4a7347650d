/*
 * Runs real connections over loopback sockets on the test's own thread and checks how they count
 * in the statistics, queue and refuse sends, shut down, and deal with their carrier. The fixture
 * makes connected pairs, keeps each connection alive until the test ends and supplies a clock that
 * moves only when a test advances it. Nothing happens on a connection until the service is run, so
 * the tests place Poll and RunUntil with care between a call and its check. Two plain tests
 * without sockets cover the name tables and the process-wide proxy handler.
 */
#include "transport/connection/IConnection.h"

#include "core/runtime/Logging.h"
#include "platform/Clock.h"
#include "support/LogCapture.h"
#include "support/ManualClock.h"
#include "tests/transport/LoopbackConnection.h"
#include "tests/transport/RecordingCarrier.h"
#include "tests/transport/RecordingRemoteSession.h"
#include "tests/transport/TransportFixture.h"
#include "transport/connection/AsioLibCategory.h"
#include "transport/connection/CAsioStatistics.h"
#include "transport/buffers/CmdBufferImpl.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace oxtest::i_connection_test {

namespace {

namespace pt = boost::posix_time;
namespace AsioGauge = oxasiolib::AsioGauge;
using oxasiolib::IConnection;
using oxtest::transporttest::LoopbackConnection;
using oxtest::transporttest::LoopbackPair;
using oxtest::transporttest::RecordingCarrier;
using oxtest::transporttest::RecordingRemoteSession;

std::shared_ptr<oxasiolib::ICmdBuffer> Bytes(std::size_t size, std::uint8_t fill) {
  return transporttest::FilledBuffer(size, fill);
}

// The outcomes of the handlers of one send, in the order they came.
struct Outcomes {
  std::vector<boost::system::error_code> codes;
  // The handler keeps a pointer to this object, so it must stay in place until the last handler
  // has run. Several sends may share one object; their codes then line up in order of completion.
  oxasiolib::SendHandler Handler() {
    return [this](const boost::system::error_code& ec) { codes.push_back(ec); };
  }
};

// Connections over loopback sockets, run by the test's own service on the
// test's thread; time-outs wait on a clock the test advances.
class IConnectionTest : public transporttest::TransportFixture {
 protected:
  // Statistics are installed for the whole process. As the framework builds a new fixture for each
  // test, every test starts with gauges and counters at zero.
  void SetUp() override {
    oxhelper::SetLogLevel(50);
    oxasiolib::SetAsioStatistics(stats_);
  }
  // Connections the test has already closed are closed once more here. The statistics are taken
  // away last, so that the closing and the release of the connections still count in stats_.
  void TearDown() override {
    for (auto& connection : made_) connection->Close(false);
    Poll();
    made_.clear();
    oxasiolib::SetAsioStatistics(nullptr);
  }

  // The connection in the pair is null when the address is not available, which the IPv6 test
  // checks for. Otherwise made_ keeps a second reference, so letting go of the pair alone does not
  // destroy the connection.
  LoopbackPair Pair(int portClass = IConnection::PortClass_5938, int peerReceiveBuffer = 0,
                    const boost::asio::ip::address& loopback = boost::asio::ip::make_address("127.0.0.1")) {
    LoopbackPair pair = transporttest::MakeLoopbackPair(io_, loopback, portClass, clock_->Factory(), peerReceiveBuffer);
    if (pair.connection) made_.push_back(pair.connection);
    return pair;
  }

  // A pair whose socket buffers are small: writes to a peer that does not read stall early.
  LoopbackPair StalledPair() {
    LoopbackPair pair = Pair(IConnection::PortClass_5938, 4096);
    // The system may adjust such sizes, so the tests that need a stall queue far more than 4096
    // bytes: 300000 or 1 MiB.
    pair.connection->Socket().set_option(boost::asio::socket_base::send_buffer_size(4096));
    return pair;
  }
  // Lets one loop put both ways of ending gracefully through the same checks.
  static void EndGracefully(IConnection& connection, bool stop) {
    if (stop) {
      connection.Stop();
    } else {
      connection.Close(true);
    }
  }

  std::int64_t Gauge(std::uint32_t index) const { return stats_->GetGaugeValue(index); }

  // Reads from the peer until end of stream; the bytes read.
  std::vector<std::uint8_t> ReadPeerToEnd(boost::asio::ip::tcp::socket& peer) {
    std::vector<std::uint8_t> all;
    bool ended = false;
    std::vector<std::uint8_t> chunk(65536);
    std::function<void()> next = [&]() {
      peer.async_read_some(boost::asio::buffer(chunk), [&](const boost::system::error_code& ec, std::size_t n) {
        // The bytes are taken before the error is looked at, so that none are lost if both come
        // together. Any error ends the reading, not just a regular end of stream.
        all.insert(all.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(n));
        if (ec) {
          ended = true;
          return;
        }
        next();
      });
    };
    next();
    EXPECT_TRUE(RunUntil([&] { return ended; }));
    return all;
  }

  std::shared_ptr<oxasiolib::CAsioStatistics> stats_ = std::make_shared<oxasiolib::CAsioStatistics>();
  std::vector<std::shared_ptr<LoopbackConnection>> made_;
};

TEST(IConnectionNames, PortIndexesPortsAndNames) {
  const struct {
    std::uint16_t port;
    int index;
  } byPort[] = {{80, 2}, {443, 4}, {843, 3}, {5936, 6}, {5937, 5}, {5938, 1}, {8080, 0}, {0, 0}, {5939, 0}};
  // Ports without an entry of their own, such as 8080, 0 and 5939, fall back to index 0.
  for (const auto& c : byPort) EXPECT_EQ(IConnection::GetPortIndexFromPort(c.port), c.index) << c.port;

  // The two mappings are not inverses: indexes 2 and 8 both give port 80, but port 80 gives only
  // index 2. Indexes 7, 9 and 10 have no port and give 0.
  const std::uint16_t byIndex[] = {0, 5938, 80, 843, 443, 5937, 5936, 0, 80, 0, 0};
  for (int index = 0; index < 11; ++index) EXPECT_EQ(IConnection::GetPortFromPortIndex(index), byIndex[index]) << index;

  const wchar_t* protocols[] = {L"Unknown", L"Tcp",     L"Http",     L"FlashPolicy", L"Port443",
                                L"RouterMaster", L"RouterMasterSsl", L"UDP", L"HttpFast", L"HttpMetrics"};
  for (int p = 0; p < 10; ++p) EXPECT_EQ(IConnection::ProtocolToString(p), protocols[p]);
  // A protocol beyond the table is written as its number, while a type outside the table, above or
  // below, becomes "Type_?".
  EXPECT_EQ(IConnection::ProtocolToString(10), L"10");

  const wchar_t* types[] = {L"Type_Unknown", L"Type_Tcp", L"Type_Http", L"Type_Flash", L"Type_HttpOut", L"Type_Ssl",
                            L"Type_?"};
  for (int t = 0; t < 7; ++t) EXPECT_EQ(IConnection::TypeToString(t), types[t]);
  EXPECT_EQ(IConnection::TypeToString(-1), L"Type_?");
}

TEST_F(IConnectionTest, ConnectionsCountInTheGaugesOfTheirPortClass) {
  // Matches no gauge index, so for the classes 8 and -1 every port gauge has to stay at zero.
  constexpr std::uint32_t kNone = 0xFFFFFFFF;
  // Class 7 has a gauge but reports port 0, and class 6 shares port 5938 with class 3 while
  // counting in a gauge of its own.
  const struct {
    int portClass;
    std::uint32_t gauge;
    std::uint16_t port;
  } cases[] = {
      {0, AsioGauge::ConnectionPort80, 80},     {1, AsioGauge::ConnectionPort443, 443},
      {2, AsioGauge::ConnectionPort843, 843},   {3, AsioGauge::ConnectionPort5938, 5938},
      {4, AsioGauge::ConnectionPort5937, 5937}, {5, AsioGauge::ConnectionPort5936, 5936},
      {6, AsioGauge::ConnectionPortUdp, 5938},  {7, AsioGauge::ConnectionPort8080, 0},
      {8, kNone, 0},                            {-1, kNone, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.portClass);
    // Made directly and not through Pair, so this is the only reference the test holds and the
    // reset below really ends the connection.
    auto connection = LoopbackConnection::Create(io_, c.portClass, clock_->Factory());
    EXPECT_EQ(connection->GetPort(), c.port);
    EXPECT_EQ(Gauge(AsioGauge::ConnectionCount), 1);
    // Walks the gauges by index, IPv6 ones included, to show that the connection counts in its own
    // gauge and in no other. This relies on the port gauges lying side by side; the second loop
    // starts at ConnectionCount, which comes before them.
    for (std::uint32_t g = AsioGauge::ConnectionPort80; g <= AsioGauge::IPv6ConnectionPort8080; ++g)
      EXPECT_EQ(Gauge(g), g == c.gauge ? 1 : 0) << g;
    connection.reset();
    for (std::uint32_t g = AsioGauge::ConnectionCount; g <= AsioGauge::IPv6ConnectionPort8080; ++g)
      EXPECT_EQ(Gauge(g), 0) << g;
  }
}

TEST_F(IConnectionTest, IPv6PeersCountInTheIPv6GaugeOfThePortClass) {
  const struct {
    int portClass;
    // An empty value means that no IPv6 gauge may move, as for class 6.
    std::optional<std::uint32_t> gauge;
  } cases[] = {{7, AsioGauge::IPv6ConnectionPort8080}, {3, AsioGauge::IPv6ConnectionPort5938}, {6, std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.portClass);
    LoopbackPair pair = Pair(c.portClass, 0, boost::asio::ip::make_address("::1"));
    // Ends the whole test as skipped, not only this round.
    if (!pair.connection) GTEST_SKIP() << "no IPv6 loopback address here";
    // The peer's address is checked after this call and a Poll; the IPv6 gauge is read only then,
    // when the address is known.
    pair.connection->Accepted();
    Poll();
    EXPECT_EQ(pair.connection->GetRemoteAddress(), boost::asio::ip::make_address("::1"));
    for (std::uint32_t g = AsioGauge::IPv6ConnectionPort80; g <= AsioGauge::IPv6ConnectionPort8080; ++g)
      EXPECT_EQ(Gauge(g), c.gauge && g == *c.gauge ? 1 : 0) << g;
    pair.connection->Close(false);
    Poll();
    // The gauge drops only when the last reference is gone: the one in made_, the one in the pair,
    // and the one held by the cancelled read.
    made_.clear();
    pair.connection.reset();
    Poll();  // the read that was cancelled lets go of the connection
    for (std::uint32_t g = AsioGauge::IPv6ConnectionPort80; g <= AsioGauge::IPv6ConnectionPort8080; ++g)
      EXPECT_EQ(Gauge(g), 0) << g;
  }
  EXPECT_EQ(stats_->GetGaugeName(AsioGauge::IPv6ConnectionPort8080), L"Established IPv6 connection port 8080");
}

TEST_F(IConnectionTest, SendsAfterStopOrCloseAreRefusedAndLogged) {
  // The code tells the two states apart: 2 after Stop, 3 after Close.
  const struct {
    bool stop;
    int code;
    const wchar_t* word;
  } cases[] = {{true, 2, L"stopping"}, {false, 3, L"closing"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    LoopbackPair pair = Pair();
    LogCapture log;
    if (c.stop) {
      pair.connection->Stop();
    } else {
      pair.connection->Close(false);
    }
    // Lets the stop or close take effect first, so that the sends below meet a connection already
    // in that state.
    Poll();
    Outcomes one;
    Outcomes list;
    // A single buffer is logged with its size, 5 bytes, but a list with its number of buffers, 2,
    // not its 7 bytes. The list's handler is called once for the whole list.
    pair.connection->SendData(Bytes(5, 1), one.Handler());
    pair.connection->SendData(std::vector<std::shared_ptr<oxasiolib::ICmdBuffer>>{Bytes(3, 2), Bytes(4, 3)},
                              list.Handler());
    Poll();
    ASSERT_EQ(one.codes.size(), 1u);
    EXPECT_EQ(one.codes[0], oxasiolib::MakeAsioLibError(c.code));
    ASSERT_EQ(list.codes.size(), 1u);
    EXPECT_EQ(list.codes[0], oxasiolib::MakeAsioLibError(c.code));
    const std::wstring id = std::to_wstring(pair.connection->GetConnectionID());
    EXPECT_TRUE(log.Contains(L"IConnection[" + id + L"]::SendDataAsio(): Connection is already " + c.word +
                                 L". Discarding 5 Bytes",
                             70));
    EXPECT_TRUE(log.Contains(L"IConnection[" + id + L"]::SendDataAsio(): Connection is already " + c.word +
                                 L". Discarding 2 bufs",
                             70));
  }
}

TEST_F(IConnectionTest, GracefulCloseWritesWhatIsQueuedThenCloses) {
  LoopbackPair pair = StalledPair();
  auto carrier = std::make_shared<RecordingCarrier>(std::make_shared<RecordingRemoteSession>(io_));
  pair.connection->setRemoteSession(carrier);
  Outcomes outcomes;
  // Much more than the small socket buffers take, so this write stalls and the two short ones and
  // the close have to wait behind it.
  pair.connection->SendData(Bytes(300000, 0xA1), outcomes.Handler());
  pair.connection->SendData(Bytes(20, 0xB2), outcomes.Handler());
  pair.connection->SendData(Bytes(30, 0xC3), outcomes.Handler());
  pair.connection->Close(true);
  Poll();
  EXPECT_FALSE(pair.connection->IsClosing()) << "the close waits behind what was queued";

  const std::vector<std::uint8_t> received = ReadPeerToEnd(*pair.peer);
  // 300000 + 20 + 30 bytes. The offsets below are the last byte of the first buffer, the first of
  // the second and the last of the third, which proves both the order and that nothing was lost.
  ASSERT_EQ(received.size(), 300050u);
  EXPECT_EQ(received[299999], 0xA1);
  EXPECT_EQ(received[300000], 0xB2);
  EXPECT_EQ(received[300049], 0xC3);
  ASSERT_EQ(outcomes.codes.size(), 3u);
  for (const auto& code : outcomes.codes) EXPECT_FALSE(code) << code.message();
  EXPECT_TRUE(pair.connection->IsClosing());
  EXPECT_EQ(pair.connection->GetBytesSent(), 300050u);
  EXPECT_EQ(stats_->GetCounterValue(oxasiolib::AsioCounter::TransferRateO), 300050u);
  // The carrier is told of the closed connection once, and the connection lets go of the carrier.
  ASSERT_EQ(carrier->Removed().size(), 1u);
  EXPECT_EQ(carrier->Removed()[0], pair.connection);
  EXPECT_EQ(pair.connection->GetParentCarrier(), nullptr);
  EXPECT_EQ(Gauge(AsioGauge::ConnectionListSize), 0) << "a closed connection leaves the connection manager";
}

TEST_F(IConnectionTest, ImmediateCloseFailsWhatIsQueued) {
  LoopbackPair pair = Pair();
  Outcomes outcomes;
  // Nothing runs the service between these sends and the close, so no write has completed and all
  // three handlers must get code 3.
  for (int i = 0; i < 3; ++i) pair.connection->SendData(Bytes(10, 1), outcomes.Handler());
  pair.connection->Close(false);
  Poll();
  ASSERT_EQ(outcomes.codes.size(), 3u);
  for (const auto& code : outcomes.codes) EXPECT_EQ(code, oxasiolib::MakeAsioLibError(3));
  EXPECT_EQ(pair.connection->GetSendQueueCount(), 0u);
  EXPECT_EQ(Gauge(AsioGauge::ConnectionListSize), 0);
}

TEST_F(IConnectionTest, StopHalfClosesDrainsAndClosesWhenThePeerDoes) {
  LoopbackPair pair = Pair();
  auto carrier = std::make_shared<RecordingCarrier>(std::make_shared<RecordingRemoteSession>(io_));
  pair.connection->setRemoteSession(carrier);
  LogCapture log;
  pair.connection->Stop();
  // An empty result means that the stop ended the sending direction without data; the connection
  // itself stays open for reading.
  EXPECT_TRUE(ReadPeerToEnd(*pair.peer).empty()) << "the peer sees the end of the stream";
  EXPECT_FALSE(pair.connection->IsClosing());

  const std::string late = "late bytes";
  // The peer can still send after it has seen the end of the stream, and the carrier must get
  // these bytes.
  boost::asio::write(*pair.peer, boost::asio::buffer(late));
  EXPECT_TRUE(RunUntil([&] { return carrier->Received().size() == late.size(); })) << "reads go on after the stop";
  pair.peer->close();
  EXPECT_TRUE(RunUntil([&] { return pair.connection->IsClosing(); }));
  // The stop starts a timer that would close the connection. Once the peer's close has done so, no
  // wait may be left over to fire later.
  EXPECT_EQ(clock_->PendingWaits(), 0u) << "the shutdown timer was cancelled";
  EXPECT_FALSE(log.Contains(L"HandleShutdownTimer"));
}

TEST_F(IConnectionTest, StopWhosePeerNeverClosesEndsAfterTwelveSeconds) {
  LoopbackPair pair = Pair();
  LogCapture log;
  pair.connection->Stop();
  // The stop has to be carried out, and its timer set, before the clock moves; otherwise the 12
  // seconds would not count from here.
  Poll();
  // 11999 ms is one short of the limit, and the next millisecond makes the 12000.
  Advance(pt::milliseconds(11999));
  EXPECT_FALSE(pair.connection->IsClosing());
  Advance(pt::milliseconds(1));
  EXPECT_TRUE(pair.connection->IsClosing());
  EXPECT_TRUE(log.Contains(L"IConnection[" + std::to_wstring(pair.connection->GetConnectionID()) +
                               L"]::HandleShutdownTimer(): Shutdown of connection took longer than 12 seconds. "
                               L"Closing Connection. (ConnectionType Type_Tcp)",
                           100));
  EXPECT_EQ(Gauge(AsioGauge::ConnectionListSize), 0);
}

// A stop or graceful close behind its marker while the peer reads nothing:
// without a limit the connection, its queue and its manager entry stay for good.
TEST_F(IConnectionTest, WaitBehindAMarkerWithoutProgressEndsAfterTwelveSeconds) {
  for (bool stop : {true, false}) {
    SCOPED_TRACE(stop ? "Stop" : "Close(true)");
    LoopbackPair pair = StalledPair();
    // Made anew in each round, so the line logged after Stop cannot satisfy the check for
    // Close(true).
    LogCapture log;
    Outcomes outcomes;
    // 1 << 20 is 1048576 bytes, which the stalled pair cannot take while its peer does not read.
    // The write never completes, and the 100 bytes behind it never get their turn.
    pair.connection->SendData(Bytes(1 << 20, 0x11), outcomes.Handler());
    pair.connection->SendData(Bytes(100, 0x22), outcomes.Handler());
    EndGracefully(*pair.connection, stop);
    Poll();
    Advance(pt::milliseconds(11999));
    EXPECT_FALSE(pair.connection->IsClosing());
    EXPECT_TRUE(outcomes.codes.empty());
    Advance(pt::milliseconds(1));
    EXPECT_TRUE(pair.connection->IsClosing());
    // Both entries fail with code 3, the closing code, also in the round that began with Stop: it
    // is the timer's close that ends them.
    EXPECT_EQ(outcomes.codes, (std::vector<boost::system::error_code>(2, oxasiolib::MakeAsioLibError(3))));
    EXPECT_TRUE(log.Contains(L"IConnection[" + std::to_wstring(pair.connection->GetConnectionID()) +
                                 L"]::HandleShutdownTimer(): Shutdown of connection took longer than 12 seconds. "
                                 L"Closing Connection. (ConnectionType Type_Tcp)",
                             100));
    EXPECT_EQ(Gauge(AsioGauge::ConnectionListSize), 0) << "the manager let go of it";
    made_.clear();
  }
}

TEST_F(IConnectionTest, EveryCompletedWriteRestartsTheWaitBehindAMarker) {
  for (bool stop : {true, false}) {
    SCOPED_TRACE(stop ? "Stop" : "Close(true)");
    LoopbackPair pair = StalledPair();
    LogCapture log;
    Outcomes first;
    Outcomes second;
    pair.connection->SendData(Bytes(1 << 20, 0x11), first.Handler());
    // Starts the first write before the second entry and the marker are queued behind it.
    Poll();
    pair.connection->SendData(Bytes(1 << 20, 0x22), second.Handler());
    EndGracefully(*pair.connection, stop);
    Poll();
    // One second short of the limit, so the connection is still open when the peer begins to read.
    Advance(pt::seconds(11));

    // The peer takes the first entry: progress, the wait starts again.
    std::vector<std::uint8_t> head(1 << 20);
    bool headRead = false;
    // Reads exactly 1 << 20 bytes, the size of the first entry, and then stops. The second entry
    // is just as large and stays unfinished.
    boost::asio::async_read(*pair.peer, boost::asio::buffer(head),
                            [&](const boost::system::error_code& ec, std::size_t) { headRead = !ec; });
    // The peer's read and the connection's write handler complete separately, so both are waited
    // for.
    ASSERT_TRUE(RunUntil([&] { return headRead && !first.codes.empty(); }));
    EXPECT_FALSE(first.codes[0]);
    Advance(pt::seconds(11));
    // By now 11 + 11 = 22 seconds have passed since the stop or close, but only 11 since the
    // completed write. One more second reaches the 12 counted from that write.
    EXPECT_FALSE(pair.connection->IsClosing()) << "a completed write restarts the wait";

    // Then it stops reading.
    Advance(pt::seconds(1));
    EXPECT_TRUE(pair.connection->IsClosing());
    EXPECT_EQ(second.codes, std::vector<boost::system::error_code>{oxasiolib::MakeAsioLibError(3)});
    EXPECT_TRUE(log.Contains(L"::HandleShutdownTimer(): Shutdown of connection took longer than 12 seconds.", 100));
    made_.clear();
  }
}

TEST_F(IConnectionTest, AttachedCarrierGetsTheAddressTheReadsAndTheClose) {
  LoopbackPair pair = Pair();
  auto session = std::make_shared<RecordingRemoteSession>(io_, 99);
  auto carrier = std::make_shared<RecordingCarrier>(session);
  // The carrier is attached before Accepted, so that it is there to be given the peer's address.
  pair.connection->setRemoteSession(carrier);
  pair.connection->Accepted();
  Poll();
  EXPECT_EQ(pair.connection->GetRemoteSession(), session);
  EXPECT_EQ(pair.connection->GetParentCarrier(), carrier);
  ASSERT_EQ(carrier->Addresses().size(), 1u);
  EXPECT_EQ(carrier->Addresses()[0], boost::asio::ip::make_address("127.0.0.1"));
  // The ports are seen from opposite ends: the connection's remote port is the peer's local one,
  // and the other way round.
  EXPECT_EQ(pair.connection->GetRemotePort(), pair.peer->local_endpoint().port());
  EXPECT_EQ(pair.connection->GetLocalPort(), pair.peer->remote_endpoint().port());

  const std::string hello = "hello";
  boost::asio::write(*pair.peer, boost::asio::buffer(hello));
  ASSERT_TRUE(RunUntil([&] { return carrier->Received().size() == hello.size(); }));
  const std::vector<std::uint8_t> received = carrier->Received();
  EXPECT_EQ(std::string(received.begin(), received.end()), hello);
  EXPECT_EQ(pair.connection->GetBytesReceived(), 5u);
  EXPECT_EQ(stats_->GetCounterValue(oxasiolib::AsioCounter::TransferRateI), 5u);

  pair.peer->close();
  // The test does not close the connection; the end of the peer's stream makes it close by itself,
  // tell the carrier once and drop both carrier and session.
  ASSERT_TRUE(RunUntil([&] { return pair.connection->IsClosing(); }));
  EXPECT_EQ(carrier->Removed().size(), 1u);
  EXPECT_EQ(pair.connection->GetRemoteSession(), nullptr);
  EXPECT_EQ(pair.connection->GetParentCarrier(), nullptr);
}

TEST_F(IConnectionTest, CarrierOfAnotherTypeIsRefused) {
  LoopbackPair pair = Pair();
  // The second argument gives this carrier another type than the default used elsewhere. The
  // connection then stays without carrier and session, as if none had been given.
  auto carrier = std::make_shared<RecordingCarrier>(std::make_shared<RecordingRemoteSession>(io_), 2);
  pair.connection->setRemoteSession(carrier);
  Poll();
  EXPECT_EQ(pair.connection->GetParentCarrier(), nullptr);
  EXPECT_EQ(pair.connection->GetRemoteSession(), nullptr);
}

TEST_F(IConnectionTest, AClosingConnectionEndsTheCarrierItIsGiven) {
  LoopbackPair pair = Pair();
  // The close must be complete before the carrier is handed over, so that the connection meets it
  // in the closing state.
  pair.connection->Close(false);
  Poll();
  LogCapture log;
  auto carrier = std::make_shared<RecordingCarrier>(std::make_shared<RecordingRemoteSession>(io_, 4711));
  pair.connection->setRemoteSession(carrier);
  Poll();
  ASSERT_EQ(carrier->Ends().size(), 1u);
  // The carrier is asked to end its session as well. It gets no connection with that call, since
  // it was never attached to one.
  EXPECT_TRUE(carrier->Ends()[0].endSession);
  EXPECT_EQ(carrier->Ends()[0].connection, nullptr);
  EXPECT_EQ(pair.connection->GetParentCarrier(), nullptr);
  EXPECT_TRUE(log.Contains(L"IConnection[" + std::to_wstring(pair.connection->GetConnectionID()) +
                               L"]::setRemoteSessionInternal(): Connection is already closing, RemoteSession 4711",
                           200));
}

TEST_F(IConnectionTest, RatesFollowTheTickClockAndTakeStatisticsResets) {
  auto tick = std::make_shared<oxplatform::ManualClock>();
  // The clock is replaced for the whole process, so the old one is kept and put back at the end of
  // the test. Only clock_ is advanced below.
  const auto previous = oxplatform::SetClock(tick);
  auto connection = LoopbackConnection::Create(io_, IConnection::PortClass_5938, clock_->Factory());
  connection->UpdateRates();  // the first computation sets the start
  connection->SimulateRead(3000);
  connection->AddBytesSent(600);
  Poll();
  clock_->Advance(pt::milliseconds(999));
  // An update after less than a second must leave the start of the interval alone; if it moved the
  // start, the next step of 501 ms would again be too short to give a rate.
  connection->UpdateRates();
  EXPECT_EQ(connection->GetReceiveRate(), 0u) << "less than a second: no new rate";
  clock_->Advance(pt::milliseconds(501));
  connection->UpdateRates();
  // 999 + 501 = 1500 ms since the start: 3000 bytes / 1.5 s = 2000 and 600 / 1.5 s = 400.
  EXPECT_EQ(connection->GetReceiveRate(), 2000u);
  EXPECT_EQ(connection->GetSendRate(), 400u);

  // Returns the totals and sets them back to zero, together with both rates.
  const oxasiolib::TransferTotals totals = connection->TakeStatistics();
  EXPECT_EQ(totals.bytesReceived, 3000u);
  EXPECT_EQ(totals.bytesSent, 600u);
  EXPECT_EQ(connection->GetBytesReceived(), 0u);
  EXPECT_EQ(connection->GetBytesSent(), 0u);
  EXPECT_EQ(connection->GetReceiveRate(), 0u);
  EXPECT_EQ(connection->GetSendRate(), 0u);
  oxplatform::SetClock(previous);
}

TEST(IConnectionProxy, TheProxyAuthenticationHandlerIsOneProcessWideSlot) {
  // Relies on no other test leaving a handler behind, which is also why the slot is emptied again
  // at the end.
  EXPECT_FALSE(IConnection::GetProxyAuthenticationHandler());
  std::wstring asked;
  IConnection::SetProxyAuthenticationHandler(
      [&](const std::wstring& text, IConnection::ProxyAuthenticationReply reply) {
        asked = text;
        reply(true, oxhelper::ProxyOptions{L"proxy.example", 3128, L"user", std::nullopt});
      });
  std::optional<oxhelper::ProxyOptions> answer;
  // The handler replies before it returns, so the answer can be checked right after the call
  // without running a service.
  IConnection::GetProxyAuthenticationHandler()(L"Basic realm=\"x\"",
                                               [&](bool ok, const oxhelper::ProxyOptions& options) {
                                                 if (ok) answer = options;
                                               });
  EXPECT_EQ(asked, L"Basic realm=\"x\"");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->port, 3128);
  EXPECT_EQ(answer->user, std::optional<std::wstring>(L"user"));
  // A missing password arrives as missing and is not turned into an empty string.
  EXPECT_FALSE(answer->password);
  // The installed handler refers to a local of this test and must not outlive it.
  IConnection::SetProxyAuthenticationHandler({});
  EXPECT_FALSE(IConnection::GetProxyAuthenticationHandler());
}

}  // namespace

}  // namespace oxtest::i_connection_test
