// The classic creator against the router peer: the real routing handler
// makes the connection; the master's answer is handed in by the test.
#include "network/routing/CCreateOutgoingGatewaySession.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "core/settings/MachineSettings.h"
#include "ipc/CProcessConnector.h"
#include "network/connectivity/CProxyConfiguration.h"
#include "network/master/CMasterConnectorAsio.h"
#include "network/session/OXSessionInformation.h"
#include "tests/network/routing/RoutingTestDoubles.h"
#include "tests/network/streams/StreamsWorld.h"
#include "tests/peers/router/RouterPeer.h"
#include "tests/peers/wire/PeerClient.h"
#include "tests/peers/wire/WireFrames.h"
#include "tests/support/Eventually.h"
#include "tests/support/LogCapture.h"
#include "transport/session/RemoteSession.h"

namespace oxtest::c_create_classic_session_peer_test {
namespace {

using namespace oxtest::peers;
using oxnetwork::CCreateClassicSession;
using oxnetwork::CommandHandlerRouting;
using oxnetwork::OutgoingSessionServices;

// In the frames below these ids appear in little-endian order: 100000001 is 0x05F5E101 and is sent
// as 01 E1 F5 05.
constexpr std::uint32_t kDevice = 100000001;
constexpr std::uint32_t kPartner = 100000002;

using routingtest::RecordingConnector;

// Runs the creator with the real routing handler over a loopback connection, while the fixture
// supplies the services around them. The constructor installs process-wide hooks whose lambdas
// capture this fixture, so the destructor has to end the sessions before it takes the hooks away.
class CCreateClassicSessionPeerTest : public ::testing::Test {
 protected:
  CCreateClassicSessionPeerTest() {
    oxnetwork::SetGlobalMachineSettings(world.settings);
    // TCP, which the router peer speaks.
    world.settings->SetProperty(oxnetwork::MachineSettingsKeys::ConnectionProtocol, SettingsValue(std::int32_t{8}), true,
                                oxhelper::ChangedByLogic);
    oxnetwork::SetCurrentProxyConfiguration(std::make_shared<oxnetwork::CProxyConfiguration>(world.settings));
    oxasiolib::RemoteSession::InstallFactoryHook();
    oxnetwork::RoutingHandlerParts parts;
    parts.createNegotiation = negotiations.Factory();
    CommandHandlerRouting::SetParts(parts);
    auto services = std::make_shared<OutgoingSessionServices>();
    services->manager = [this] { return world.sessions->manager; };
    // Only stores the answer callback. The test calls it later with a route of its choice, so the
    // request stays open until then.
    services->requestRoute = [this](const OutgoingSessionServices::RouteRequest&,
                                    OutgoingSessionServices::RouteAnswer answer) { routeAnswer = std::move(answer); };
    services->serverUnavailable = [this](const std::wstring& server, std::int32_t actionId) {
      // The mutex guards the list against a report from another thread; the test that reads it
      // takes the same lock.
      std::lock_guard lock(mutex);
      unavailable.emplace_back(server, actionId);
    };
    // The real connection; the test holds what it makes.
    services->connectPassive = [this](const oxhelper::tRequestConnect& record, int protocol,
                                      const std::shared_ptr<oxnetwork::OXSessionInformation>& session,
                                      const std::string& dnsName, CommandHandlerRouting::Completion completion) {
      sessions.push_back(session);
      remotes.push_back(
          CommandHandlerRouting::CreatePassiveSession(record, protocol, session, dnsName, std::move(completion)));
    };
    services->statusText = [](std::int32_t, bool, const std::wstring&) {};
    services->beacon = [](std::int32_t) { return std::shared_ptr<void>(); };
    oxnetwork::SetOutgoingSessionServices(services);
  }
  ~CCreateClassicSessionPeerTest() override {
    // Each session that still has a remote is disconnected and must finish exactly once. Without
    // the wait, a late callback could still reach members that are being destroyed. A session
    // without a remote is skipped.
    for (const auto& session : sessions) {
      if (const auto remote = session->LockRemoteSessionObject()) {
        remote->DisconnectAndEndSession(1);
        auto& control = streamstest::SessionControlOf(*session);
        EXPECT_TRUE(Eventually([&control] {
          std::lock_guard lock(control.mutex);
          return control.finishes == 1;
        }));
      }
    }
    oxnetwork::SetOutgoingSessionServices(nullptr);
    CommandHandlerRouting::SetParts({});
    oxnetwork::SetCurrentProxyConfiguration(nullptr);
    oxnetwork::SetGlobalMachineSettings(nullptr);
  }

