/*
 * Exercises a container of connections, with its byte totals and wait timer, and the static
 * manager that lists connections by id. The fixture supplies an event loop and a clock moved by
 * hand, so timers and rates follow Advance, and Poll runs the handlers that became ready. Loopback
 * connections built on the same loop and clock go into the container, and the tests read back
 * counts, rates, log lines and timer outcomes. SetUp installs a statistics object through a free
 * function, and TearDown takes it back.
 */
#include "transport/connection/ConnectionContainer.h"

#include "core/runtime/Logging.h"
#include "platform/Clock.h"
#include "support/LogCapture.h"
#include "support/ManualClock.h"
#include "tests/transport/LoopbackConnection.h"
#include "transport/connection/CAsioStatistics.h"
#include "transport/connection/ConnectionManager.h"

#include <gtest/gtest.h>

#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <memory>
#include <string>
#include <vector>

namespace oxtest::connection_container_test {

namespace {

namespace pt = boost::posix_time;
namespace AsioGauge = oxasiolib::AsioGauge;
using oxasiolib::ConnectionContainer;
using oxasiolib::ConnectionManager;
using oxasiolib::IConnection;
using oxtest::transporttest::LoopbackConnection;

class ConnectionContainerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    oxhelper::SetLogLevel(50);
    oxasiolib::SetAsioStatistics(stats_);
  }
  void TearDown() override { oxasiolib::SetAsioStatistics(nullptr); }
  void Poll() {
    // An io_context that ran out of work stays stopped, and poll() would then return without
    // running new handlers. poll() itself never waits, so a pending timer can't block a test.
    io_.restart();
    io_.poll();
  }
  std::shared_ptr<LoopbackConnection> Make() {
    return LoopbackConnection::Create(io_, IConnection::PortClass_5938, clock_->Factory());
  }

  // Members are built in this order and destroyed in reverse; container_ takes io_ and the clock's
  // factory, so both must stand above it.
  boost::asio::io_context io_;
  std::shared_ptr<oxtest::ManualClock> clock_ = oxtest::ManualClock::Create();
  std::shared_ptr<oxasiolib::CAsioStatistics> stats_ = std::make_shared<oxasiolib::CAsioStatistics>();
  ConnectionContainer container_{77, io_, clock_->Factory()};
};

TEST_F(ConnectionContainerTest, AddRemoveAndLookUp) {
  auto a = Make();
  auto b = Make();
  EXPECT_FALSE(container_.HasConnections());
  EXPECT_EQ(container_.GetFirstConnection(), nullptr);
  container_.AddConnection(a, 4096);
  container_.AddConnection(b, 65536);
  // Duplicates are accepted: this second entry for a raises the count to 3 and replaces its chunk
  // size of 4096 by 1024.
  container_.AddConnection(a, 1024);
  EXPECT_EQ(a->GetReadChunkSize(), 1024u);
  EXPECT_EQ(b->GetReadChunkSize(), 65536u);
  EXPECT_EQ(container_.GetConnectionCount(), 3u);
  EXPECT_EQ(container_.GetFirstConnection(), a);

  // A connection added twice leaves with its first occurrence only.
  EXPECT_FALSE(container_.RemoveConnection(a));
  EXPECT_EQ(container_.GetConnections(), (std::vector<std::shared_ptr<IConnection>>{b, a}));
  container_.SetReadChunkSizeAll(512);
  EXPECT_EQ(a->GetReadChunkSize(), 512u);
  EXPECT_EQ(b->GetReadChunkSize(), 512u);

  LogCapture log;
  auto stranger = Make();
  EXPECT_FALSE(container_.RemoveConnection(stranger));
  EXPECT_TRUE(log.Contains(L"ConnectionContainer[77]::RemoveConnection(): Connection " +
                               std::to_wstring(stranger->GetConnectionID()) + L" not found",
                           400));
  EXPECT_EQ(container_.GetConnectionCount(), 2u);

  // The result says whether the container is now empty, not whether the connection was found:
  // removing b leaves a, so false; removing a leaves nothing, so true.
  EXPECT_FALSE(container_.RemoveConnection(b));
  EXPECT_TRUE(container_.RemoveConnection(a));
  EXPECT_FALSE(container_.HasConnections());
}

