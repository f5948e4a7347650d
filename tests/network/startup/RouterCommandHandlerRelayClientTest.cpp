/*
 * Checks which router commands are kept on this device and which go up the keep-alive channel. The
 * fixture installs the relay and send factories, and a recording handler built on an incoming
 * routing session gets its relay from them. Each test piece is fed to that relay, then shows up
 * either in the handler's delivered list or as a call on the fixture's channel.
 */
#include "network/startup/RouterCommandHandlerRelayClient.h"

#include "tests/peers/wire/WireBCommand.h"
#include "tests/transport/keepalive/KeepAliveTestSupport.h"
#include "tests/transport/RecordingRemoteSession.h"
#include "transport/connection/CAsioStatistics.h"
#include "transport/keepalive/CRouterCommandHandlerSend.h"
#include "transport/session/IProcessCommandHandler.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <cstdint>
#include <memory>
#include <vector>

namespace oxtest::router_command_handler_relay_client_test {

namespace {

using oxasiolib::IRemoteSession;
using oxhelper::CCommand;
using oxhelper::tRouterCmd;

constexpr std::uint32_t kOwnId = 123456789;
// Serves as the session's partner ID, as the sender of each piece and as one of the targets.
constexpr std::uint32_t kRouterId = 41;

// Takes the place of local processing: a command the relay keeps on this device ends here, stored
// as a copy so it can be counted after the call.
class DeliveredRecordingHandler : public oxasiolib::IProcessCommandHandler {
 public:
  explicit DeliveredRecordingHandler(IRemoteSession& session) : IProcessCommandHandler(session) {}
  void ProcessRouterCmdCCmd(const CCommand& cmd, oxhelper::CarrierType, const tRouterCmd&, const AckPtr&) override {
    delivered.push_back(cmd);
  }
  std::vector<CCommand> delivered;
};

// Wraps each wire piece of one small body in a command of type 60. The body fits in a single
// piece, which is why the test expects counts of exactly 0 or 1.
std::vector<CCommand> RouterPieces(std::uint32_t sender, std::uint32_t target) {
  const peers::WireBytesT body{46, 0, 3, 0, 0, 0, 1, 2, 3};
  std::vector<CCommand> out;
  for (const peers::WireBytesT& piece : peers::WireRouterPieces(2, sender, target, body, 0, 900,
                                                                peers::WireRouterHeader::kMaxPieceData))
    out.emplace_back(60, piece.data(), static_cast<std::uint32_t>(piece.size()));
  return out;
}

class RouterCommandHandlerRelayClientTest : public ::testing::Test {
 protected:
  RouterCommandHandlerRelayClientTest() {
    oxnetwork::RouterCommandHandlerRelayFactoryClient::Install();
    oxasiolib::InstallRouterCommandHandlerSendFactory();
    oxasiolib::SetAsioStatistics(statistics);
  }
  // The factories and statistics are process-wide, so they are cleared here to keep them from
  // reaching later tests.
  ~RouterCommandHandlerRelayClientTest() override {
    oxasiolib::CRouterCommandHandlerRelayFactory::SetFactory({});
    oxasiolib::SetRouterCommandHandlerSendFactory(nullptr);
    oxasiolib::SetAsioStatistics(nullptr);
  }

  boost::asio::io_context io;
  keepalivetest::ChannelScope channel;
  std::shared_ptr<oxasiolib::CAsioStatistics> statistics = std::make_shared<oxasiolib::CAsioStatistics>();
};

// The router's pieces on an incoming routing session: the own ID and the
// router itself are this device; the direct-peer ID 5 and any other ID go on
// up the keep-alive channel.
TEST_F(RouterCommandHandlerRelayClientTest, OwnIdAndRouterAreLocalEverythingElseIsRelayed) {
  keepalivetest::OwnClientIdScope own{static_cast<std::int32_t>(kOwnId)};
  struct Case {
    std::uint32_t target;
    bool local;
  } cases[] = {{kOwnId, true}, {kRouterId, true}, {5, false}, {kOwnId + 1, false}, {0, false}};
  for (const Case& c : cases) {
    auto session = std::make_shared<transporttest::RecordingRemoteSession>(io, 31, kRouterId);
    session->SetDirection(IRemoteSession::Direction_Incoming);
    session->SetSessionType(IRemoteSession::SessionType_RoutingSession);
    DeliveredRecordingHandler handler(*session);
    // Also guards the relay calls below, which dereference this pointer.
    ASSERT_NE(dynamic_cast<oxnetwork::RouterCommandHandlerRelayClient*>(handler.GetRelay()), nullptr);
    // The channel outlives the loop and its calls add up, so only the difference counts: target 5
    // raises it from 0 to 1, the next ID from 1 to 2.
    const std::size_t relayedBefore = channel.Channel().Calls().size();
    for (const CCommand& piece : RouterPieces(kRouterId, c.target)) {
      tRouterCmd header;
      ASSERT_TRUE(header.ReadFrom(piece.GetData(), piece.GetLength()));
      handler.GetRelay()->ReceivedRouterCmd(piece, oxhelper::CarrierType::Router, header);
    }
    EXPECT_EQ(handler.delivered.size(), c.local ? 1u : 0u) << c.target;
    EXPECT_EQ(channel.Channel().Calls().size() - relayedBefore, c.local ? 0u : 1u) << c.target;
  }
}

// Before the device has an ID, nothing but the router is local.
TEST_F(RouterCommandHandlerRelayClientTest, WithoutOwnIdOnlyTheRouterIsLocal) {
  // With the own ID at 0, a plain comparison would match target 0; the second check below rules
  // that out.
  keepalivetest::OwnClientIdScope own{0};
  EXPECT_TRUE(oxnetwork::RouterCommandHandlerRelayClient::IsLocalDestination(kRouterId));
  EXPECT_FALSE(oxnetwork::RouterCommandHandlerRelayClient::IsLocalDestination(0));
}

}  // namespace

}  // namespace oxtest::router_command_handler_relay_client_test
