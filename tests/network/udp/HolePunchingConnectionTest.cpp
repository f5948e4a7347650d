// The hole-punching connection: the firewall consideration it installs, and
// what it answers about its session through the session's routing handler.

#include "network/udp/HolePunchingConnection.h"

#include "tests/network/udp/HolePunchWorld.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace oxtest::hole_punching_connection_test {
namespace {

using oxnetwork::HolePunchingConnection;

// The partner's CMD_IDENTIFY: [id][0][0][2][version][flags][0][0].
oxhelper::CCommand HolePunchingConnectionIdentify(std::uint32_t id, std::uint32_t version) {
  // Eight words of four bytes give the 32 bytes of the record.
  std::vector<std::uint8_t> record(32, 0);
  const std::uint32_t words[] = {id, 0, 0, 2, version, 0, 0, 0};
  for (std::size_t w = 0; w < 8; ++w) {
    // Writes each word with its lowest byte first, whatever the host's byte order: 70000 is
    // 0x00011170 and becomes 70 11 01 00.
    for (std::size_t i = 0; i < 4; ++i) record[w * 4 + i] = static_cast<std::uint8_t>(words[w] >> (8 * i));
  }
  return oxhelper::CCommand(10, record.data(), static_cast<std::uint32_t>(record.size()));
}

class HolePunchingConnectionTest : public holepunch::HolePunchWorld {
 protected:
  // Wraps a fresh UDP connection over a scripted socket and remembers it for the destructor. The
  // session may be null, which one test uses. The fixture's consideration is shared by all
  // connections made here, and its member socket stays untouched.
  std::shared_ptr<HolePunchingConnection> Connection(std::shared_ptr<oxasiolib::IRemoteSession> session) {
    auto udp = oxasiolib::CUdpConnection::CreateForHolePunching(
        io_, clock_->Factory(), [this](const std::shared_ptr<oxasiolib::CUdpConnection>&, oxasiolib::CUdpConnection::Strand&) {
          return std::make_unique<udptest::ScriptedUdpSocket>(io_);
        });
    connections_.push_back(udp);
    return std::make_shared<HolePunchingConnection>(udp, std::move(session), consideration);
  }
  // Runs before the base destructor, so the closing handlers are polled while the io_context, the
  // clock and the session are still there.
  ~HolePunchingConnectionTest() override {
    for (const auto& connection : connections_) connection->Close(false);
    Poll();
  }

