/*
 * Pins down the fixed tables and the counting behaviour of the connection statistics. The first
 * tests work on an object of their own: they check names, links and external ids, then how a gauge
 * step also moves its linked counters, what the keep-alive signal shows its listeners, and that
 * steps from several threads add up. The last test goes through the shared pointer set with
 * SetAsioStatistics, which connections look up for themselves. That pointer outlives a test, so
 * the test sets it to null at its start and again at its end.
 */
#include "transport/connection/CAsioStatistics.h"

#include "tests/transport/LoopbackConnection.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

namespace oxtest::c_asio_statistics_test {

namespace {

namespace AsioCounter = oxasiolib::AsioCounter;
namespace AsioGauge = oxasiolib::AsioGauge;
using oxasiolib::CAsioStatistics;
using oxasiolib::CStatisticsBase;

TEST(CAsioStatistics, NamesLinksAndExternalIds) {
  CAsioStatistics stats;
  // The loops below run to a literal 42, so a table that grows must change these two expectations
  // and the loop bounds together.
  EXPECT_EQ(stats.GetCounterCount(), 42u);
  EXPECT_EQ(stats.GetGaugeCount(), 42u);
  EXPECT_EQ(stats.GetSeriesCount(), 0u);
  const struct {
    std::uint32_t index;
    const wchar_t* name;
  } counters[] = {{0, L"TransferRateI [B]"},          {1, L"TransferRateO [B]"},
                  {7, L"Connection not gracefully closed"}, {25, L"RM AddClient"},
                  {34, L"Received Cmd by Offline-Client"},   {41, L"Flume Messages"}},
    gauges[] = {{0, L"Active KeepAlives"},
                {8, L"Connection Count"},
                {9, L"Connection ListSize"},
                {13, L"Connection Port 5936"},
                {17, L"Connection Port UDP"},
                {23, L"Established IPv6 connection Port 5938"},
                {24, L"Established IPv6 connection port 8080"},
                {33, L"RemoteSession SessionType KeepAliveRequest"},
                {40, L"RemoteSession Type Udp"},
                {41, L"Flume Queue"}};
  for (const auto& c : counters) EXPECT_EQ(stats.GetCounterName(c.index), c.name) << c.index;
  for (const auto& g : gauges) EXPECT_EQ(stats.GetGaugeName(g.index), g.name) << g.index;
  for (std::uint32_t i = 0; i < 42; ++i) {
    EXPECT_FALSE(stats.GetCounterName(i).empty()) << i;
    EXPECT_FALSE(stats.GetGaugeName(i).empty()) << i;
  }

  // A gauge may name one counter for steps up and one for steps down. Gauge 7 has only the first,
  // so its out link is kNoLink.
  const struct {
    std::uint32_t gauge;
    std::uint32_t in;
    std::uint32_t out;
  } links[] = {{1, 25, 26}, {2, 27, 28}, {4, 30, 31}, {7, 32, CStatisticsBase::kNoLink}};
  // Both expectations start as kNoLink, so a gauge missing from the list above is checked to have
  // no links rather than being skipped.
  for (std::uint32_t g = 0; g < 42; ++g) {
    std::uint32_t in = CStatisticsBase::kNoLink;
    std::uint32_t out = CStatisticsBase::kNoLink;
    for (const auto& link : links) {
      if (link.gauge == g) {
        in = link.in;
        out = link.out;
      }
    }
    EXPECT_EQ(stats.GetGaugeInCounter(g), in) << g;
    EXPECT_EQ(stats.GetGaugeOutCounter(g), out) << g;
  }

  // Zero means the counter has no external id. The ids do not follow the index order: counter 17
  // has 10006, counter 18 has 10005 and counter 20 has 10000, so they cannot be computed from the
  // index.
  const std::uint32_t externalIds[42] = {0,     0,     0,     0,     0,     0,     0,     0, 0, 0, 0,
                                         10007, 10008, 10001, 10002, 10003, 10004, 10006, 10005, 0, 10000, 0,
                                         0,     0,     0,     0,     0,     0,     0,     0,     0, 0, 10009, 0,
                                         10010, 10011, 10012, 10013, 0,     0,     0,     0};
  for (std::uint32_t i = 0; i < 42; ++i) EXPECT_EQ(stats.GetCounterExternalId(i), externalIds[i]) << i;
}

TEST(CAsioStatistics, GaugesDriveTheirLinkedCounters) {
  CAsioStatistics stats;
  // A step returns the gauge's new value, and each step up also adds one to the in counter.
  EXPECT_EQ(stats.IncrementGauge(AsioGauge::RoutingMapClients), 1);
  EXPECT_EQ(stats.IncrementGauge(AsioGauge::RoutingMapClients), 2);
  EXPECT_EQ(stats.GetCounterValue(AsioCounter::RMAddClient), 2u);
  // Stepping down adds to the out counter and takes nothing from the in counter. After two steps
  // up and one down the gauge is 1, while the counters read 2 and 1.
  EXPECT_EQ(stats.DecrementGauge(AsioGauge::RoutingMapClients), 1);
  EXPECT_EQ(stats.GetCounterValue(AsioCounter::RMRemoveClient), 1u);
  EXPECT_EQ(stats.GetCounterValue(AsioCounter::RMAddClient), 2u);

  // Gauges are signed; one without links counts nothing else.
  EXPECT_EQ(stats.DecrementGauge(AsioGauge::ConnectionCount), -1);
  EXPECT_EQ(stats.IncrementGauge(AsioGauge::ConnectionCount), 0);
  EXPECT_EQ(stats.IncrementGauge(AsioGauge::RoutingMapConcurrentReaders), 1);
  EXPECT_EQ(stats.DecrementGauge(AsioGauge::RoutingMapConcurrentReaders), 0);
  EXPECT_EQ(stats.GetCounterValue(AsioCounter::RMReadClient), 1u) << "an in counter only";
  // Two added clients, one removed and one read make 4. The ConnectionCount steps and the reader
  // gauge's step down must contribute nothing to this sum.
  std::uint64_t total = 0;
  for (std::uint32_t i = 0; i < 42; ++i) total += stats.GetCounterValue(i);
  EXPECT_EQ(total, 4u) << "no other counter moved";

  stats.AddToCounter(AsioCounter::TransferRateI, 0);
  EXPECT_EQ(stats.GetCounterValue(AsioCounter::TransferRateI), 0u);
  stats.AddToCounter(AsioCounter::TransferRateI, 1500);
  // The third argument selects a separate value of the same counter. Without it value 0 is meant,
  // so 1500 stays there while 7 goes to value 3.
  stats.AddToCounter(AsioCounter::TransferRateI, 7, 3);
  EXPECT_EQ(stats.GetCounterValue(AsioCounter::TransferRateI), 1500u);
  EXPECT_EQ(stats.GetCounterValue(AsioCounter::TransferRateI, 3), 7u);

  // Indexes outside the tables change nothing.
  stats.AddToCounter(42, 5);
  // The counter index is valid here but the value index 8 is not. Counter 0 is TransferRateI, so
  // the last check expects its 1500 from above, neither 1505 nor 0.
  stats.AddToCounter(0, 5, 8);
  EXPECT_EQ(stats.IncrementGauge(42), 0);
  EXPECT_EQ(stats.GetGaugeValue(42), 0);
  EXPECT_EQ(stats.GetCounterValue(0), 1500u);
}

TEST(CAsioStatistics, KeepAliveEndedLowersGaugeZeroThenSignals) {
  CAsioStatistics stats;
  stats.IncrementGauge(AsioGauge::ActiveKeepAlives);
  stats.IncrementGauge(AsioGauge::ActiveKeepAlives);
  std::vector<std::int64_t> seen;
  // The listener reads the gauge while the signal is running. With two keep-alives active it must
  // see 1; a signal sent before the decrement would record 2, and a second signal would add
  // another entry.
  stats.KeepAliveEndedSignal.connect([&] { seen.push_back(stats.GetGaugeValue(AsioGauge::ActiveKeepAlives)); });
  stats.KeepAliveEnded();
  EXPECT_EQ(seen, std::vector<std::int64_t>{1});
}

// Three kinds of step run at once: a plain add, a gauge with a linked counter, and a gauge without
// links that goes far below zero. With 8 threads of 20000 rounds the results are 480000, 160000
// and -160000.
TEST(CAsioStatistics, StepsFromManyThreadsAreNeverLost) {
  CAsioStatistics stats;
  constexpr int kThreads = 8;
  constexpr int kSteps = 20000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kSteps; ++i) {
        stats.AddToCounter(AsioCounter::TransferRateO, 3);
        stats.IncrementGauge(AsioGauge::RoutingMapClients);
        stats.DecrementGauge(AsioGauge::ConnectionCount);
      }
    });
  }
  // The totals are exact only once the threads have finished, and the lambdas refer to the local
  // stats object, so the joins must come before the reads.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(stats.GetCounterValue(AsioCounter::TransferRateO), 3u * kThreads * kSteps);
  EXPECT_EQ(stats.GetGaugeValue(AsioGauge::RoutingMapClients), kThreads * kSteps);
  EXPECT_EQ(stats.GetCounterValue(AsioCounter::RMAddClient), static_cast<std::uint64_t>(kThreads * kSteps));
  EXPECT_EQ(stats.GetGaugeValue(AsioGauge::ConnectionCount), -kThreads * kSteps);
}

