// The connection map over connection doubles whose state the test sets, with
// a tick count the test sets and the cleanup timer's handler run by hand.
#include "encryption/securenetwork/SecureNetworkConnectionMap.h"

#include "core/runtime/RecurringTimer.h"
#include "encryption/crypto/RandomSource.h"
#include "support/LogCapture.h"
#include "tests/encryption/crypto/CryptoTestSupport.h"
#include "tests/peers/securenetwork/RecordingSecureNetwork.h"
#include "tests/peers/securenetwork/RecordingSecureNetworkConnection.h"
#include "tests/peers/securenetwork/TestSecureNetworkPlattform.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

namespace oxtest::secure_network_connection_map_test {
namespace {

using oxencrypt::ISecureNetworkConnection;
using Connection = RecordingSecureNetworkConnection;

// Records what the map asks of its timer; the test runs the handler.
class RecordingRecurringTimer : public oxhelper::IRecurringTimer {
 public:
  void Start() override { ++starts; }
  // Clears the handler as well as counting, so a test that wants to run the handler after a stop
  // has to copy it beforehand.
  void Stop() override {
    ++stops;
    handler = nullptr;
  }
  void Pause() override {}
  void SetInterval(const boost::posix_time::time_duration& value) override { interval = value; }
  boost::posix_time::time_duration GetInterval() const override { return interval; }

  // What the map wants done at each interval. No clock runs here: cleanup happens only when a test
  // calls this.
  std::function<void()> handler;
  boost::posix_time::time_duration interval;
  int starts = 0;
  int stops = 0;
};

class SecureNetworkConnectionMapTest : public ::testing::Test {
 protected:
  SecureNetworkConnectionMapTest() {
    // The map takes its clock, timer and randomness from outside. The lambdas capture the fixture
    // and read ticks at each call, so a test moves time forward by assigning to ticks.
    map = std::make_shared<oxencrypt::SecureNetworkConnectionMap>(
        factory, [this] { return ticks.load(); },
        [this](std::function<void()> handler, const boost::posix_time::time_duration& interval) {
          timer->handler = std::move(handler);
          timer->interval = interval;
          // Returns the fixture's own timer, so that the tests can reach the handler and interval
          // the map has set.
          return timer;
        },
        random);
    // Cleanup is started by a call of its own, after construction. A map on which this is not
    // called, like the second one in the ID test, can do without a timer factory.
    map->StartCleanup();
  }

  // Counts connections in the order they were made, over all maps that share the factory; an index
  // past the end throws.
  std::shared_ptr<Connection> Made(std::size_t index) const { return factory->Made().at(index); }
  std::shared_ptr<Connection> AsDouble(const oxencrypt::SecureNetworkConnectionPtr& connection) const {
    return std::dynamic_pointer_cast<Connection>(connection);
  }

