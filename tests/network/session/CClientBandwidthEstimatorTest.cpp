// The session's bandwidth figures over a real remote session with a Router
// and a UdpToPartner carrier: the router's results merged with the device's
// own, the report that reaches the GUI process, the session's lowest capacity
// and highest round-trip time, and which results are logged.

#include "network/session/CClientBandwidthEstimator.h"

#include "core/bandwidth/ClientBandwidthResult.h"
#include "core/commands/BCommand.h"
#include "core/commands/ByteArrayHelper.h"
#include "network/session/BandwidthTest.h"
#include "network/session/CarrierControl.h"
#include "network/session/OXSessionInformation.h"
#include "tests/network/session/SessionControlWorld.h"
#include "tests/support/LogCapture.h"
#include "transport/carrier/Carrier.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace oxtest::client_bandwidth_estimator_test {
namespace {

using oxhelper::BCommand;
using oxhelper::CarrierType;
using oxhelper::ClientBandwidthResult;
using oxnetwork::BandwidthTest;
using oxnetwork::CClientBandwidthEstimator;
using sessiontest::ControlWorld;

constexpr std::uint32_t kOwnId = 11;
constexpr std::uint32_t kPartnerId = 123456789;

ClientBandwidthResult Local(std::int32_t kind, std::uint32_t value, std::int32_t reliability) {
  return ClientBandwidthResult{0, kind, value, reliability};
}

// The router's command (meeting-authentication type 9) with lists 100 and 102.
BCommand RouterResults(const std::vector<oxhelper::ByteArrayTuple>& capacities,
                       const std::vector<oxhelper::ByteArrayTuple>& roundTrips) {
  BCommand command = sessiontest::Command(9, 8);
  command.AddParamVectorOfByteArray(BandwidthTest::kParamCapacities, capacities);
  command.AddParamVectorOfByteArray(BandwidthTest::kParamRoundTrips, roundTrips);
  return command;
}

std::vector<oxhelper::ByteArrayTuple> Records(const std::vector<ClientBandwidthResult>& records) {
  std::vector<oxhelper::ByteArrayTuple> elements;
  for (const auto& record : records) elements.push_back(oxhelper::ClientBandwidthResultToByteArray(record));
  return elements;
}

class CClientBandwidthEstimatorTest : public ::testing::Test {
 protected:
  CClientBandwidthEstimatorTest() {
    session->sessionId = 99;
    session->localClientId = kOwnId;
    session->partnerClientId = {kPartnerId, 0};
  }

  // The estimator the record's factory makes for the carrier of that role.
  std::shared_ptr<CClientBandwidthEstimator> EstimatorOn(CarrierType role) {
    auto carrier = ControlWorld::CarrierOf(*remote, role);
    carrier->StartBandwidthEstimator(session->bandwidthEstimatorFactory);
    world.Pump();
    return std::dynamic_pointer_cast<CClientBandwidthEstimator>(carrier->GetBandwidthEstimator());
  }

  BandwidthTest& Test() { return static_cast<BandwidthTest&>(*session->bandwidthTest); }

  // The records of the reports of that kind that reached the GUI process.
  std::vector<std::vector<ClientBandwidthResult>> Reports(std::int32_t kind) {
    world.Pump();
    std::vector<std::vector<ClientBandwidthResult>> reports;
    for (const auto& command : world.gui->All(2, 22)) {
      if (command->GetParamInt(1).second != kind) continue;
      EXPECT_EQ(command->GetParamUInt(252).second, 99u);
      reports.push_back(oxhelper::ByteArrayHelper::ByteArrayTupleToVector<ClientBandwidthResult>(
                            command->GetParam(2),
                            [](const std::uint8_t* bytes, std::uint32_t length) {
                              return oxhelper::ClientBandwidthResultFromByteArray(bytes, length);
                            })
                            .second);
    }
    return reports;
  }