TEST_F(ConnectionContainerTest, TotalsOfRemovedConnectionsStayInTheStatistics) {
  auto tick = std::make_shared<oxplatform::ManualClock>();
  const auto previous = oxplatform::SetClock(tick);
  auto connection = Make();
  container_.AddConnection(connection, 1024);
  container_.GetStatistics();  // sets the start of the rate interval
  connection->SimulateRead(1000);
  connection->AddBytesSent(250);
  Poll();
  // The first GetStatistics call opened the interval, so 1000 bytes over 2 seconds give the rate
  // of 500 checked below.
  clock_->Advance(pt::seconds(2));
  const oxasiolib::ConnectionStatistics live = container_.GetStatistics();
  EXPECT_EQ(live.bytesReceived, 1000u);
  EXPECT_EQ(live.bytesSent, 250u);
  EXPECT_EQ(live.receiveRate, 500u);

  EXPECT_TRUE(container_.RemoveConnection(connection));
  EXPECT_EQ(connection->GetBytesReceived(), 0u) << "the container took the connection's totals";
  const oxasiolib::ConnectionStatistics after = container_.GetStatistics();
  EXPECT_EQ(after.bytesReceived, 1000u);
  EXPECT_EQ(after.bytesSent, 250u);
  EXPECT_EQ(after.receiveRate, 0u);
  EXPECT_EQ(after.sendRate, 0u);
  // The checks above are EXPECT, which carry on after a failure, so this restore is reached; a
  // failing ASSERT would return early and leave tick installed for later tests.
  oxplatform::SetClock(previous);
}

TEST_F(ConnectionContainerTest, TheTimerRunsUntilAConnectionComes) {
  std::vector<boost::system::error_code> outcomes;
  container_.ArmTimer(pt::seconds(30), [&](const boost::system::error_code& ec) { outcomes.push_back(ec); });
  // Only 10 of the 30 seconds pass, so the outcome seen after AddConnection comes from the adding
  // and not from the clock.
  clock_->Advance(pt::seconds(10));
  Poll();
  EXPECT_TRUE(outcomes.empty());
  container_.AddConnection(Make(), 1024);
  Poll();
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_EQ(outcomes[0], boost::asio::error::operation_aborted);

  // The container already holds a connection here, yet the wait runs its full 30 seconds and ends
  // without error: adding cancels the timer, presence doesn't.
  container_.ArmTimer(pt::seconds(30), [&](const boost::system::error_code& ec) { outcomes.push_back(ec); });
  clock_->Advance(pt::seconds(30));
  Poll();
  ASSERT_EQ(outcomes.size(), 2u);
  EXPECT_FALSE(outcomes[1]);
}

TEST_F(ConnectionContainerTest, StopAllStopsEveryConnectionAndClearLetsThemGo) {
  auto a = Make();
  auto b = Make();
  container_.AddConnection(a, 1024);
  container_.AddConnection(b, 1024);
  std::vector<boost::system::error_code> outcomes;
  container_.ArmTimer(pt::seconds(30), [&](const boost::system::error_code& ec) { outcomes.push_back(ec); });
  container_.StopAllConnections();
  Poll();
  EXPECT_EQ(outcomes.size(), 1u) << "the timer was cancelled";
  // Without a socket the half-close fails and the stop closes at once.
  EXPECT_TRUE(a->IsClosing());
  EXPECT_TRUE(b->IsClosing());
  EXPECT_EQ(container_.GetConnectionCount(), 2u) << "stopping leaves removal to the carrier";

  std::weak_ptr<LoopbackConnection> weak = a;
  // Drops the test's own reference, so the weak pointer can expire once Clear() releases the
  // container's.
  a.reset();
  container_.Clear();
  EXPECT_FALSE(container_.HasConnections());
  EXPECT_TRUE(weak.expired());
}

TEST_F(ConnectionContainerTest, TheManagerKeepsEachIdOnce) {
  auto connection = Make();
  LogCapture log;
  ConnectionManager::AddConnection(connection);
  EXPECT_EQ(stats_->GetGaugeValue(AsioGauge::ConnectionListSize), 1);
  // A second add of the same id is refused and logged, so the gauge stays at 1, whereas the
  // container takes duplicates.
  ConnectionManager::AddConnection(connection);
  EXPECT_EQ(stats_->GetGaugeValue(AsioGauge::ConnectionListSize), 1);
  const std::wstring id = std::to_wstring(connection->GetConnectionID());
  EXPECT_TRUE(log.Contains(L"ConnectionManager::AddConnection(): Inserting Connection " + id + L" failed", 300));

  ConnectionManager::RemoveConnection(connection);
  EXPECT_EQ(stats_->GetGaugeValue(AsioGauge::ConnectionListSize), 0);
  ConnectionManager::RemoveConnection(connection);
  EXPECT_EQ(stats_->GetGaugeValue(AsioGauge::ConnectionListSize), 0);
  EXPECT_TRUE(log.Contains(L"ConnectionManager::RemoveConnection(): Erasing Connection " + id + L" failed", 300));

  // The manager keeps a connection alive until it leaves.
  std::weak_ptr<LoopbackConnection> weak = connection;
  ConnectionManager::AddConnection(connection);
  connection.reset();
  EXPECT_FALSE(weak.expired());
  // lock() yields a temporary owner that ends with this statement; kept in a variable, it would
  // hold the connection alive and the next check would fail.
  ConnectionManager::RemoveConnection(weak.lock());
  EXPECT_TRUE(weak.expired());
}

}  // namespace

}  // namespace oxtest::connection_container_test