  std::vector<std::shared_ptr<oxasiolib::CUdpConnection>> connections_;
};

// The getter has to return the very same object, and starting through the connection has to reach
// it exactly once.
TEST_F(HolePunchingConnectionTest, InstallsItsConsiderationInTheUdpConnection) {
  const auto connection = Connection(remote);
  EXPECT_EQ(connection->GetConnection()->GetFirewallConsideration(), consideration);
  connection->StartFirewallConsideration();
  EXPECT_EQ(consideration->starts, 1);
  EXPECT_FALSE(connection->HasPartnerSwitchedToUdp());
  connection->SetPartnerSwitchedToUdp();
  EXPECT_TRUE(connection->HasPartnerSwitchedToUdp());
}

TEST_F(HolePunchingConnectionTest, TheLevelAndOffsetComeFromThePartnersIdentify) {
  const auto connection = Connection(remote);
  struct Case {
    std::uint32_t version;
    std::int32_t level;
  };
  // The connection is made once and the handler replaced in each round, so the answers must come
  // from the session's current handler and not from a value kept at construction. The last case
  // shows the version read as a signed number: 0xFFFFFFFF is level -1.
  for (const Case c : {Case{39, 39}, Case{38, 38}, Case{0xFFFFFFFF, -1}}) {
    auto fresh = std::make_unique<oxnetwork::CommandHandlerRouting>(*remote, oxnetwork::RoutingHandlerParts{});
    remote->SetCommandHandler(fresh.get());
    fresh->AttachSessionInformation(record);
    fresh->ProcessGatewayCommand(HolePunchingConnectionIdentify(70000, c.version), oxhelper::CarrierType::Router,
                                 nullptr);
    EXPECT_EQ(connection->GetSessionLevel(), c.level) << c.version;
    // The offset is kept wider than 16 bits. Adding 5 gives 70005, and cutting that to 16 bits
    // takes off 65536 and leaves 4469.
    EXPECT_EQ(connection->GetConnectionNumberOffset(), 70000);
    // Frees the handler of the round before, which is allowed here because the remote session was
    // already pointed at the new one. The last handler stays in routing for the checks below.
    routing = std::move(fresh);
  }
  // The partner's connection id 5 on top of the offset names connection 4469.
  EXPECT_EQ(static_cast<std::uint16_t>(connection->GetConnectionNumberOffset() + 5), 4469);
  record->holePunchStatisticsValue = 12;
  EXPECT_EQ(connection->GetSessionStatisticsValue(), 12u);
}

TEST_F(HolePunchingConnectionTest, WithoutARecordEveryQueryAnswersZeroOrFalse) {
  // Covers two ways to have no record: a session without a handler, and a handler to which no
  // session information was attached. A UDP request is the exception among the answers, as it is
  // allowed in both. The authentication callback is not called.
  for (const bool withHandler : {false, true}) {
    auto bare = std::make_shared<transporttest::RecordingRemoteSession>(io_);
    auto handler = std::make_unique<oxnetwork::CommandHandlerRouting>(*bare, oxnetwork::RoutingHandlerParts{});
    if (withHandler) bare->SetCommandHandler(handler.get());
    const auto connection = Connection(bare);
    EXPECT_EQ(connection->GetSessionLevel(), 0);
    EXPECT_EQ(connection->GetConnectionNumberOffset(), 0);
    EXPECT_EQ(connection->GetSessionStatisticsValue(), 0u);
    EXPECT_FALSE(connection->IsHandshakeOnlySession());
    EXPECT_TRUE(connection->IsUdpRequestAllowed());
    int calls = 0;
    connection->OnPasswordAuthenticated([&calls]() { ++calls; });
    EXPECT_EQ(calls, 0);
    // The handler is destroyed at the end of the round, before the session it was set on, so the
    // pointer is taken back first.
    bare->SetCommandHandler(nullptr);
  }
  EXPECT_EQ(Connection(nullptr)->GetSessionLevel(), 0);
}

// The heartbeat flag decides first: with it a request is allowed even for {true, 9, true}. Without
// it, kind 9 or a reporting console is enough to refuse, while kind 8 with a quiet console passes.
TEST_F(HolePunchingConnectionTest, UdpRequestsAreAllowedByObservedEndpointsKindAndConsole) {
  struct Case {
    bool observed;
    std::int32_t kind;
    bool reporting;
    bool allowed;
  };
  const std::vector<Case> cases = {
      {false, 0, false, true}, {false, 9, false, false}, {false, 0, true, false},
      {true, 9, true, true},   {true, 0, true, true},    {false, 8, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.observed << " " << c.kind << " " << c.reporting);
    const auto connection = Connection(remote);
    connection->SetUdpFlags(c.observed ? oxasiolib::EmergingUdpConnection::kFlagHeartbeatSupported : 0);
    record->connectionKind = c.kind;
    consoleHandler->reporting = {c.reporting};
    EXPECT_EQ(connection->IsUdpRequestAllowed(), c.allowed);
    // Depends on the kind alone; neither the flag nor the console changes it.
    EXPECT_EQ(connection->IsHandshakeOnlySession(), c.kind == 9);
  }
  // Without a console handler the flag reads clear.
  record->connectionKind = 0;
  // Destroys the handler that consoleHandler points to, so that pointer must not be used from here
  // on.
  record->consoleHandler.reset();
  EXPECT_TRUE(Connection(remote)->IsUdpRequestAllowed());
}

TEST_F(HolePunchingConnectionTest, APassedAuthenticationCallsTheCallbackAtOnceAndOnlyOnce) {
  const auto connection = Connection(remote);
  // Signalled before a callback is registered, so the signal has to be kept until one asks for it.
  record->carrierControl->SignalCarrierSwitch();
  int first = 0;
  connection->OnPasswordAuthenticated([&first]() { ++first; });
  EXPECT_EQ(first, 1);
  int second = 0;
  connection->OnPasswordAuthenticated([&second]() { ++second; });
  EXPECT_EQ(second, 0) << "the signal was taken by the first";
  record->carrierControl->SignalCarrierSwitch();
  // Each callback serves one signal: the first of this pair brings second to 1, and this one
  // changes neither count.
  record->carrierControl->SignalCarrierSwitch();
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 1);
}

}  // namespace
}  // namespace oxtest::hole_punching_connection_test
