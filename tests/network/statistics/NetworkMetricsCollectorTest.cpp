// The network metrics of a session: what the carriers publish through the
// real remote session, kept per carrier type and read for the carrier in a
// role, before, during and after a carrier switch, and after the detach.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "network/session/OXSessionInformation.h"
#include "network/statistics/NetworkMetricsCollector.h"
#include "support/LogCapture.h"
#include "tests/network/session/SessionControlWorld.h"
#include "transport/session/NetworkMetrics.h"

namespace oxtest::network_metrics_collector_test {
namespace {

using oxasiolib::NetworkMetrics;
using oxhelper::CarrierType;
using oxnetwork::NetworkMetricsCollector;
using sessiontest::ControlWorld;

constexpr const wchar_t* kReplaced = L"RemoteSession::SetPublishNetworkMetricsFun(): A callback already exists.";

// A record of the world with the product's collector over a remote session
// with a Router and a UdpToPartner carrier (the Router one carrying it).
class NetworkMetricsCollectorTest : public ::testing::Test {
 protected:
  NetworkMetricsCollector& Collector() {
    return static_cast<NetworkMetricsCollector&>(*session->networkMetricsCollector);
  }
  void SwitchToUdp() {
    remote->GetCarrierContainer().SwitchToCarrier(
        CarrierType::UdpToPartner, [](bool) {}, nullptr);
    world.Pump();
  }

  ControlWorld world;
  const std::shared_ptr<oxnetwork::OXSessionInformation> session = world.Session();
  const std::shared_ptr<oxasiolib::RemoteSession> remote =
      world.Remote(*session, {CarrierType::Router, CarrierType::UdpToPartner});
};

// Each role reads the entry of its carrier's type: before any publication 0;
// a record for another type leaves the primary carrier's value alone; after
// the switch the same role reads the UDP carrier's. The 32-bit value is the
// partner bandwidth, saturated.
TEST_F(NetworkMetricsCollectorTest, ARoleReadsWhatItsCarrierPublishedLast) {
  for (const CarrierType role : {CarrierType::PrimaryCarrier, CarrierType::PassiveCarrier, CarrierType::BestCarrier}) {
    EXPECT_EQ(Collector().GetSmoothedValue(role), 0u) << static_cast<int>(role);
  }
  Collector().SubscribeRemoteSession(remote);
  remote->PublishNetworkMetrics({30000, 700}, CarrierType::Router);
  remote->PublishNetworkMetrics({20000, 1ULL << 33}, CarrierType::UdpToPartner);
  EXPECT_EQ(Collector().GetSmoothedValue(CarrierType::PrimaryCarrier), 700u);
  remote->PublishNetworkMetrics({30000, 800}, CarrierType::Router);
  EXPECT_EQ(Collector().GetSmoothedValue(CarrierType::PrimaryCarrier), 800u);

  SwitchToUdp();
  ASSERT_EQ(remote->GetCurrentCarrierType(), CarrierType::UdpToPartner);
  EXPECT_EQ(Collector().GetSmoothedValue(CarrierType::PrimaryCarrier), 4294967295u);
  // A type no carrier has is dropped; the table stays as it was.
  remote->PublishNetworkMetrics({1, 5}, static_cast<CarrierType>(7));
  remote->PublishNetworkMetrics({1, 5}, CarrierType::PrimaryCarrier);
  EXPECT_EQ(Collector().GetSmoothedValue(CarrierType::PrimaryCarrier), 4294967295u);
}

// While a switch runs the carrier lookup finds no carrier (where it would
// throw, on a timer's worker thread): the reader gets the entry of type 0.
TEST_F(NetworkMetricsCollectorTest, DuringACarrierSwitchTheReaderGetsTheEntryOfNoCarrier) {
  Collector().SubscribeRemoteSession(remote);
  remote->PublishNetworkMetrics({30000, 700}, CarrierType::Router);
  remote->PublishNetworkMetrics({30000, 900}, CarrierType::UdpToPartner);
  ControlWorld::CarrierOf(*remote, CarrierType::Router)->holdDeactivation = true;
  SwitchToUdp();
  ASSERT_EQ(remote->GetCurrentCarrierType(), CarrierType::Transitioning);
  EXPECT_EQ(Collector().GetSmoothedValue(CarrierType::PrimaryCarrier), 0u);
  remote->PublishNetworkMetrics({1, 11}, CarrierType::None);
  EXPECT_EQ(Collector().GetSmoothedValue(CarrierType::PrimaryCarrier), 11u);
  ControlWorld::CarrierOf(*remote, CarrierType::Router)->ReleaseDeactivation();
  world.Pump();
  EXPECT_EQ(Collector().GetSmoothedValue(CarrierType::PrimaryCarrier), 900u);
}

// A second subscription replaces the first (the remote session warns); the
// detach removes the function and with it the remote session's hold on the
// record: later publications are not kept, the values stay readable. Without
// a remote session nothing is installed, and a gone one reads entry 0.
TEST_F(NetworkMetricsCollectorTest, AfterTheDetachPublicationsNoLongerArrive) {
  LogCapture log;
  Collector().SubscribeRemoteSession(nullptr);
  remote->PublishNetworkMetrics({1, 300}, CarrierType::Router);
  EXPECT_EQ(Collector().GetSmoothedValue(CarrierType::PrimaryCarrier), 0u);

  const long unheld = session.use_count();
  Collector().SubscribeRemoteSession(remote);
  EXPECT_FALSE(log.Contains(kReplaced));
  Collector().SubscribeRemoteSession(remote);
  EXPECT_TRUE(log.Contains(kReplaced, 200));
  EXPECT_EQ(session.use_count(), unheld + 1) << "the installed function holds the record once";
  remote->PublishNetworkMetrics({1, 400}, CarrierType::Router);

  session->networkMetricsCollector->Shutdown();
  EXPECT_EQ(session.use_count(), unheld);
  remote->PublishNetworkMetrics({1, 500}, CarrierType::Router);
  EXPECT_EQ(Collector().GetSmoothedValue(CarrierType::PrimaryCarrier), 400u);

  // The remote session gone: entry 0 (none was published).
  session->remoteSession.reset();
  EXPECT_EQ(Collector().GetSmoothedValue(CarrierType::PrimaryCarrier), 0u);
  session->networkMetricsCollector->Shutdown();
}

}  // namespace
}  // namespace oxtest::network_metrics_collector_test
