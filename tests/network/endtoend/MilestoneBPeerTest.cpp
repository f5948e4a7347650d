// Milestone B end to end: the real network start in a child process per
// scenario, the master, keep-alive and router peers on loopback, the GUI side
// as a type-2 client of the command channel, and a scripted partner that
// joins the router. A partner's route request becomes an incoming session and
// the GUI's connection request an outgoing one; both negotiate the
// encryption with the partner, in the first or the second version.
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
    // Setting values reach the GUI when they change, never back and forth.
    EXPECT_EQ(EchoedSettings(*device.gui), std::vector<std::wstring>{});
  });
}

// The GUI's connection request: the master peer grants the route (and relays
// it to the partner, who joins as the passive side); the device joins the
// router with its route record and session mode and asks the partner for
// encryption: in the first version with its 93, in the second with the
// handshake in 114, which the partner confirms with 94. The GUI sees the
// connecting beacon around the route request and again around the router
// connect, and one status of its request.
TEST(MilestoneBPeer, TheGuisConnectionRequestBecomesAnEncryptedOutgoingSession) {
  for (const int version : {1, 2}) {
    SCOPED_TRACE(version == 1 ? "first version" : "second version");
    InChild([version] {
      Peers peers;
      ASSERT_TRUE(peers.master.Listening());
      Device device(peers, [version](ScriptedPartner::Options& options) {
        options.version = version;
        options.identifyFlags = version == 1 ? kFlagsV1 : kFlagsV2;
      });
      ASSERT_TRUE(device.started);
      ASSERT_TRUE(device.loggedIn);
      ASSERT_TRUE(device.keysSet);
      if (version == 2) ASSERT_TRUE(DeviceCertified(device.world));
      RouterPeer& router = device.router;
      const std::string routerName = router.Address();
      MasterPeer::Routes routes;
      routes.router = routerName;
      routes.reachable = [](std::uint32_t id2) { return id2 == kPartner; };
      peers.master.SetRoutes(routes);

      SendConnectionRequest(*device.gui, L"#" + std::to_wstring(kPartner) + L"@x", 4711, 77);

      ASSERT_TRUE(oxtest::Eventually([&] { return !peers.master.Grants().empty(); }));
      ASSERT_TRUE(device.partner->JoinPassive(router.Endpoint(), routerName));
      ASSERT_TRUE(oxtest::Eventually([&] { return Contains(DeviceTypesAtRouter(router), 23); }));
      const auto types = DeviceTypesAtRouter(router);
      ASSERT_GE(types.size(), 3u);
      EXPECT_EQ((std::vector<std::uint16_t>{types[0], types[1], types[2]}), (std::vector<std::uint16_t>{10, 11, 23}));
      // The device requests the encryption; the partner confirms.
      if (version == 1) {
        ASSERT_TRUE(oxtest::Eventually([&] { return PartnerGot(*device.partner, 93); }));
      } else {
        ASSERT_TRUE(oxtest::Eventually([&] { return PartnerGot(*device.partner, 114); }));
      }
      EXPECT_TRUE(oxtest::Eventually(EncryptionActive));
      EXPECT_EQ(PartnerGot(*device.partner, 93), version == 1);
      EXPECT_EQ(PartnerGot(*device.partner, 114), version == 2);
      EXPECT_FALSE(device.partner->HandshakeFailed());
      const auto routeRequests = RequestsOf(peers.master, "RequestRoute2");
      ASSERT_EQ(routeRequests.size(), 1u);
      EXPECT_EQ(routeRequests[0].type, 29);
      EXPECT_TRUE(routeRequests[0].verified);
      EXPECT_TRUE(router.Problems().empty());
      // The GUI gets one status of its request: connected, through the granted route.
      ASSERT_TRUE(oxtest::Eventually([&] { return !GuiSessionCommands(*device.gui, kConnectStatus).empty(); }));
      const auto statuses = GuiSessionCommands(*device.gui, kConnectStatus);
      ASSERT_EQ(statuses.size(), 1u);
      EXPECT_EQ(statuses[0]->GetParamString(8).second, L"Success");
      EXPECT_EQ(statuses[0]->GetParamInt(250).second, 77);
      EXPECT_EQ(statuses[0]->GetParamString(10).second, std::wstring(routerName.begin(), routerName.end()));
      EXPECT_EQ(statuses[0]->GetParamUInt(36).second, kPartner);
      EXPECT_EQ(statuses[0]->GetParamUInt(24).second,
                static_cast<std::uint32_t>(peers.master.Grants().front().routeValue));
      EXPECT_TRUE(GuiSessionCommands(*device.gui, kSessionEnded).empty());
      const Beacon on{4, true, 0};
      const Beacon off{4, false, 0};
      EXPECT_EQ(GuiBeacons(*device.gui), (std::vector<Beacon>{on, off, on, off}));
      EXPECT_EQ(EchoedSettings(*device.gui), std::vector<std::wstring>{});
    });
  }
}