  std::shared_ptr<RecordingSecureNetworkConnectionFactory> factory =
      std::make_shared<RecordingSecureNetworkConnectionFactory>();
  std::shared_ptr<DeterministicRandomSource> random = std::make_shared<DeterministicRandomSource>();
  std::shared_ptr<RecordingRecurringTimer> timer = std::make_shared<RecordingRecurringTimer>();
  // Atomic because the concurrency test has several threads read it through the map's clock.
  std::atomic<std::uint64_t> ticks{1000};
  std::shared_ptr<RecordingSecureNetwork> network = std::make_shared<RecordingSecureNetwork>(
      std::make_shared<TestSecureNetworkPlattform>(1, std::vector<std::uint32_t>{}));
  // Declared last and so destroyed first, while the clock and timer that its callbacks use still
  // exist.
  std::shared_ptr<oxencrypt::SecureNetworkConnectionMap> map;
};

TEST_F(SecureNetworkConnectionMapTest, ConnectionIDsStartAtARandomValueAndCountUp) {
  std::uint8_t drawn[4];
  // The deterministic source gives each new generator the same bytes, so the test can draw the
  // four bytes that the map drew for its first ID.
  random->CreateGenerator()->GenerateBlock(drawn, sizeof drawn);
  // Puts the bytes together with the lowest first: 1, 2, 0, 0 would give 1 + 2 * 256 = 513. The
  // last byte is cast before the shift because a value of 128 or more, shifted by 24, does not fit
  // a signed int.
  const std::uint32_t first = drawn[0] | drawn[1] << 8 | drawn[2] << 16 | static_cast<std::uint32_t>(drawn[3]) << 24;

  map->GetConnection(5, network);
  map->CreateIncomingConnection(5);
  map->GetConnection(6, network);
  ASSERT_EQ(factory->Made().size(), 3u);
  // Connections the device opens and those it accepts draw on one counter, regardless of the peer.
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(Made(i)->GetConnectionID(), first + i);
  EXPECT_EQ(Made(0)->GetRole(), ISecureNetworkConnection::kRoleConnecting);
  EXPECT_EQ(Made(1)->GetRole(), ISecureNetworkConnection::kRoleAccepting);

  // Another source gives another start.
  auto other = std::make_shared<oxencrypt::SecureNetworkConnectionMap>(
      factory, [] { return 0; }, nullptr, std::make_shared<DeterministicRandomSource>(std::string(32, 'x')));
  other->CreateIncomingConnection(5);
  EXPECT_NE(factory->Made().back()->GetConnectionID(), first);
}

TEST_F(SecureNetworkConnectionMapTest, SendsGoOverOneConnectingConnectionPerPeer) {
  const auto first = map->GetConnection(5, network);
  EXPECT_EQ(AsDouble(first)->Connects(), 1);
  // A second request for the same peer returns the existing connection and must not connect it
  // again, hence the unchanged count below.
  EXPECT_EQ(map->GetConnection(5, network), first);
  EXPECT_EQ(AsDouble(first)->Connects(), 1);
  EXPECT_NE(map->GetConnection(6, network), first);

  // When an ID has only a connection the peer opened, sends get one of their own.
  const auto incoming = map->CreateIncomingConnection(7);
  EXPECT_EQ(AsDouble(incoming)->Connects(), 0);
  const auto outgoing = map->GetConnection(7, network);
  EXPECT_NE(outgoing, incoming);
  EXPECT_EQ(outgoing->GetRole(), ISecureNetworkConnection::kRoleConnecting);
  EXPECT_EQ(AsDouble(outgoing)->Connects(), 1);

  // A closed connection is not handed out again.
  first->Close();
  const auto replacement = map->GetConnection(5, network);
  EXPECT_NE(replacement, first);
  // Five in all: one each for 5 and 6, the incoming and the outgoing one for 7, and the
  // replacement for 5. The repeated request made none.
  EXPECT_EQ(factory->Made().size(), 5u);
}

// Every ClientHello costs the device a signature: a sender gets only a few
// accepting connections in their handshake at a time.
TEST_F(SecureNetworkConnectionMapTest, ASenderHasOnlyAFewAcceptingConnectionsInTheirHandshake) {
  // Taken from the map, so the test follows a change of the limit; it needs a cap of at least two,
  // since two places are freed further down.
  constexpr std::size_t kCap = oxencrypt::SecureNetworkConnectionMap::kMaxHalfOpenPerSender;
  std::vector<oxencrypt::SecureNetworkConnectionPtr> halfOpen;
  for (std::size_t i = 0; i < kCap; ++i) halfOpen.push_back(map->CreateIncomingConnection(700));
  for (const auto& connection : halfOpen) ASSERT_TRUE(connection);
  map->GetConnection(700, network);  // the device's own connection does not count

  LogCapture log;
  // Refusal is a null result, which callers of CreateIncomingConnection have to expect; the other
  // refusals in this test look the same.
  EXPECT_EQ(map->CreateIncomingConnection(700), nullptr);
  EXPECT_TRUE(log.Contains(L"SecureNetworkConnectionMap: CreateIncomingConnection: " + std::to_wstring(kCap) +
                               L" connections from 700 are in their handshake already, another one is refused",
                           200));
  // The cap's accepting connections plus the device's own one to 700. The limit has to be checked
  // before the factory is asked, or the refused connection would be counted here.
  EXPECT_EQ(factory->Made().size(), kCap + 1) << "a refused connection was made anyway";
  EXPECT_TRUE(map->CreateIncomingConnection(800)) << "another sender is not held back";

  // A connection that leaves its handshake, either way, frees its place.
  AsDouble(halfOpen[0])->Establish({700});
  // The freed place is taken at once and the next request is refused again, so leaving a handshake
  // frees exactly one place.
  EXPECT_TRUE(map->CreateIncomingConnection(700));
  EXPECT_EQ(map->CreateIncomingConnection(700), nullptr);
  halfOpen[1]->Reset();
  EXPECT_TRUE(map->CreateIncomingConnection(700));
  EXPECT_EQ(map->CreateIncomingConnection(700), nullptr);
}

TEST_F(SecureNetworkConnectionMapTest, ConnectionsAreFiledUnderTheIDsTheirHandshakeAllows) {
  // Before the handshake the peer is known only by the ID the connection was asked for, here 5000,
  // and it is filed under that.
  const auto connection = map->GetConnection(5000, network);
  const std::uint32_t id = connection->GetConnectionID();
  EXPECT_EQ(map->FindConnection(5000, id), connection);

  // The handshake allows 9 and 5 but not 5000, so the connection moves: it is entered under both
  // new IDs and taken out from under the old one.
  AsDouble(connection)->Establish({9, 5});
  EXPECT_EQ(map->GetConnection(5, network), connection);
  EXPECT_EQ(map->GetConnection(9, network), connection);
  EXPECT_EQ(map->FindConnection(9, id), connection);
  EXPECT_EQ(map->FindConnection(5000, id), nullptr);
  // A lookup needs both parts to match: peer 5 is right here, but the connection ID is one too
  // high.
  EXPECT_EQ(map->FindConnection(5, id + 1), nullptr);
  // Asking for the ID it was made for makes a new connection.
  EXPECT_NE(map->GetConnection(5000, network), connection);

  // Once closed, under none.
  AsDouble(connection)->Reset();
  EXPECT_EQ(map->FindConnection(5, id), nullptr);
  EXPECT_EQ(map->FindConnection(9, id), nullptr);
  EXPECT_NE(map->GetConnection(5, network), connection);
}

TEST_F(SecureNetworkConnectionMapTest, IdleConnectionsAreResetAfterFiveMinutes) {
  // The map looks for idle connections every ten seconds, so one can stay a little longer than its
  // five minutes.
  EXPECT_EQ(timer->interval, boost::posix_time::seconds(10));
  ASSERT_TRUE(timer->handler);

  // Below 300000 ms of tick count nothing is removed, however old.
  ticks = 0;
  const auto early = map->GetConnection(1, network);
  ticks = 299999;
  timer->handler();
  EXPECT_EQ(AsDouble(early)->Resets(), 0);

  ticks = 400000;
  // This one and the next are made at the same tick. Only the lookup at 400002 sets them apart,
  // which shows that FindConnection counts as use: without it both would be 300002 ms idle and
  // both be reset.
  const auto exact = map->GetConnection(2, network);
  const auto over = map->CreateIncomingConnection(3);
  ticks = 400001;
  const auto established = map->GetConnection(4, network);
  AsDouble(established)->Establish({4});
  ticks = 400002;
  map->FindConnection(2, exact->GetConnectionID());  // used again: 300000 ms idle at 700002
  ticks = 700002;
  timer->handler();
  // Last used at tick 0 and so idle for 700002 ms; the first run spared it at 299999.
  EXPECT_EQ(AsDouble(early)->Resets(), 1);
  EXPECT_EQ(AsDouble(over)->Resets(), 1);         // 300002 ms
  EXPECT_EQ(AsDouble(established)->Resets(), 1);  // 300001 ms, established or not
  // The limit itself is still allowed: a connection has to be idle for more than 300000 ms to be
  // reset.
  EXPECT_EQ(AsDouble(exact)->Resets(), 0);        // exactly 300000 ms
  EXPECT_EQ(map->GetAllConnections(), (std::vector<oxencrypt::SecureNetworkConnectionPtr>{exact}));
  EXPECT_EQ(map->FindConnection(4, established->GetConnectionID()), nullptr);
}

TEST_F(SecureNetworkConnectionMapTest, AllConnectionsInOrderOfLastUse) {
  ticks = 10;
  const auto a = map->GetConnection(1, network);
  ticks = 20;
  const auto b = map->CreateIncomingConnection(2);
  ticks = 30;
  const auto c = map->GetConnection(3, network);
  ticks = 40;
  // The repeated request renews the time of last use, moving the first connection from the front
  // to the back. The list runs from the longest unused to the latest used: 20, 30, 40.
  map->GetConnection(1, network);
  EXPECT_EQ(map->GetAllConnections(), (std::vector<oxencrypt::SecureNetworkConnectionPtr>{b, c, a}));
}

TEST_F(SecureNetworkConnectionMapTest, ClosingConnections) {
  const auto a = map->GetConnection(1, network);
  // The same peer has a connection in each direction, and CloseConnectionsTo has to reset both of
  // them.
  const auto b = map->CreateIncomingConnection(1);
  const auto c = map->GetConnection(2, network);
  map->CloseConnectionsTo(1);
  EXPECT_EQ(AsDouble(a)->Resets(), 1);
  EXPECT_EQ(AsDouble(b)->Resets(), 1);
  EXPECT_EQ(AsDouble(c)->Resets(), 0);
  EXPECT_EQ(map->GetAllConnections(), (std::vector<oxencrypt::SecureNetworkConnectionPtr>{c}));

  // Closing all closes without the state-change path and forgets them.
  LogCapture log;
  // Unlike CloseConnectionsTo, this calls Close and not Reset on the connections, so the map has
  // to clear its own entries without waiting for their reports.
  map->CloseAllConnections();
  EXPECT_EQ(AsDouble(c)->Closes(), 1);
  EXPECT_EQ(AsDouble(c)->Resets(), 0);
  EXPECT_TRUE(map->GetAllConnections().empty());
  EXPECT_EQ(map->FindConnection(2, c->GetConnectionID()), nullptr);
  // A connection the map forgot reports its reset in vain.
  c->Reset();
  EXPECT_TRUE(log.Contains(L"SecureNetworkConnectionMap: UpdateConnection: Update non existing ID in map", 300));
}

TEST_F(SecureNetworkConnectionMapTest, ResettingAnUnknownConnectionIsLogged) {
  const auto connection = map->GetConnection(1, network);
  // The first reset makes the map forget the connection. The log capture starts only after it, so
  // the single line expected below comes from the second reset, which finds no entry.
  connection->Reset();
  LogCapture log;
  connection->Reset();
  EXPECT_EQ(log.Lines(), (std::vector<std::pair<int, std::wstring>>{
                             {300, L"SecureNetworkConnectionMap: UpdateConnection: Update non existing ID in map"}}));
}

TEST_F(SecureNetworkConnectionMapTest, StopIsFinal) {
  const auto before = map->GetConnection(1, network);
  map->Stop();
  EXPECT_EQ(AsDouble(before)->Closes(), 1);
  EXPECT_TRUE(map->GetAllConnections().empty());
  EXPECT_EQ(map->FindConnection(1, before->GetConnectionID()), nullptr);

  // Made, but reset at once and never connected or entered.
  LogCapture log;
  // After Stop callers still get a connection and not null, but one that is already reset.
  const auto after = map->GetConnection(1, network);
  const auto incoming = map->CreateIncomingConnection(1);
  ASSERT_TRUE(after && incoming);
  EXPECT_EQ(AsDouble(after)->Resets(), 1);
  EXPECT_EQ(AsDouble(after)->Connects(), 0);
  EXPECT_EQ(AsDouble(incoming)->Resets(), 1);
  EXPECT_EQ(map->FindConnection(1, after->GetConnectionID()), nullptr);
  EXPECT_TRUE(map->GetAllConnections().empty());
  // Resetting a connection that was never entered must not produce the "non existing ID" line that
  // a late reset causes elsewhere.
  EXPECT_TRUE(log.Lines().empty());
}

TEST_F(SecureNetworkConnectionMapTest, RelaysWhatEveryConnectionReceives) {
  std::vector<std::uint32_t> senders;
  const auto registration = map->RegisterReceiver(
      [&senders](const oxencrypt::ReceiveCallbackData& data) { senders.push_back(data.senderID); });
  // One connection of each direction, both made after the receiver was registered: a single
  // registration on the map covers connections that come later.
  const auto a = AsDouble(map->GetConnection(1, network));
  const auto b = AsDouble(map->CreateIncomingConnection(2));
  oxencrypt::ReceiveCallbackData data;
  data.senderID = 1;
  a->Deliver(data);
  data.senderID = 2;
  b->Deliver(data);
  EXPECT_EQ(senders, (std::vector<std::uint32_t>{1, 2}));
}

TEST_F(SecureNetworkConnectionMapTest, ConnectionsHoldTheMapWeakly) {
  const auto connection = AsDouble(map->GetConnection(1, network));
  const std::weak_ptr<oxencrypt::SecureNetworkConnectionMap> weak = map;
  // Copied before the map goes, because the timer's Stop clears its handler; the copy stands for a
  // run that was already under way.
  const auto cleanup = timer->handler;
  map.reset();
  // The test still holds a connection and the cleanup handler, so the map can only be gone if
  // neither of them owns it.
  EXPECT_TRUE(weak.expired());
  EXPECT_EQ(timer->stops, 1);
  // Nothing reaches the gone map.
  connection->Establish({1});
  connection->Deliver({});
  connection->Reset();
  // The handler has to notice that the map is gone and return without doing anything.
  cleanup();
}

TEST_F(SecureNetworkConnectionMapTest, ConcurrentUseKeepsTheIndexesWhole) {
  std::vector<std::thread> threads;
  for (std::uint32_t t = 0; t < 4; ++t) {
    threads.emplace_back([this, t] {
      for (std::uint32_t i = 0; i < 200; ++i) {
        // Each thread has twenty peers of its own, thread 2 for example 2000 to 2019, and comes
        // back to each ten times. No peer is shared, so what the threads contend for is the map's
        // common indexes.
        const std::uint32_t peer = t * 1000 + i % 20;
        const auto connection = AsDouble(map->GetConnection(peer, network));
        // Files the connection under a second ID as well, 102000 for peer 2000. Every 21st round,
        // starting with 0, also resets it right away, so entries under several IDs are removed
        // while other threads add theirs.
        if (i % 3 == 0) connection->Establish({peer, peer + 100000});
        if (i % 7 == 0) connection->Reset();
        // The result is not checked, as a reset connection is rightly not found; the call is there
        // to read the indexes while they change.
        map->FindConnection(peer + 100000, connection->GetConnectionID());
        if (i % 50 == 0) map->GetAllConnections();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // Far more than 300000 ms after the tick 1000 at which all connections were last used, so one
  // cleanup has to remove whatever the threads left. An entry that stayed behind in the list would
  // show up in the check.
  ticks = 10000000;
  timer->handler();
  EXPECT_TRUE(map->GetAllConnections().empty());
}

}  // namespace
}  // namespace oxtest::secure_network_connection_map_test
