// The device's hole puncher against the second machine as the protocol
// describes it (tests/peers/udp/PunchPartner.h), each with its own loopback
// socket, and two ping destinations (tests/peers/udp/PingDestinationPeer.h);
// the session between them carries each side's commands to the other. Both
// protocols (the partner's identify announcing 41 or 38), both modes on the
// partner's side, with and without its heartbeat bit (9).

#include "core/commands/CCommand.h"
#include "core/runtime/NetworkUtilities.h"
#include "core/runtime/StringConversion.h"
#include "network/session/CClientBandwidthEstimator.h"
#include "network/session/CarrierControl.h"
#include "network/udp/HolePunchProtocol.h"
#include "network/udp/HolePunchSMFront.h"
#include "network/udp/HolePunchingConnection.h"
#include "network/udp/UdpHolePuncher.h"
#include "tests/network/udp/HolePunchWorld.h"
#include "tests/peers/udp/PingDestinationPeer.h"
#include "tests/peers/udp/PunchPartner.h"
#include "tests/peers/wire/LoopbackBlock.h"
#include "transport/carrier/Carrier.h"
#include "transport/carrier/CarrierFactory.h"
#include "transport/udp/CUdpConnection.h"

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace oxtest::hole_punch_partner_test {
namespace {

using oxtest::peers::PingDestinationPeer;
using oxtest::peers::PunchPartner;

struct HolePunchPartnerCase {
  const char* name;
  std::int32_t level;
  bool partnerAsks;
  std::uint32_t features;
};

class HolePunchPartnerTest : public holepunch::HolePunchWorld,
                             public ::testing::WithParamInterface<HolePunchPartnerCase> {
 protected:
  static constexpr std::uint32_t kPartnerClientId = 500;
  static constexpr std::uint32_t kHeartbeatBit = 0x200;

  HolePunchPartnerTest() {
    // No interface addresses: every punch stays on the test's block.
    oxhelper::SetInterfaceEnumerator([]() {
      return std::optional<std::vector<oxhelper::InterfaceEntry>>(std::vector<oxhelper::InterfaceEntry>{});
    });
  }
  ~HolePunchPartnerTest() override { oxhelper::SetInterfaceEnumerator({}); }

  // The device's puncher in the other mode, started; the partner started.
  void StartBoth() {
    const HolePunchPartnerCase& c = GetParam();
    EnableStatistics();
    SetPingDestinations(oxhelper::StringToWString(block.Address(3).to_string()),
                        oxhelper::StringToWString(block.Address(4).to_string()));
    SetSession(c.level);
    record->partnerClientId[0] = kPartnerClientId;
    bindAddress = block.Address(1);
    realProtocol = std::make_shared<oxnetwork::HolePunchProtocol>(
        [](std::int32_t, std::int32_t, oxnetwork::HolePunchProtocol::ConnectivityAnswer) {}, []() { return true; });
    PunchPartner::Options options;
    options.host = 2;
    options.clientId = kPartnerClientId;
    options.asks = c.partnerAsks;
    options.handshake = c.level > 38;
    options.features = c.features;
    options.pingDestinations = {destination1.LocalEndpoint(), destination2.LocalEndpoint()};
    partner = std::make_unique<PunchPartner>(block, options, [this](std::uint8_t type, const std::vector<std::uint8_t>& body) {
      boost::asio::post(io_, [this, type, body]() {
        if (puncher) puncher->ProcessCommand(oxhelper::CCommand(type, body.data(), static_cast<std::uint32_t>(body.size())));
      });
    });
    remote->SetSendHook([this](const oxhelper::CCommand& command, oxhelper::CarrierType) {
      partner->FromDevice(command.GetCommandType(),
                          std::vector<std::uint8_t>(command.GetData(), command.GetData() + command.GetLength()));
    });
    record->carrierControl->SignalCarrierSwitch();
    Start(!c.partnerAsks);
    partner->Start();
  }
  // The device's UDP carrier on the punched path, made and bound as the
  // producer makes it; the session finds it by its role.
  std::shared_ptr<oxasiolib::Carrier> CarrierOnPath() {
    const std::shared_ptr<oxasiolib::CUdpConnection> path = results.at(0).connection;
    const std::shared_ptr<oxasiolib::Carrier> carrier = oxasiolib::CarrierFactory::CreateCarrier(
        path, remote, 0, oxhelper::CarrierType::UdpToPartner, !results[0].flag, clock_->Factory());
    path->setRemoteSession(carrier);
    remote->SetCarrierLookup([weak = std::weak_ptr<oxasiolib::ICarrier>(carrier)](int role) {
      return role == static_cast<int>(oxhelper::CarrierType::UdpToPartner) ? weak.lock()
                                                                            : std::shared_ptr<oxasiolib::ICarrier>();
    });
    return carrier;
  }
  // CMD_CARRIER_SWITCH of the device over the session, as its carrier container sends it.
  void SendCarrierSwitch(oxhelper::CarrierType role, std::uint32_t state) {
    std::vector<std::uint8_t> payload(12, 0);
    const std::uint32_t fields[] = {12, static_cast<std::uint32_t>(role), state};
    for (std::size_t i = 0; i < 12; ++i) payload[i] = static_cast<std::uint8_t>(fields[i / 4] >> (8 * (i % 4)));
    remote->SendCmd(oxhelper::CCommand(PunchPartner::kCarrierSwitchCommand, payload.data(), 12), {}, {},
                    oxhelper::CarrierType::Router);
  }
  // How many commands of the type the device's session took from the carrier of the role.
  std::size_t DeliveredOf(std::uint16_t type, oxhelper::CarrierType role) const {
    std::size_t count = 0;
    for (const auto& delivered : remote->DeliveredCommands()) {
      if (delivered.command.GetCommandType() == type && delivered.role == role) ++count;
    }
    return count;
  }

  void TearDown() override {
    remote->SetSendHook({});
    partner.reset();
  }

  peers::LoopbackBlock block;
  PingDestinationPeer destination1{block, 3};
  PingDestinationPeer destination2{block, 4};
  std::unique_ptr<PunchPartner> partner;
};

TEST_P(HolePunchPartnerTest, TheDeviceReachesItsResultWithThePartnersEndpoint) {
  const HolePunchPartnerCase& c = GetParam();
  StartBoth();
  ASSERT_TRUE(RunUntil([this]() { return !results.empty(); })) << Machine().GetMainState().name();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].result, oxasiolib::ConnectResult::Connected);
  EXPECT_TRUE(log.Contains(L"UDP: create udp connection was successful: (*)", 100));
  // The device's peer is the partner's socket, which its punch reached.
  EXPECT_EQ(Machine().GetConnection()->GetRemoteEndpoint(), partner->LocalEndpoint());
  ASSERT_TRUE(RunUntil([this]() { return partner->Device().has_value(); }));
  boost::system::error_code error;
  EXPECT_EQ(partner->Device()->port(), Machine().GetConnection()->GetLocalEndpoint(error).port());
  // The partner's datagrams over the path are taken: the number the device
  // expects in them (learnt from the partner's handshake, or on the old
  // protocol from its punch initiation's connection id and its client ID) is
  // the one the partner writes, and they come from the endpoint the device
  // took (above); a datagram with another number is counted ("wa") and
  // dropped.
  EXPECT_EQ(results[0].connection->GetPartnerConnectionNumber(), partner->OwnNumber());
  // The device's own pings reached the destinations from its socket.
  EXPECT_GE(destination1.Answered() + destination2.Answered(), 2u);
  // A device that asked (mode 1) and was told of the partner's heartbeats
  // succeeds on its own; without them it waits for the partner's report.
  const bool onItsOwn = !c.partnerAsks && (c.features & kHeartbeatBit) != 0;
  EXPECT_EQ(log.Contains(L"UDP: UDPFLOW_DISCONNECT_SWITCHEDTOUDP received from partner: (*)", 100),
            !c.partnerAsks && !onItsOwn);
  EXPECT_EQ(results[0].flag, c.partnerAsks);
  if (c.features & kHeartbeatBit) {
    // Its heartbeats reach the partner once the path carries the session.
    results[0].connection->StartHeartbeat();
    ASSERT_TRUE(RunUntil([this]() {
      Advance(boost::posix_time::seconds(1));
      return partner->Heartbeats() > 0;
    }));
  }
  const std::uint16_t port = partner->LocalEndpoint().port();
  Destroy();
  const Message message = Report();
  EXPECT_EQ(message.result(), 7);
  EXPECT_EQ(message.udpport(), port);
}