// The partner asks the master for its route to the device itself (its own
// encrypted RequestRoute2); the keep-alive peer relays the grant to the
// device as its route request (50, or 52 sealed to the device's key); the
// device joins the router passively, and the partner joins actively with the
// granted route's record and session mode. The partner requests the
// encryption: the device confirms with 94, in the second version after the
// handshake in 114.
TEST(MilestoneBPeer, ThePartnersOwnRouteRequestBecomesAnEncryptedIncomingSession) {
  const struct {
    const char* name;
    int version;
    std::optional<KeepAlivePeer::Sealing> sealing;
  } cases[] = {
      {"first version, plain route request", 1, std::nullopt},
      {"second version, plain route request", 2, std::nullopt},
      {"first version, sealed route request", 1, KeepAlivePeer::Sealing::Rsa},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InChild([&c] {
      Peers peers;
      ASSERT_TRUE(peers.master.Listening());
      Device device(peers, [&c](ScriptedPartner::Options& options) {
        options.version = c.version;
        options.identifyFlags = c.version == 1 ? kFlagsV1 : kFlagsV2;
      });
      ASSERT_TRUE(device.started);
      ASSERT_TRUE(device.loggedIn);
      ASSERT_TRUE(device.keysSet);
      if (c.version == 2) ASSERT_TRUE(DeviceCertified(device.world));
      RouterPeer& router = device.router;
      const std::string routerName = router.Address();
      MasterPeer::Routes routes;
      routes.router = routerName;
      routes.dnsName = "dns.invalid";
      routes.reachable = [](std::uint32_t id2) { return id2 == kDevice; };
      RelayGrants(peers, routes, c.sealing);
      peers.master.SetRoutes(routes);

      const auto route = device.partner->RequestRoute(MasterEndpoint(peers));
      ASSERT_TRUE(route);
      EXPECT_EQ(route->router, routerName);
      EXPECT_EQ(route->partner, kDevice);
      EXPECT_EQ(route->routeValue, 7);
      const auto routeRequests = RequestsOf(peers.master, "RequestRoute2");
      ASSERT_EQ(routeRequests.size(), 1u);
      EXPECT_EQ(routeRequests[0].type, 29);
      EXPECT_TRUE(routeRequests[0].verified);
      EXPECT_EQ(routeRequests[0].parameters.at("id1"), std::to_string(kPartner));
      const std::uint16_t relayed =
          c.sealing ? KeepAlivePeer::kRequestRouteEncrypted : KeepAlivePeer::kRequestRouteBuddy;
      bool relayedSent = false;
      for (const FrameRecord& frame : peers.keepAlive.Log()->Frames(FrameDirection::Out)) {
        relayedSent |= frame.Type() == relayed;
      }
      EXPECT_TRUE(relayedSent);

      // The device joins the router with the relayed record.
      ASSERT_TRUE(oxtest::Eventually([&] { return Contains(DeviceTypesAtRouter(router), 22); }));
      EXPECT_EQ(DeviceTypesAtRouter(router).front(), 10);
      ASSERT_TRUE(device.partner->JoinActive(router.Endpoint(), *route));
      ASSERT_TRUE(oxtest::Eventually([&] { return PartnerGot(*device.partner, 10); }));  // the device's identify
      device.partner->SendRequest();
      ASSERT_TRUE(oxtest::Eventually([&] { return PartnerGot(*device.partner, 94); }));
      EXPECT_TRUE(oxtest::Eventually(EncryptionActive));
      EXPECT_EQ(PartnerGot(*device.partner, 114), c.version == 2);
      EXPECT_FALSE(device.partner->HandshakeFailed());
      EXPECT_TRUE(router.Problems().empty());
      // The session mode the partner sent from the granted route (the second
      // version holds the partner's data commands back until its handshake is
      // established, so it may come just after the encryption).
      const auto session = OnlyDeviceSession();
      ASSERT_TRUE(session);
      const std::vector<std::uint8_t> mode = {0x58, 0x02, 0, 0, 0x50, 0xC3, 0, 0, 0, 0, 0, 0, 7, 0,
                                              0,    0,    3, 0x0F, 0, 0, 11, 0, 0, 0, 12, 0, 0, 0};
      std::vector<std::uint8_t> held;
      EXPECT_TRUE(oxtest::Eventually([&] {
        held.assign(session->sessionMode.begin(), session->sessionMode.end());
        return held == mode;
      }));
      EXPECT_EQ(held, mode);
      // The GUI learns of the session, with the route value as its action.
      ASSERT_TRUE(oxtest::Eventually([&] { return !GuiSessionCommands(*device.gui, kSessionStarted).empty(); }));
      const auto started = GuiSessionCommands(*device.gui, kSessionStarted);
      ASSERT_EQ(started.size(), 1u);
      EXPECT_EQ(started[0]->GetParamUInt(1).second, kPartner);
      EXPECT_EQ(started[0]->GetParamUInt(24).second, 7u);
      EXPECT_EQ(started[0]->GetParamString(26).second, std::wstring(routerName.begin(), routerName.end()));
      EXPECT_TRUE(GuiBeacons(*device.gui).empty());
    });
  }
}

