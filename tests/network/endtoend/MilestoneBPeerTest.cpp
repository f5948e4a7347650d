// Milestone B end to end: the real network start in a child process per
// scenario, the master, keep-alive and router peers on loopback, the GUI side
// as a type-2 client of the command channel, and a scripted partner that
// joins the router. A partner's route request becomes an incoming session and
// the GUI's connection request an outgoing one; both negotiate the
// encryption (first version) with the partner.
#include <gtest/gtest.h>

#include "tests/network/endtoend/MilestoneBWorld.h"
#include "tests/support/LogCapture.h"

namespace oxtest::milestone_b_peer_test {

namespace {

using namespace oxtest::milestone_b;

// The partner's route request on the device's keep-alive channel: the device
// joins the router with the request's record and confirms the partner's
// request for encryption.
TEST(MilestoneBPeer, APartnersRouteRequestBecomesAnEncryptedIncomingSession) {
  InChild([] {
    Peers peers;
    ASSERT_TRUE(peers.master.Listening());
    Device device(peers);
    ASSERT_TRUE(device.started);
    ASSERT_TRUE(device.loggedIn);
    ASSERT_TRUE(device.keysSet);
    RouterPeer& router = device.router;
    ASSERT_TRUE(router.Listening());
    ASSERT_EQ(peers.keepAlive.DeviceId(0), kDevice);
    const std::string routerName = router.Address();

    ASSERT_TRUE(SendPartnersRouteRequest(peers, device));
    EXPECT_EQ(DeviceTypesAtRouter(router).front(), 10);

    ASSERT_TRUE(device.partner->JoinActive(router.Endpoint(), routerName));
    ASSERT_TRUE(oxtest::Eventually([&] { return PartnerGot(*device.partner, 10); }));  // the device's identify
    device.partner->SendRequest();
    ASSERT_TRUE(oxtest::Eventually([&] { return PartnerGot(*device.partner, 94); }));
    EXPECT_TRUE(oxtest::Eventually(EncryptionActive));
    EXPECT_TRUE(router.Problems().empty());
    // The GUI learns of the session: its ID, the partner, the action and the router.
    ASSERT_TRUE(oxtest::Eventually([&] { return !GuiSessionCommands(*device.gui, kSessionStarted).empty(); }));
    const auto started = GuiSessionCommands(*device.gui, kSessionStarted);
    ASSERT_EQ(started.size(), 1u);
    const auto [idSize, sessionId] = started[0]->GetParamUInt(252);
    EXPECT_EQ(idSize, 4u);
    EXPECT_TRUE(DeviceHasSession(sessionId));
    EXPECT_EQ(started[0]->GetParamUInt(1).second, kPartner);
    EXPECT_EQ(started[0]->GetParamUInt(24).second, 7u);
    EXPECT_EQ(started[0]->GetParamString(26).second, std::wstring(routerName.begin(), routerName.end()));
    EXPECT_TRUE(GuiSessionCommands(*device.gui, kConnectStatus).empty());
  });
}

// The GUI's connection request: the master peer grants the route (and relays
// it to the partner, who joins as the passive side); the device joins the
// router with its route record and session mode and asks the partner for
// encryption.
TEST(MilestoneBPeer, TheGuisConnectionRequestBecomesAnEncryptedOutgoingSession) {
  InChild([] {
    Peers peers;
    ASSERT_TRUE(peers.master.Listening());
    Device device(peers);
    ASSERT_TRUE(device.started);
    ASSERT_TRUE(device.loggedIn);
    ASSERT_TRUE(device.keysSet);
    RouterPeer& router = device.router;
    const std::string routerName = router.Address();
    MasterPeer::Routes routes;
    routes.router = routerName;
    routes.reachable = [](std::uint32_t id2) { return id2 == kPartner; };
    peers.master.SetRoutes(routes);

    oxhelper::BCommand request(2);
    request.SetCommandClass(2);
    request.AddParamString(1, L"#" + std::to_wstring(kPartner) + L"@x");
    request.AddParamInt(13, 1);
    request.AddParamInt(252, 4711);
    request.AddParamInt(255, 77);
    static_cast<oxinterprocessbase::InterProcessBase&>(*device.gui).SendCommand(request, 1);

    ASSERT_TRUE(oxtest::Eventually([&] { return !peers.master.Grants().empty(); }));
    ASSERT_TRUE(device.partner->JoinPassive(router.Endpoint(), routerName));
    ASSERT_TRUE(oxtest::Eventually([&] { return Contains(DeviceTypesAtRouter(router), 23); }));
    const auto types = DeviceTypesAtRouter(router);
    ASSERT_GE(types.size(), 3u);
    EXPECT_EQ((std::vector<std::uint16_t>{types[0], types[1], types[2]}), (std::vector<std::uint16_t>{10, 11, 23}));
    // The device requests the encryption; the partner confirms.
    ASSERT_TRUE(oxtest::Eventually([&] { return PartnerGot(*device.partner, 93); }));
    EXPECT_TRUE(oxtest::Eventually(EncryptionActive));
    const auto request2 = peers.master.Requests();
    bool encryptedRoute = false;
    for (const auto& r : request2) {
      if (r.parameters.count("f") && r.parameters.at("f") == "RequestRoute2") encryptedRoute = r.type == 29 && r.verified;
    }
    EXPECT_TRUE(encryptedRoute);
    EXPECT_TRUE(router.Problems().empty());
    // The GUI gets one status of its request: connected, through the granted route.
    ASSERT_TRUE(oxtest::Eventually([&] { return !GuiSessionCommands(*device.gui, kConnectStatus).empty(); }));
    const auto statuses = GuiSessionCommands(*device.gui, kConnectStatus);
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_EQ(statuses[0]->GetParamString(8).second, L"Success");
    EXPECT_EQ(statuses[0]->GetParamInt(250).second, 77);
    EXPECT_EQ(statuses[0]->GetParamString(10).second, std::wstring(routerName.begin(), routerName.end()));
    EXPECT_EQ(statuses[0]->GetParamUInt(36).second, kPartner);
    EXPECT_EQ(statuses[0]->GetParamUInt(24).second, static_cast<std::uint32_t>(peers.master.Grants().front().routeValue));
    EXPECT_TRUE(GuiSessionCommands(*device.gui, kSessionEnded).empty());
  });
}

}  // namespace

}  // namespace oxtest::milestone_b_peer_test