// The device's UDP carrier on the punched path, made as the producer makes it
// and given the session's bandwidth estimator as its activator gives it; what
// the carrier receives goes to the routing handler, as the session hands it
// on. The device's capacity and round-trip tests go to the partner over the
// path, and its answers come back there: each of the device's estimates gets
// its first sample (a test runs again only once its answer came).
TEST_P(HolePunchPartnerTest, TheDevicesBandwidthEstimatesCompleteOverThePath) {
  StartBoth();
  ASSERT_TRUE(RunUntil([this]() { return !results.empty(); })) << Machine().GetMainState().name();
  ASSERT_EQ(results[0].result, oxasiolib::ConnectResult::Connected);
  const std::shared_ptr<oxasiolib::Carrier> carrier = CarrierOnPath();
  ASSERT_TRUE(carrier);
  record->bandwidthEstimatorFactory = [weak = std::weak_ptr<oxnetwork::OXSessionInformation>(record)](
                                          oxasiolib::Carrier& on, int size, int parameter) {
    return oxnetwork::CClientBandwidthEstimator::CreateClientBandwidthEstimator(on, size, parameter, weak);
  };
  carrier->StartBandwidthEstimator(record->bandwidthEstimatorFactory);
  const auto reliability = [&carrier](std::int32_t test) {
    const std::shared_ptr<oxhelper::CBandwidthEstimator> estimator = carrier->GetBandwidthEstimator();
    return estimator ? estimator->FindTest(test).GetResult().reliability : 0;
  };
  std::size_t routed = 0;
  const bool estimated = RunUntil([&]() {
    const auto delivered = remote->DeliveredCommands();
    for (; routed < delivered.size(); ++routed) {
      routing->ProcessGatewayCommand(delivered[routed].command, delivered[routed].role, nullptr);
    }
    Advance(boost::posix_time::milliseconds(100));
    return reliability(oxnetwork::CClientBandwidthEstimator::kKindCapacity) > 0 &&
           reliability(oxnetwork::CClientBandwidthEstimator::kKindRoundTrip) > 0;
  });
  EXPECT_TRUE(estimated) << "capacity answers " << partner->BandwidthAnswers(1) << ", round-trip answers "
                         << partner->BandwidthAnswers(2);
  carrier->StopBandwidthEstimator();
  carrier->EndCarrier(false, nullptr);
  Poll();
}

