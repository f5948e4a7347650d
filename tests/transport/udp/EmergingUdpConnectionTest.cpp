/*
 * Checks the short life of a UDP connection between its creation and its handover to a carrier,
 * and the backend that reports how the attempt ended. Make() wraps a connection on a scripted
 * socket in an EmergingUdpConnection; the tests then set payload, flags and endpoint through that
 * facade and read the effect on the connection beneath it. Ownership is the thread running through
 * the later cases: the facade closes its connection unless a carrier has it or it was taken for
 * one. Outcomes of closing are read after Poll().
 */
#include "transport/udp/EmergingUdpConnection.h"

#include "core/runtime/SettingsValue.h"
#include "core/settings/AsioSettings.h"
#include "core/settings/GlobalSettingsKeys.h"
#include "support/LogCapture.h"
#include "tests/peers/master/NetworkSettingsFixture.h"
#include "tests/transport/RecordingCarrier.h"
#include "tests/transport/RecordingRemoteSession.h"
#include "tests/transport/TransportFixture.h"
#include "tests/transport/udp/ScriptedUdpSocket.h"
#include "transport/udp/CUdpConnection.h"
#include "transport/udp/PacketFlowControlBase.h"
#include "transport/udp/PacketFlowControlLegacy.h"
#include "transport/udp/PacketFlowControlv2.h"
#include "transport/udp/UdpConnectionCreatorBackend.h"
#include "transport/udp/UdpFirewallConsideration.h"
#include "transport/udp/UdpTransmissionControl.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace oxtest::emerging_udp_connection_test {
namespace {

using oxasiolib::CUdpConnection;
using oxasiolib::EmergingUdpConnection;

// Both overrides count and do nothing else, so a test can tell how often the facade starts and
// stops its consideration.
class CountingConsideration : public oxasiolib::UdpFirewallConsideration {
 public:
  void Start() override { ++starts; }
  void Stop() override { ++stops; }
  int starts = 0;
  int stops = 0;
};

class EmergingUdpConnectionTest : public transporttest::TransportFixture {
 protected:
  // Every connection made, not only the last: each is in the process's
  // connection set until it closes.
  void TearDown() override {
    for (const auto& connection : made_) connection->Close(false);
    Poll();
  }
  // connection_ is replaced on each call and so names the newest connection; made_ keeps the
  // earlier ones alive for TearDown. The facade shares ownership with the fixture, so a test can
  // drop it and still inspect the connection.
  std::shared_ptr<EmergingUdpConnection> Make() {
    connection_ = udptest::MakeScriptedConnection(io_, clock_->Factory(), socket_);
    made_.push_back(connection_);
    return std::make_shared<EmergingUdpConnection>(connection_, session_);
  }
  // Looks the flow control up on each call, because ChooseTransmissionControl may put another one
  // in place. Don't keep the reference across that call.
  oxasiolib::PacketFlowControlBase& Flow() { return *connection_->GetTransmissionControl().GetFlowControl(); }