TEST(CAsioStatistics, CountingSitesCountIntoThePublishedObjectOnly) {
  boost::asio::io_context io;
  oxasiolib::SetAsioStatistics(nullptr);
  // Made while none is published: counts nowhere, and crashes nowhere.
  auto early = transporttest::LoopbackConnection::Create(io, oxasiolib::IConnection::PortClass_5938, {});
  early->AddBytesSent(10);

  // The test keeps its own reference, so the first object can still be read after another has been
  // published in its place.
  auto first = std::make_shared<CAsioStatistics>();
  oxasiolib::SetAsioStatistics(first);
  EXPECT_EQ(oxasiolib::GetAsioStatistics(), first);
  auto connection = transporttest::LoopbackConnection::Create(io, oxasiolib::IConnection::PortClass_5938, {});
  EXPECT_EQ(first->GetGaugeValue(AsioGauge::ConnectionCount), 1);

  // The network restarts with new counters: the connection leaves the counters it was counted in.
  auto second = std::make_shared<CAsioStatistics>();
  oxasiolib::SetAsioStatistics(second);
  // The connection was counted in the first object and must be taken off there, although the
  // second is now published. The early one was counted nowhere, so its end must not push the
  // second object's gauges to -1.
  connection.reset();
  early.reset();
  EXPECT_EQ(first->GetGaugeValue(AsioGauge::ConnectionCount), 0);
  EXPECT_EQ(second->GetGaugeValue(AsioGauge::ConnectionCount), 0);
  EXPECT_EQ(second->GetGaugeValue(AsioGauge::ConnectionPort5938), 0);
  oxasiolib::SetAsioStatistics(nullptr);
  EXPECT_EQ(oxasiolib::GetAsioStatistics(), nullptr);
}

}  // namespace

}  // namespace oxtest::c_asio_statistics_test