  // Picks the frames the router received on one connection, in logged order, so a partner's leg on
  // another connection does not mix in.
  std::vector<FrameRecord> FromDevice(const RouterPeer& router, std::size_t connection) {
    std::vector<FrameRecord> frames;
    for (const FrameRecord& frame : router.Log()->Frames(FrameDirection::In)) {
      if (frame.connection == connection) frames.push_back(frame);
    }
    return frames;
  }

  streamstest::StreamsWorld world;
  routingtest::NegotiationRecorder negotiations;
  OutgoingSessionServices::RouteAnswer routeAnswer;
  std::mutex mutex;
  std::vector<std::pair<std::wstring, std::int32_t>> unavailable;
  std::vector<std::shared_ptr<oxnetwork::OXSessionInformation>> sessions;
  std::vector<std::shared_ptr<oxasiolib::IRemoteSession>> remotes;
};

// Follows one outgoing connection from the request through the master's route to the router, then
// lets a partner join with the same route value. The order of steps matters: the answer callback
// exists only after Start, and the frames are sent only after the answer is given.
TEST_F(CCreateClassicSessionPeerTest, TheOutgoingRoadJoinsTheRouterAndMeetsThePartner) {
  LoopbackBlock block;
  RouterPeer router(block, RouterPeer::Options());
  ASSERT_TRUE(router.Listening());
  auto connector = std::make_shared<RecordingConnector>(kDevice);
  auto request = std::make_shared<oxhelper::BCommand>(2);
  request->AddParamString(1, L"#100000002@x");
  request->AddParamInt(13, 1);
  request->AddParamInt(252, 4711);
  request->AddParamInt(255, 77);
  auto creator = std::make_shared<CCreateClassicSession>(request, connector);
  creator->Start(creator);
  const auto session = creator->GetSessionInformation();
  ASSERT_TRUE(session);
  sessions.push_back(session);
  session->ownDeviceId = kDevice;
  ASSERT_TRUE(routeAnswer);

  oxhelper::MasterResponse response(0);
  const std::string host = router.Address();
  // Underscores separate the segments: the router's address, 600, 50000, the route value 7 and the
  // partner id come first.
  response.text = L"CONNECT@" + std::wstring(host.begin(), host.end()) + L"_600_50000_7_100000002_150123__1_3_11_12_H1";
  routeAnswer(Oxbrindle_ClientFunctions::CMasterConnectorAsio::ParseRequestRouteResponse(response));
  creator.reset();  // the completions hold it

  ASSERT_TRUE(Eventually([&] { return connector->Statuses().size() == 1; }));
  EXPECT_EQ(connector->Statuses(), std::vector<std::wstring>{L"Success"});
  // The status may be recorded before the router has logged the frames, so they are waited for
  // separately. The log holds both directions, hence the count of incoming ones.
  ASSERT_TRUE(router.Log()->WaitFor([](const std::vector<FrameRecord>& frames) {
    std::size_t in = 0;
    for (const FrameRecord& frame : frames) in += frame.direction == FrameDirection::In ? 1 : 0;
    return in >= 3;
  }));
  const auto frames = FromDevice(router, 1);
  ASSERT_GE(frames.size(), 3u);
  EXPECT_EQ(frames[0].Type(), 10);
  EXPECT_EQ(WireHex({frames[0].body.begin(), frames[0].body.begin() + 4}), "01 E1 F5 05");
  ASSERT_EQ(frames[1].Type(), 11);
  std::vector<std::uint8_t> requestConnect = {0x01, 0xE1, 0xF5, 0x05, 0x02, 0xE1, 0xF5, 0x05};
  // Both ids take 8 bytes, and the router name field up to byte 43 stays zero in this frame. Then
  // follow the kind byte 0 and the route value 7 as four little-endian bytes, 48 in all.
  requestConnect.resize(43, 0);
  requestConnect.insert(requestConnect.end(), {0, 7, 0, 0, 0});
  EXPECT_EQ(frames[1].body, requestConnect);
  ASSERT_EQ(frames[2].Type(), 23);
  // The numbers of the route text return in little-endian order: 58 02 is 600, 50 C3 is 50000, and
  // 7, 11 and 12 follow further on.
  EXPECT_EQ(WireHex(frames[2].body),
            "58 02 00 00 50 C3 00 00 00 00 00 00 07 00 00 00 03 0F 00 00 0B 00 00 00 0C 00 00 00");

  // The partner's leg with the same route value: the router pairs both and
  // the device takes the partner's identify and starts its negotiation.
  PeerClient client;
  auto leg = client.Connect(router.Endpoint());
  ASSERT_TRUE(leg);
  WireIdentify identify;
  identify.clientId = kPartner;
  leg->SendIdentify(identify, false);
  WireRouteRecord record;
  // The partner names itself as source and the device as remote, the reverse of the device's
  // frame. The action id 7 is the value that both legs share.
  record.source = kPartner;
  record.remote = kDevice;
  record.routerName = router.Address();
  record.actionId = 7;
  leg->SendV1(22, WireRouteRecordBody(record));
  ASSERT_TRUE(Eventually([&] { return !negotiations.Made().empty(); }));
  EXPECT_TRUE(router.Problems().empty());
}

// Gives the creator a route to an address without a listener and checks both outcomes: the
// connector hears ConnectFailed, and the unavailable server is reported with the route value 7
// from the master's text.
TEST_F(CCreateClassicSessionPeerTest, ARouterThatDoesNotAnswerIsReportedToTheMaster) {
  LoopbackBlock block;  // nothing listens there
  auto connector = std::make_shared<RecordingConnector>(kDevice);
  auto request = std::make_shared<oxhelper::BCommand>(2);
  request->AddParamString(1, L"100000002");
  request->AddParamInt(13, 1);
  auto creator = std::make_shared<CCreateClassicSession>(request, connector);
  creator->Start(creator);
  sessions.push_back(creator->GetSessionInformation());
  oxhelper::MasterResponse response(0);
  const std::string host = block.Address(4).to_string();
  response.text = L"CONNECT@" + std::wstring(host.begin(), host.end()) + L"_600_50000_7_100000002";
  routeAnswer(Oxbrindle_ClientFunctions::CMasterConnectorAsio::ParseRequestRouteResponse(response));
  creator.reset();
  ASSERT_TRUE(Eventually([&] { return connector->Statuses().size() == 1; }));
  EXPECT_EQ(connector->Statuses(), std::vector<std::wstring>{L"ConnectFailed"});
  // The report is checked once, without waiting, so it has to be made before the status that the
  // test waited for.
  std::lock_guard lock(mutex);
  EXPECT_EQ(unavailable, (std::vector<std::pair<std::wstring, std::int32_t>>{{std::wstring(host.begin(), host.end()), 7}}));
}

// Covers the incoming direction, where the test needs no creator object and no master answer: the
// static call connects directly and sends frame 22 instead of the 11 of the outgoing road.
TEST_F(CCreateClassicSessionPeerTest, APartnersRouteRequestJoinsTheWaitingPartner) {
  LoopbackBlock block;
  RouterPeer router(block, RouterPeer::Options());
  oxhelper::tRequestConnect route;
  route.SourceClientID = kDevice;
  route.RemoteClientID = kPartner;
  route.SetRouterName(router.Address());
  route.ActionID = 7;
  oxhelper::IBuddy::tSmartAccess access;
  // With DNS names switched off, the connection has to use the address in the record. The name
  // passed below ends in .invalid, a reserved domain that does not resolve, so it could not lead
  // to the router.
  world.settings->SetProperty(oxnetwork::MachineSettingsKeys::ConnectToDNSNames, SettingsValue(false), true,
                              oxhelper::ChangedByLogic);
  CCreateClassicSession::CreatePassiveSession(route, kDevice, kPartner, access, {}, {}, 0, 0, 7, "dns.invalid");
  ASSERT_TRUE(router.Log()->WaitFor([](const std::vector<FrameRecord>& frames) {
    std::size_t in = 0;
    for (const FrameRecord& frame : frames) in += frame.direction == FrameDirection::In ? 1 : 0;
    return in >= 2;
  }));
  const auto frames = FromDevice(router, 1);
  ASSERT_GE(frames.size(), 2u);
  EXPECT_EQ(frames[0].Type(), 10);
  ASSERT_EQ(frames[1].Type(), 22);
  ASSERT_EQ(frames[1].body.size(), 48u);
  // The router name starts at byte 8, behind the two ids. Only as many bytes as the address has
  // are compared, not the rest of the field. Byte 43 is the kind, and the route value 7 fills
  // bytes 44 to 47.
  const std::string name(frames[1].body.begin() + 8, frames[1].body.begin() + 8 + router.Address().size());
  EXPECT_EQ(name, router.Address());
  EXPECT_EQ(WireHex({frames[1].body.begin() + 43, frames[1].body.end()}), "00 07 00 00 00");

  // The session of the request starts as an incoming one once connected.
  ASSERT_EQ(sessions.size(), 1u);
  const auto session = sessions[0];
  auto& control = streamstest::SessionControlOf(*session);
  // Receiving the frames does not prove that the session has started, so the start is awaited,
  // under the control's lock.
  EXPECT_TRUE(Eventually([&control] {
    std::lock_guard lock(control.mutex);
    return control.starts.size() == 1;
  }));
  EXPECT_EQ(oxhelper::tSessionMode::FromBytes(session->sessionMode).routeValue, 7u);
}

}  // namespace
}  // namespace oxtest::c_create_classic_session_peer_test