// Once the device moved the session onto the path (its switch request,
// which the partner answers), the partner's own session commands go over
// the path and reach the device's session from its UDP carrier; before that,
// after the device moved back to the leg, and for a frame larger than a
// datagram of the path carries, they are left to the leg.
TEST_P(HolePunchPartnerTest, ThePartnersCommandsFollowTheSessionsActiveCarrier) {
  constexpr std::uint8_t kData = 106;
  const std::vector<std::uint8_t> body(200, 0x5A);
  StartBoth();
  ASSERT_TRUE(RunUntil([this]() { return !results.empty(); })) << Machine().GetMainState().name();
  ASSERT_EQ(results[0].result, oxasiolib::ConnectResult::Connected);
  const std::shared_ptr<oxasiolib::Carrier> carrier = CarrierOnPath();
  ASSERT_TRUE(carrier);
  ASSERT_TRUE(RunUntil([this]() { return partner->Device().has_value(); }));
  EXPECT_FALSE(partner->SendOverPath(kData, body));

  SendCarrierSwitch(oxhelper::CarrierType::UdpToPartner, 1);
  ASSERT_TRUE(RunUntil([this]() { return partner->Switched(); }));
  EXPECT_FALSE(partner->SendOverPath(kData, std::vector<std::uint8_t>(1004, 0x5A)));
  EXPECT_FALSE(partner->SendOverPath(PunchPartner::kCarrierSwitchCommand, std::vector<std::uint8_t>(12, 0)));
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(partner->SendOverPath(kData, body));
  EXPECT_TRUE(RunUntil([this]() { return DeliveredOf(kData, oxhelper::CarrierType::UdpToPartner) == 3; }))
      << DeliveredOf(kData, oxhelper::CarrierType::UdpToPartner) << " arrived";
  EXPECT_EQ(partner->SentOverPath(), 3u);

  SendCarrierSwitch(oxhelper::CarrierType::Router, 1);
  EXPECT_TRUE(RunUntil([&]() { return !partner->SendOverPath(kData, body); }));
  carrier->EndCarrier(false, nullptr);
  Poll();
}

INSTANTIATE_TEST_SUITE_P(
    Partners, HolePunchPartnerTest,
    ::testing::Values(HolePunchPartnerCase{"HandshakePartnerAsks", 41, true, 0},
                      HolePunchPartnerCase{"HandshakePartnerAsksWithHeartbeats", 41, true, 0x200},
                      HolePunchPartnerCase{"HandshakeDeviceAsks", 41, false, 0},
                      HolePunchPartnerCase{"HandshakeDeviceAsksWithHeartbeats", 41, false, 0x200},
                      HolePunchPartnerCase{"OldProtocolPartnerAsks", 38, true, 0},
                      HolePunchPartnerCase{"OldProtocolDeviceAsks", 38, false, 0}),
    [](const ::testing::TestParamInfo<HolePunchPartnerCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace oxtest::hole_punch_partner_test