  std::shared_ptr<transporttest::RecordingRemoteSession> session_ =
      std::make_shared<transporttest::RecordingRemoteSession>(io_);
  std::shared_ptr<CUdpConnection> connection_;
  std::vector<std::shared_ptr<CUdpConnection>> made_;
  udptest::ScriptedUdpSocket* socket_ = nullptr;
};

TEST_F(EmergingUdpConnectionTest, PayloadIsRaisedWithinItsBounds) {
  auto emerging = Make();
  // 300 leaves the payload at 448, 1500 stops at 1008, and 500 lies within the bounds but below
  // the current value, so it changes nothing: the payload only rises.
  emerging->RaisePayload(300);
  EXPECT_EQ(emerging->GetMaxPayload(), 448);
  emerging->RaisePayload(1500);
  EXPECT_EQ(emerging->GetMaxPayload(), 1008);
  emerging->RaisePayload(500);
  EXPECT_EQ(emerging->GetMaxPayload(), 1008);
}

TEST_F(EmergingUdpConnectionTest, TheFlagsAndTheSettingChooseTheTransmissionControl) {
  networksettings::PublishedMachineSettings published;
  published.Load();
  struct Case {
    std::uint32_t flags;
    bool partnerV2;
    bool settingV2;
    const wchar_t* line;  // none: the legacy pair stays
    bool heartbeat;
  };
  // Version 2 needs both the partner and the setting, and the third row gets it with no flag set.
  // Otherwise 0x0800 selects version 1, as in 0x0A00 and 0x0C00, and 0x0200 alone keeps the legacy
  // control although the setting is on. The heartbeat column follows bit 0x0200.
  const std::vector<Case> cases = {
      {0x0A00, true, false, L"Initializing transmission control v1", true},
      {0x0200, false, true, nullptr, true},
      {0x0000, true, true, L"Initializing transmission control v2", false},
      {0x0C00, false, false, L"Initializing transmission control v1", false},
  };
  for (const Case& c : cases) {
    published.settings->SetProperty(oxasiolib::AsioSettingsKeys::UseUDPFlowControlv2, c.settingV2, false,
                                    oxhelper::ChangedByLogic);
    // A fresh capture for each case, so a line logged by an earlier case can't satisfy or spoil
    // this one.
    oxtest::LogCapture log;
    auto emerging = Make();
    emerging->SetUdpFlags(c.flags);
    emerging->ChooseTransmissionControl(c.flags, c.partnerV2);
    EXPECT_EQ(emerging->IsHeartbeatSupported(), c.heartbeat) << c.flags;
    EXPECT_EQ(emerging->GetFlag10(), (c.flags & 0x400) != 0);
    if (c.line == nullptr) {
      EXPECT_NE(dynamic_cast<oxasiolib::PacketFlowControlLegacy*>(&Flow()), nullptr);
      EXPECT_FALSE(log.Contains(L"Initializing transmission control"));
    } else {
      EXPECT_TRUE(log.Contains(c.line, 100)) << c.flags;
    }
    // The last character of the expected line tells the version. The null test must come first,
    // since a std::wstring can't be built from a null pointer.
    EXPECT_EQ(dynamic_cast<oxasiolib::PacketFlowControlv2*>(&Flow()) != nullptr,
              c.line != nullptr && std::wstring(c.line).back() == L'2');
    // Taking the connection fixes its heartbeat flag.
    EXPECT_EQ(emerging->TakeConnection()->IsHeartbeatDisabled(), !c.heartbeat);
    connection_->Close(false);
    Poll();
  }
}

TEST_F(EmergingUdpConnectionTest, TheRemoteEndpointBecomesTheConnectionsAddressAndPort) {
  auto emerging = Make();
  // The endpoint is written through the returned reference, as a receive would fill it in;
  // ApplyRemoteEndpoint then passes it to the connection and returns its port.
  emerging->GetRemoteEndpoint() = CUdpConnection::Endpoint(boost::asio::ip::make_address("127.0.0.9"), 41234);
  EXPECT_EQ(emerging->ApplyRemoteEndpoint(), 41234);
  EXPECT_EQ(connection_->GetRemoteAddress().to_string(), "127.0.0.9");
  EXPECT_EQ(connection_->GetRemotePort(), 41234);
  EXPECT_EQ(emerging->GetConnectionId(), static_cast<std::uint32_t>(connection_->GetConnectionID()));
  emerging->SetPartnerConnectionNumber(77);
  EXPECT_EQ(connection_->GetPartnerConnectionNumber(), 77);
}

TEST_F(EmergingUdpConnectionTest, CloseUnlessCarriedKeepsACarriedConnectionAndClosesAnOther) {
  auto emerging = Make();
  auto consideration = std::make_shared<CountingConsideration>();
  emerging->SetFirewallConsideration(consideration);
  emerging->StartFirewallConsideration();
  EXPECT_EQ(consideration->starts, 1);
  auto carrier = std::make_shared<transporttest::RecordingCarrier>(session_, oxasiolib::ICarrier::Type_Udp);
  // Attaching a carrier is what makes the connection carried, so the CloseUnlessCarried below has
  // to leave it open.
  connection_->setRemoteSession(carrier);
  Poll();
  emerging->CloseUnlessCarried();
  Poll();
  EXPECT_FALSE(connection_->IsClosing());

  // Without a carrier the connection closes, also when the facade goes at
  // once; its firewall consideration stops with it.
  emerging = Make();
  auto second = connection_;
  consideration = std::make_shared<CountingConsideration>();
  emerging->SetFirewallConsideration(consideration);
  emerging->CloseUnlessCarried();
  emerging.reset();
  Poll();
  EXPECT_TRUE(second->IsClosing());
  // Stop is counted although this consideration was never started: closing stops it either way.
  EXPECT_EQ(consideration->stops, 1);

  // Taken for a carrier, the connection is the carrier's before the carrier
  // is attached to it; shown in a failed attempt's report, it is still the
  // attempt's to close.
  for (const bool forCarrier : {true, false}) {
    emerging = Make();
    // The argument decides who closes. With true the connection stays open after the facade has
    // gone; with false CloseUnlessCarried still closes it. The local pointer keeps it alive for
    // the check.
    const std::shared_ptr<CUdpConnection> taken = emerging->TakeConnection(forCarrier);
    emerging->CloseUnlessCarried();
    emerging.reset();
    Poll();
    EXPECT_EQ(taken->IsClosing(), !forCarrier) << forCarrier;
    taken->Close(false);
    Poll();
  }
}

class UdpConnectionCreatorBackendTest : public EmergingUdpConnectionTest {
 protected:
  // What the two callbacks of a backend received; switchFlags and outcomes hold one entry for each
  // counted result, in order of arrival.
  struct Reports {
    int results = 0;
    int finished = 0;
    std::vector<bool> switchFlags;
    std::vector<oxasiolib::ConnectResult> outcomes;
  };
  // The callbacks hold a reference to reports, so it must outlive the backend. The 3 is the
  // creator flag that GetCreatorFlag gives back.
  std::shared_ptr<oxasiolib::UdpConnectionCreatorBackend> Backend(Reports& reports) {
    return std::make_shared<oxasiolib::UdpConnectionCreatorBackend>(
        Make(), 3,
        [&reports](oxasiolib::ConnectResult result, bool switchFlag, const std::shared_ptr<CUdpConnection>& c) {
          ++reports.results;
          reports.outcomes.push_back(result);
          reports.switchFlags.push_back(switchFlag);
          EXPECT_TRUE(c);
        },
        [&reports]() { ++reports.finished; });
  }
};

TEST_F(UdpConnectionCreatorBackendTest, EachReportReachesItsCallbackOnce) {
  Reports reports;
  auto backend = Backend(reports);
  EXPECT_TRUE(backend->IsEstablishing());
  EXPECT_EQ(backend->GetCreatorFlag(), 3);
  backend->SetPrepareSwitchReceived(true);
  backend->ClearEstablishing();
  // The first result wins: its switch flag is true, and the second report with false leaves no
  // trace.
  backend->ReportConnectResult(oxasiolib::ConnectResult::Connected, backend->IsPrepareSwitchReceived());
  backend->ReportConnectResult(oxasiolib::ConnectResult::Connected, false);
  EXPECT_EQ(reports.results, 1);
  EXPECT_EQ(reports.switchFlags, std::vector<bool>{true});
  // A failure after a result adds no second result, yet finished stands at 1 afterwards; the
  // explicit finish that follows doesn't raise it.
  backend->ReportConnectFailure();
  EXPECT_EQ(reports.results, 1);
  EXPECT_EQ(reports.finished, 1);
  backend->ReportConnectFinished();
  EXPECT_EQ(reports.finished, 1);

  // On a backend that has reported nothing, one ReportConnectFailure delivers both the Failed
  // result and the finish.
  Reports failed;
  auto other = Backend(failed);
  other->ReportConnectFailure();
  EXPECT_EQ(failed.outcomes, std::vector<oxasiolib::ConnectResult>{oxasiolib::ConnectResult::Failed});
  EXPECT_EQ(failed.finished, 1);
}

}  // namespace
}  // namespace oxtest::emerging_udp_connection_test