// The master grants a route to a router where nothing listens: the device
// reports the error, tells the master (ServerUnavailable with the action 7),
// and the GUI gets one "ConnectFailed" without the route's parameters.
TEST(MilestoneBPeer, NoRouterListeningFailsTheConnectionRequest) {
  InChild([] {
    Peers peers;
    ASSERT_TRUE(peers.master.Listening());
    Device device(peers);
    ASSERT_TRUE(device.started);
    ASSERT_TRUE(device.loggedIn);
    const std::string nowhere = peers.block.Address(9).to_string();
    MasterPeer::Routes routes;
    routes.router = nowhere;
    routes.reachable = [](std::uint32_t id2) { return id2 == kPartner; };
    peers.master.SetRoutes(routes);

    SendConnectionRequest(*device.gui, std::to_wstring(kPartner), 4711, 77);

    ASSERT_TRUE(oxtest::Eventually([&] { return !GuiSessionCommands(*device.gui, kConnectStatus).empty(); }));
    const auto statuses = GuiSessionCommands(*device.gui, kConnectStatus);
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_EQ(statuses[0]->GetParamString(8).second, L"ConnectFailed");
    EXPECT_EQ(statuses[0]->GetParamInt(250).second, 77);
    for (std::uint8_t parameter : {24, 33, 34, 35, 36, 37, 39, 43}) EXPECT_FALSE(statuses[0]->HasParam(parameter));
    ASSERT_TRUE(oxtest::Eventually([&] { return !RequestsOf(peers.master, "ServerUnavailable").empty(); }));
    const auto unavailable = RequestsOf(peers.master, "ServerUnavailable");
    ASSERT_EQ(unavailable.size(), 1u);
    EXPECT_EQ(unavailable[0].type, 18);
    EXPECT_EQ(unavailable[0].parameters.at("actionid"), "7");
    EXPECT_TRUE(DeviceTypesAtRouter(device.router).empty());
    const Beacon on{4, true, 0};
    const Beacon off{4, false, 0};
    // The last beacon follows the failure's status: wait for it.
    EXPECT_TRUE(oxtest::Eventually([&] { return GuiBeacons(*device.gui).size() >= 4; }));
    EXPECT_EQ(GuiBeacons(*device.gui), (std::vector<Beacon>{on, off, on, off}));
  });
}

}  // namespace

}  // namespace oxtest::milestone_b_peer_test
