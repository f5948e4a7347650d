// Milestone B end to end: the real network start in a child process per
// scenario, the master, keep-alive and router peers on loopback, the GUI side
// as a type-2 client of the command channel, and a scripted partner that
// joins the router. A partner's route request becomes an incoming session and
// the GUI's connection request an outgoing one; both negotiate the
// encryption (first version) with the partner.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/commands/BCommand.h"
#include "core/runtime/StringConversion.h"
#include "network/session/OXSessionInformation.h"
#include "network/session/OXSessionInformationManager.h"
#include "platform/LittleEndian.h"
#include "tests/network/startup/StartWorld.h"
#include "tests/network/startup/StartupPeers.h"
#include "tests/peers/partner/ScriptedPartner.h"
#include "tests/peers/router/RouterPeer.h"
#include "tests/support/Eventually.h"
#include "tests/support/LogCapture.h"

namespace oxtest::milestone_b_peer_test {

namespace {

namespace CK = oxclientbase::ClientSettingsKeys;
namespace GK = oxhelper::GlobalSettingsKeys;
namespace MK = oxnetwork::MachineSettingsKeys;
using peers::FrameDirection;
using peers::FrameRecord;
using peers::KeepAlivePeer;
using peers::MasterPeer;
using peers::RouterPeer;
using peers::ScriptedPartner;
using startworld::ConnectGui;
using startworld::InChild;
using startworld::Peers;
using startworld::StartWorld;

constexpr std::uint32_t kDevice = MasterPeer::kFirstAccountId;  // the first registration
constexpr std::uint32_t kPartner = kDevice + 1;
constexpr std::uint32_t kFlagsV1 = 0x679B;  // without bit 16

// The frames the device sent to the router (on the connection whose identify
// names the device), their types in order.
std::vector<std::uint16_t> DeviceTypesAtRouter(const RouterPeer& router) {
  const std::vector<FrameRecord> frames = router.Log()->Frames(FrameDirection::In);
  std::optional<std::size_t> device;
  for (const FrameRecord& frame : frames) {
    if (frame.Type() == 10 && frame.body.size() >= 4 && oxplatform::GetUInt32LE(frame.body.data()) == kDevice) {
      device = frame.connection;
      break;
    }
  }
  std::vector<std::uint16_t> types;
  for (const FrameRecord& frame : frames) {
    if (device && frame.connection == *device) types.push_back(frame.Type());
  }
  return types;
}

bool Contains(const std::vector<std::uint16_t>& types, std::uint16_t type) {
  for (std::uint16_t t : types) {
    if (t == type) return true;
  }
  return false;
}

bool PartnerGot(const ScriptedPartner& partner, std::uint16_t type) {
  for (const FrameRecord& frame : partner.Log()->Frames(FrameDirection::In)) {
    if (frame.Type() == type) return true;
  }
  return false;
}


// Session commands to the GUI: started, the status of a connection request, ended.
constexpr int kSessionStarted = 1;
constexpr int kConnectStatus = 2;
constexpr int kSessionEnded = 4;

// The session commands of one type the GUI got, in order.
std::vector<std::shared_ptr<oxhelper::BCommand>> GuiSessionCommands(const oxtest::TestClientEndpoint& gui, int type) {
  std::vector<std::shared_ptr<oxhelper::BCommand>> found;
  for (const auto& command : gui.SessionCommands()) {
    if (command->GetCommandType() == type) found.push_back(command);
  }
  return found;
}

bool DeviceHasSession(std::uint32_t sessionId) {
  for (const auto& session : oxnetwork::OXSessionInformationManager::GetInstance()->GetSessions(-1)) {
    if (session->sessionId == sessionId) return true;
  }
  return false;
}

// The one session of the device whose encryption is active.
bool EncryptionActive() {
  for (const auto& session : oxnetwork::OXSessionInformationManager::GetInstance()->GetSessions(-1)) {
    if (session->encryptionStatus.load() == oxnetwork::OXSessionInformation::kEncryptionActive) return true;
  }
  return false;
}

// The device started, its GUI connected and logged in; the partner's keys are
// at the master and the device's at the partner.
struct Device {
  explicit Device(Peers& peers)
      : world(oxhelper::StringToWString(peers.master.Host())), router(peers.block, RouterPeer::Options()) {
    startworld::SetMilestoneASettings(world);
    world.Set(GK::ClientID, std::int32_t{0});
    world.Set(MK::ConnectToDNSNames, false);
    started = world.Start();
    gui = ConnectGui();
    loggedIn = oxtest::Eventually([&] { return world.settings->GetBool(CK::Is_Logged_In); });
    ScriptedPartner::Options options;
    options.ownId = kPartner;
    options.deviceId = kDevice;
    options.identifyFlags = kFlagsV1;
    options.actionId = 7;
    partner = std::make_unique<ScriptedPartner>(options);
    peers.master.SetAccountKeys(kPartner, partner->ExchangeBlob(), partner->SignatureBlob());
    keysSet = partner->SetDeviceKeys(peers.master.PublicKeyOf(kDevice), peers.master.SignatureKeyOf(kDevice));
  }
  ~Device() { world.Stop(); }

  StartWorld world;
  RouterPeer router;
  std::shared_ptr<oxtest::TestClientEndpoint> gui;
  std::unique_ptr<ScriptedPartner> partner;
  bool started = false;
  bool loggedIn = false;
  bool keysSet = false;
};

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

    KeepAlivePeer::RouteRequest request;
    request.source = kDevice;
    request.remote = kPartner;
    const std::string routerName = router.Address();
    request.router = std::u16string(routerName.begin(), routerName.end());
    request.actionId = 7;
    request.dnsName = "dns.invalid";
    request.sessionData = peers.master.SignatureKeyOf(kPartner);
    ASSERT_TRUE(peers.keepAlive.SendRouteRequest(0, request));

    ASSERT_TRUE(oxtest::Eventually([&] { return Contains(DeviceTypesAtRouter(router), 22); }));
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
