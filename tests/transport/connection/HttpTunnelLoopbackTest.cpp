// The tunnel's client connection with the product's HTTP client against the
// test peer of the tunnel's server end, reached as a proxy (so that no
// privileged port is needed): connect, a command up, a command down.
#include "transport/connection/CHttpConnectionOutgoing.h"

#include "core/runtime/StringConversion.h"
#include "tests/peers/http/TunnelServerPeer.h"
#include "tests/peers/wire/LoopbackBlock.h"
#include "tests/peers/wire/WireFrames.h"
#include "tests/transport/HandlerLog.h"
#include "tests/transport/RecordingRemoteSession.h"
#include "tests/transport/TransportFixture.h"
#include "transport/carrier/CarrierFactory.h"
#include "transport/carrier/HttpCarrier.h"
#include "transport/session/IRemoteSession.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace oxtest::http_tunnel_loopback_test {

namespace {

using oxasiolib::CHttpConnectionOutgoing;
using oxasiolib::ConnectResult;
using oxtest::peers::WireFrameV1;
using oxtest::transporttest::HandlerLog;

class HttpTunnelLoopbackTest : public oxtest::transporttest::TransportFixture {};

TEST_F(HttpTunnelLoopbackTest, CommandsTravelBothWaysThroughTheTunnel) {
  oxtest::peers::LoopbackBlock block;
  oxtest::peers::TunnelServerPeer peer(block, 2);
  ASSERT_TRUE(peer.Http().Listening());

  auto session = std::make_shared<oxtest::transporttest::RecordingRemoteSession>(io_, 90);
  session->SetDirection(oxasiolib::IRemoteSession::Direction_Outgoing);
  auto connection = std::make_shared<CHttpConnectionOutgoing>(io_, false, nullptr, [] { return 100000001u; });
  auto carrier = std::dynamic_pointer_cast<oxasiolib::HttpCarrier>(oxasiolib::CarrierFactory::CreateCarrier(
      connection, session, 4096, oxhelper::CarrierType::None, false));
  session->SetRouterCarrier(carrier);
  connection->setRemoteSession(carrier);
  carrier->Activate();
  const oxhelper::ProxyOptions proxy{oxhelper::StringToWString(peer.Http().Endpoint().address().to_string()),
                                     peer.Http().Endpoint().port(), std::nullopt, std::nullopt};
  std::vector<ConnectResult> results;
  connection->Connect("127.0.80.2", 80, proxy, [&](ConnectResult result) { results.push_back(result); }, 20);
  ASSERT_TRUE(RunUntil([&] { return !results.empty(); }));
  ASSERT_EQ(results, std::vector<ConnectResult>{ConnectResult::Connected});
  EXPECT_EQ(connection->GetTunnelSessionId(), peer.SessionId());

  HandlerLog sent;
  carrier->SendCmd(oxhelper::CCommand(101), sent.Handler(), oxasiolib::SendHandler());
  const std::vector<std::uint8_t> up = WireFrameV1(101);
  ASSERT_TRUE(RunUntil([&] { return peer.Received().size() >= up.size() && !sent.calls().empty(); }));
  EXPECT_EQ(peer.Received(), std::string(up.begin(), up.end()));
  EXPECT_FALSE(sent.calls()[0]);

  carrier->StartRead();
  const std::vector<std::uint8_t> down = WireFrameV1(102);
  peer.Send(std::string(down.begin(), down.end()));
  ASSERT_TRUE(RunUntil([&] { return !session->DeliveredCommands().empty(); }));
  EXPECT_EQ(session->DeliveredCommands()[0].command.GetCommandType(), 102);

  const auto requests = peer.Http().Requests();
  ASSERT_GE(requests.size(), 3u);
  EXPECT_EQ(requests[0].requestLine,
            "GET http://127.0.80.2/din.aspx?s=00000000&id=100000001&client=Wendrake&p=10000001 HTTP/1.1");
  EXPECT_EQ(requests[1].requestLine, "POST http://127.0.80.2/dout.aspx?s=" + std::to_string(peer.SessionId()) +
                                         "&id=100000001&client=Wendrake&p=10000001 HTTP/1.1");

  carrier->EndCarrier(false, nullptr);
  connection->Close(false);
  ASSERT_TRUE(RunUntil([&] { return connection->IsClosing(); }));
  Poll();
  session->ClearRecords();
}

}  // namespace

}  // namespace oxtest::http_tunnel_loopback_test