  ControlWorld world;
  const std::shared_ptr<oxnetwork::OXSessionInformation> session = world.Session();
  const std::shared_ptr<oxasiolib::RemoteSession> remote =
      world.Remote(*session, {CarrierType::Router, CarrierType::UdpToPartner});
};

// Over the router carrier each participant's figure combines the router's and
// the own: the lower capacity, the summed round-trip time (held at the
// field's largest value), the lower reliability; level 0 and the device's
// own id are left out. The session keeps the lowest capacity and the highest
// round-trip time of the report.
TEST_F(CClientBandwidthEstimatorTest, RouterResultsMergeWithTheOwnOverTheRouterCarrier) {
  auto estimator = EstimatorOn(CarrierType::Router);
  ASSERT_TRUE(estimator);
  estimator->ReportResult(Local(1, 2000, 2));
  estimator->ReportResult(Local(2, 30000, 2));
  BCommand command = RouterResults(
      Records({{7, 1, 5000, 3}, {9, 1, 1500, 1}, {kOwnId, 1, 100, 3}, {12, 1, 900, 0}}),
      Records({{7, 2, 20000, 3}, {13, 2, 0xFFFFFFF0u, 2}}));
  session->ProcessWithMember(session->meetingAuthenticationReceiver.get(), command);

  const auto capacities = Reports(1);
  ASSERT_FALSE(capacities.empty());
  EXPECT_EQ(capacities.back(), (std::vector<ClientBandwidthResult>{{7, 1, 2000, 2}, {9, 1, 1500, 1}}));
  EXPECT_EQ(Test().GetCapacity(), 1500);
  const auto roundTrips = Reports(2);
  ASSERT_FALSE(roundTrips.empty());
  EXPECT_EQ(roundTrips.back(),
            (std::vector<ClientBandwidthResult>{{7, 2, 50000, 2}, {13, 2, 0xFFFFFFFFu, 2}}));
  EXPECT_EQ(Test().GetRoundTripTime(), 0xFFFFFFFFu);
  // The session's statistics read the same figures through the slot.
  EXPECT_EQ(session->bandwidthTest->GetCapacityEstimate(), 1500);
  EXPECT_EQ(session->bandwidthTest->GetLatencyMicroseconds(), 0xFFFFFFFFu);
}

// Over the UDP carrier to the partner the own result is the partner's: one
// record with the partner's id, reported as soon as it is measured.
TEST_F(CClientBandwidthEstimatorTest, OverTheUdpCarrierTheOwnResultIsThePartners) {
  remote->GetCarrierContainer().SwitchToCarrier(CarrierType::UdpToPartner, [](bool) {}, nullptr);
  world.Pump();
  ASSERT_EQ(session->carrierControl->GetCarrierType(), CarrierType::UdpToPartner);
  auto estimator = EstimatorOn(CarrierType::UdpToPartner);
  ASSERT_TRUE(estimator);
  LogCapture log;
  estimator->ReportResult(Local(2, 42000, 2));
  EXPECT_EQ(Reports(2), (std::vector<std::vector<ClientBandwidthResult>>{{{static_cast<std::int32_t>(kPartnerId), 2,
                                                                          42000, 2}}}));
  EXPECT_EQ(Test().GetRoundTripTime(), 42000u);
  EXPECT_TRUE(log.Contains(L"Estimated RTT to 123456789: 42 ms, Reliability: 2, Carrier: 2", 70));
}

// The own results: the first notable one of a kind, then only a change of at
// least ten percent; a final result once at level 100 (and, as the first
// notable one, at 70 too); a result of reliability 1 never, though it is
// still reported.
TEST_F(CClientBandwidthEstimatorTest, OwnResultsAreLoggedWhenNotable) {
  auto estimator = EstimatorOn(CarrierType::Router);
  ASSERT_TRUE(estimator);
  estimator->SetRouterResults(1, {{7, 1, 5000, 3}});
  LogCapture log;
  const auto capacityLine = [](int value, int reliability) {
    return L"Estimated Bandwidth Capacity to Router: " + std::to_wstring(value) +
           L" kbit/s, Reliability: " + std::to_wstring(reliability) + L", Carrier: 1";
  };
  for (std::uint32_t value : {1000u, 1050u, 1200u}) estimator->ReportResult(Local(1, value, 2));
  EXPECT_TRUE(log.Contains(capacityLine(1000, 2), 70));
  EXPECT_FALSE(log.Contains(capacityLine(1050, 2)));
  EXPECT_TRUE(log.Contains(capacityLine(1200, 2), 70));

  estimator->ReportResult(Local(1, 100, 1));
  EXPECT_FALSE(log.Contains(capacityLine(100, 1)));
  ASSERT_FALSE(Reports(1).empty());
  EXPECT_EQ(Reports(1).back(), (std::vector<ClientBandwidthResult>{{7, 1, 100, 1}}));

  log.Clear();
  estimator->ReportResult(Local(2, 30000, 3));
  estimator->ReportResult(Local(2, 30000, 3));
  int finals = 0;
  int firsts = 0;
  for (const auto& [level, text] : log.Lines()) {
    if (text.find(L"Estimated RTT to Router: 30 ms, Reliability: 3, Carrier: 1") == std::wstring::npos) continue;
    (level == 100 ? finals : firsts) += 1;
  }
  EXPECT_EQ(finals, 1);
  EXPECT_EQ(firsts, 1);
}

// The router's results, per participant: the first notable one, then a change
// of ten percent; a short element is an all-zero record and never logged.
// Past 1,024 remembered ids a new id is logged at every notable result.
TEST_F(CClientBandwidthEstimatorTest, RouterResultsAreLoggedPerParticipantWithABoundedMemory) {
  auto estimator = EstimatorOn(CarrierType::Router);
  ASSERT_TRUE(estimator);
  LogCapture log;
  std::vector<oxhelper::ByteArrayTuple> elements = Records({{7, 1, 5000, 2}});
  elements.push_back({12, oxhelper::AllocateByteBuffer(12)});
  BCommand first = RouterResults(elements, {});
  session->ProcessWithMember(session->meetingAuthenticationReceiver.get(), first);
  EXPECT_TRUE(log.Contains(L"Estimated Bandwidth Capacity to 7: 5000 kbit/s, Reliability: 2, Carrier: 1", 70));
  EXPECT_FALSE(log.Contains(L"Estimated Bandwidth Capacity to 0:"));
  EXPECT_FALSE(log.Contains(L"Estimated RTT to 0:"));
  log.Clear();
  estimator->SetRouterResults(1, {{7, 1, 5400, 2}});
  EXPECT_FALSE(log.Contains(L"Estimated Bandwidth Capacity to 7:"));
  estimator->SetRouterResults(1, {{7, 1, 5600, 2}});
  EXPECT_TRUE(log.Contains(L"Estimated Bandwidth Capacity to 7: 5600 kbit/s", 70));

  std::vector<ClientBandwidthResult> many;
  for (std::int32_t id = 1000; id < 1000 + 1100; ++id) many.push_back({id, 2, 10000, 3});
  estimator->SetRouterResults(2, many);
  log.Clear();
  estimator->SetRouterResults(2, many);
  EXPECT_FALSE(log.Contains(L"Estimated RTT to 1000:"));
  EXPECT_FALSE(log.Contains(L"Estimated RTT to 2022:"));
  EXPECT_TRUE(log.Contains(L"Estimated RTT to 2024: 10 ms, Reliability: 3, Carrier: 1", 100));
  EXPECT_TRUE(log.Contains(L"Estimated RTT to 2099: 10 ms, Reliability: 3, Carrier: 1", 70));
}

// A list that cannot be read is logged; the kind read before it stays applied.
TEST_F(CClientBandwidthEstimatorTest, AnUnreadableListIsLoggedAndTheKindBeforeItStays) {
  auto estimator = EstimatorOn(CarrierType::Router);
  ASSERT_TRUE(estimator);
  estimator->ReportResult(Local(1, 2000, 2));
  BCommand command = RouterResults(Records({{7, 1, 1000, 2}}), {});
  const std::uint8_t broken[4] = {0xFF, 0, 0, 0};
  command.AddParam(BandwidthTest::kParamRoundTrips, broken, sizeof broken);
  LogCapture log;
  session->ProcessWithMember(session->meetingAuthenticationReceiver.get(), command);
  EXPECT_TRUE(log.Contains(L"BandwidthTest::Received_RouterBandwidthResults exception when parsing results:", 300));
  EXPECT_EQ(Test().GetCapacity(), 1000);
  EXPECT_TRUE(Reports(2).empty());
}

}  // namespace
}  // namespace oxtest::client_bandwidth_estimator_test
