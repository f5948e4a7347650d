/*
 * Drives the classic creator for outgoing and incoming sessions, and the factory that picks a
 * creator by kind, with the outside services replaced by recorders. For a routed session Start
 * asks for a route, Answer feeds the master's text through the real parser and leads to a router
 * connection, and Connected finishes it and brings the status. Partners that are not an id take
 * the local-network road instead. All recorders write to one Calls struct, which a test resets
 * between rounds. One test puts in the real legacy sender to check pacing, and the last one fixes
 * the byte layout of the session mode.
 */
#include "network/routing/CCreateOutgoingGatewaySession.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/commands/BCommand.h"
#include "core/commands/CCommand.h"
#include "ipc/CProcessConnector.h"
#include "network/master/CMasterConnectorAsio.h"
#include "network/session/OXSessionInformation.h"
#include "network/session/OXSessionInformationManager.h"
#include "network/streams/LegacyDataCmdSender.h"
#include "tests/network/routing/CreatorWorld.h"
#include "tests/network/routing/RoutingTestDoubles.h"
#include "tests/network/session/SessionMemberDoubles.h"
#include "tests/network/streams/LegacyChannelWorld.h"
#include "tests/network/streams/StreamsWorld.h"
#include "tests/support/Eventually.h"
#include "tests/support/LogCapture.h"

namespace oxtest::c_create_outgoing_gateway_session_test {
namespace {

using oxnetwork::CCreateClassicSession;
using oxnetwork::CCreateOutgoingGatewaySession;
using oxnetwork::CommandHandlerRouting;
using oxnetwork::OutgoingSessionServices;

constexpr std::uint32_t kOwnId = 100000001;
constexpr std::int32_t kOsSession = 501;
// A full answer. After the router come the time-out 600, the bandwidth limit 50000, the route
// value 7, the partner's id and 150123, which the final status repeats in parameter 43. Further
// on, 3, 11 and 12 land in the session mode and H1 becomes a stream limit.
const std::wstring kConnect = L"CONNECT@127.1.2.3_600_50000_7_100000002_150123__1_3_11_12_H1___dns.example";


// What the creators called out to; completions are kept for the test to run.
struct Calls {
  std::vector<OutgoingSessionServices::RouteRequest> routeRequests;
  OutgoingSessionServices::RouteAnswer routeAnswer;
  std::vector<std::pair<std::wstring, int>> activeConnects;
  CommandHandlerRouting::Completion connectCompletion;
  std::vector<std::pair<std::wstring, std::int32_t>> serverUnavailable;
  std::vector<std::pair<bool, std::wstring>> statusTexts;
  int beaconsMade = 0;
  int beaconsLive = 0;
  // Stays at -1 until a route is asked for, which tells "no request" apart from "a request without
  // a beacon".
  int beaconsLiveAtRequest = -1;
  // Names the creator services the factory called, in order; it stays empty for a classic session.
  std::vector<std::string> rows;
  std::vector<oxhelper::tRequestConnect> passiveRecords;
  std::vector<std::string> passiveDnsNames;
  std::shared_ptr<oxnetwork::OXSessionInformation> passiveSession;
};

// Stands in for the local-network road. It never connects by itself: the test runs the kept
// completion, and a later Connect replaces an earlier one.
class RecordingLan final : public oxnetwork::ILanRouting {
 public:
  void Connect(const std::wstring& partner, const std::shared_ptr<oxnetwork::OXSessionInformation>& session,
               CommandHandlerRouting::Completion completion) override {
    partners.push_back(partner);
    sessions.push_back(session);
    // The parameter hides the member of the same name, so the member has to be reached through
    // this.
    this->completion = std::move(completion);
  }
  std::vector<std::wstring> partners;
  std::vector<std::shared_ptr<oxnetwork::OXSessionInformation>> sessions;
  CommandHandlerRouting::Completion completion;
};

// Fixture that installs the service table for the creators. Its lambdas capture the fixture and
// not the Calls struct, so they go on working after a test has assigned a new one.
class CCreateOutgoingGatewaySessionTest : public ::testing::Test, protected routingtest::CreatorWorld {
 protected:
  CCreateOutgoingGatewaySessionTest() : CreatorWorld(kOwnId, kOsSession) {
    auto services = std::make_shared<OutgoingSessionServices>();
    services->manager = [this] { return world.sessions->manager; };
    services->requestRoute = [this](const OutgoingSessionServices::RouteRequest& request,
                                    OutgoingSessionServices::RouteAnswer answer) {
      calls.routeRequests.push_back(request);
      // The number of live beacons is noted inside the call, because the beacon is already gone
      // again when Start returns to the test.
      calls.beaconsLiveAtRequest = calls.beaconsLive;
      calls.routeAnswer = std::move(answer);
    };
    services->serverUnavailable = [this](const std::wstring& server, std::int32_t actionId) {
      calls.serverUnavailable.emplace_back(server, actionId);
    };
    services->connectActive = [this](const std::wstring& router, int protocol,
                                     const std::shared_ptr<oxnetwork::OXSessionInformation>&,
                                     CommandHandlerRouting::Completion completion) {
      calls.activeConnects.emplace_back(router, protocol);
      // Checked here for each router connection that is asked for: exactly one beacon must be
      // alive during the call, so one that was released too early or leaked from the route request
      // fails at this line.
      EXPECT_EQ(calls.beaconsLive, 1);
      calls.connectCompletion = std::move(completion);
    };
    services->connectPassive = [this](const oxhelper::tRequestConnect& record, int,
                                      const std::shared_ptr<oxnetwork::OXSessionInformation>& session,
                                      const std::string& dnsName, CommandHandlerRouting::Completion completion) {
      calls.passiveRecords.push_back(record);
      calls.passiveDnsNames.push_back(dnsName);
      // An incoming session has no creator that the test could ask for the record, so it is kept
      // here. This also holds the session alive for the checks.
      calls.passiveSession = session;
      calls.connectCompletion = std::move(completion);
    };
    services->statusText = [this](std::int32_t osSession, bool error, const std::wstring& textId) {
      // Texts and beacons must reach the OS session that made the request, not merely any session.
      EXPECT_EQ(osSession, kOsSession);
      calls.statusTexts.emplace_back(error, textId);
    };
    services->beacon = [this](std::int32_t osSession) -> std::shared_ptr<void> {
      EXPECT_EQ(osSession, kOsSession);
      ++calls.beaconsMade;
      ++calls.beaconsLive;
      // A shared pointer runs its deleter even when it holds null, so this works as a plain
      // counter: the count drops when the last copy goes, whoever holds it.
      return std::shared_ptr<void>(nullptr, [this](void*) { --calls.beaconsLive; });
    };
    // The two special creators are only noted by name, which lets the factory test see the choice
    // without running them.
    services->createInstantSupport = [this](const auto&, const auto&) { calls.rows.push_back("instant support"); };
    services->createMeeting = [this](const auto&, const auto&) { calls.rows.push_back("meeting"); };
    oxnetwork::SetOutgoingSessionServices(services);
  }
  // Both tables are removed here, including the local-network one that only a single test sets, so
  // that it does not leak into later tests if that test stops early.
  ~CCreateOutgoingGatewaySessionTest() override {
    oxnetwork::SetOutgoingSessionServices(nullptr);
    oxnetwork::SetLanRouting(nullptr);
  }

  // Kind 1 by default. 4711 in parameter 252 becomes the session id, and 77 in 255 comes back as
  // parameter 250 of the status.
  static std::shared_ptr<oxhelper::BCommand> Request(const std::wstring& partner, std::int32_t kind = 1) {
    auto request = std::make_shared<oxhelper::BCommand>(2);
    request->AddParamString(1, partner);
    request->AddParamInt(13, kind);
    request->AddParamInt(252, 4711);
    request->AddParamInt(255, 77);
    return request;
  }
  // A classic creator started on the request; its record gets a recording remote sender.
  std::shared_ptr<CCreateClassicSession> Start(const std::shared_ptr<oxhelper::BCommand>& request) {
    // Start is given the creator's own shared pointer, and the record is fetched afterwards
    // because Start is what makes it.
    auto creator = std::make_shared<CCreateClassicSession>(request, connector);
    creator->Start(creator);
    Adopt(creator->GetSessionInformation());
    return creator;
  }
  void Answer(const std::wstring& text) {
    oxhelper::MasterResponse response(0);
    response.text = text;
    ASSERT_TRUE(calls.routeAnswer);
    // Taken out of the slot before the call, so a further route request made from inside the
    // callback would not overwrite the function that is running.
    auto answer = std::move(calls.routeAnswer);
    answer(Oxbrindle_ClientFunctions::CMasterConnectorAsio::ParseRequestRouteResponse(response));
  }
  void Connected(oxasiolib::ConnectResult result) {
    ASSERT_TRUE(calls.connectCompletion);
    auto completion = std::move(calls.connectCompletion);
    // The connection is null even on success; the creator decides by the result, and its commands
    // are read from the recording sender.
    completion(nullptr, result);
  }
  std::vector<oxhelper::BCommand> Statuses() { return connector->Sent(); }
  // Type and payload of each command in sending order, copied so that later sends do not disturb
  // what a test is comparing.
  std::vector<std::pair<std::uint16_t, std::vector<std::uint8_t>>> CarrierCommands() {
    std::vector<std::pair<std::uint16_t, std::vector<std::uint8_t>>> commands;
    for (const auto& send : remoteSender->sends) {
      const auto& command = send.command;
      commands.emplace_back(command.GetCommandType(),
                            std::vector<std::uint8_t>(command.GetData(), command.GetData() + command.GetLength()));
    }
    return commands;
  }

  Calls calls;
};

TEST_F(CCreateOutgoingGatewaySessionTest, ARoutedSessionAsksTheMasterConnectsAndReportsSuccess) {
  // Both decorations must go: the leading # and everything from the @ on, so the master is asked
  // for 100000002.
  auto request = Request(L"#100000002@x");
  request->AddParamBool(40, true);
  auto creator = Start(request);
  ASSERT_TRUE(session);
  EXPECT_EQ(session->sessionId, 4711u);
  EXPECT_EQ(session->localClientId, kOwnId);
  EXPECT_EQ(session->osSessionId, kOsSession);
  EXPECT_EQ(session->outgoing, 1);
  ASSERT_EQ(calls.routeRequests.size(), 1u);
  const auto& routeRequest = calls.routeRequests[0];
  EXPECT_EQ(routeRequest.partnerId, L"100000002");
  EXPECT_EQ(routeRequest.tsUserId, kOwnId);
  EXPECT_EQ(routeRequest.connectionMode, 1);
  // Without parameter 24 the action id sent to the master is 0.
  EXPECT_EQ(routeRequest.actionId, 0);
  EXPECT_EQ(calls.beaconsLiveAtRequest, 1);
  // The beacon covers the asking itself and not the wait: it is gone while the master's answer is
  // still outstanding.
  EXPECT_EQ(calls.beaconsLive, 0);
  auto& participants = static_cast<sessiontest::RecordingParticipantManager&>(*session->participantManager);
  EXPECT_EQ(participants.own, oxhelper::ParticipantIdentifier::FromClientAndSession(kOwnId, 4711));

  const std::vector<std::uint8_t> tail = {1, 2, 3, 4};
  // Built by hand instead of through Answer because the binary tail has to come along; it must
  // arrive unchanged in routeAnswerTail.
  oxhelper::MasterResponse response(0);
  response.text = kConnect;
  response.binary = tail;
  calls.routeAnswer(Oxbrindle_ClientFunctions::CMasterConnectorAsio::ParseRequestRouteResponse(response));
  ASSERT_EQ(calls.activeConnects.size(), 1u);
  EXPECT_EQ(calls.activeConnects[0].first, L"127.1.2.3");
  // A second beacon was made for the router connection and released again, so two were made in all
  // and none is live.
  EXPECT_EQ(calls.beaconsMade, 2);
  EXPECT_EQ(calls.beaconsLive, 0);
  // Little-endian fields in a row: 0x0258 is 600, 0xC350 is 50000, then four zero bytes, the route
  // value 7, the bytes 3 and 0x0F, two zero bytes, and the words 11 and 12. That makes 28 bytes.
  const std::vector<std::uint8_t> mode = {0x58, 0x02, 0, 0, 0x50, 0xC3, 0, 0, 0, 0, 0, 0, 7, 0,
                                          0,    0,    3, 0x0F, 0, 0, 11, 0, 0, 0, 12, 0, 0, 0};
  EXPECT_EQ(std::vector<std::uint8_t>(session->sessionMode.begin(), session->sessionMode.end()), mode);
  EXPECT_EQ(session->partnerClientId, (std::array<std::uint32_t, 2>{100000002, 100000002}));
  EXPECT_EQ(session->requestedPartnerId, 100000002u);
  EXPECT_TRUE(session->routeAnswerFlag);
  EXPECT_EQ(session->routeAnswerTail, oxhelper::CByteArrayWrapper(tail.data(), tail.size()));
  // The limit is already set although no router connection exists yet.
  EXPECT_EQ(streamstest::LegacySender(*session).bandwidthLimits, std::vector<std::uint32_t>{50000});
  auto& streams = static_cast<sessiontest::RecordingStreamManager&>(*session->streamManager);
  EXPECT_EQ(streams.streamLimits, (std::vector<std::pair<std::wstring, bool>>{{L"H1", true}}));
  auto& console = static_cast<sessiontest::RecordingConsoleHandler&>(*session->consoleHandler);
  EXPECT_EQ(console.reporting, std::vector<bool>{true});
  // The requester hears nothing until the connection has succeeded or failed; an answer from the
  // master is not a result.
  EXPECT_TRUE(Statuses().empty());

  Connected(oxasiolib::ConnectResult::Connected);
  EXPECT_EQ(calls.statusTexts,
            (std::vector<std::pair<bool, std::wstring>>{{false, L"IDS_STATUS_MSG_CONNECTED_EXTERNALOUT"}}));
  // The two ids as little-endian words, 0x05F5E101 for this side and 0x05F5E102 for the partner.
  // Zeros follow up to byte 43, the kind, which is 0 here, and the last word is the route value 7.
  // The whole record has 48 bytes.
  std::vector<std::uint8_t> requestConnect = {0x01, 0xE1, 0xF5, 0x05, 0x02, 0xE1, 0xF5, 0x05};
  requestConnect.resize(43, 0);
  requestConnect.insert(requestConnect.end(), {0, 7, 0, 0, 0});
  const auto commands = CarrierCommands();
  // The route record must go out before the session mode, so the list is compared by position.
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_EQ(commands[0], std::make_pair(std::uint16_t{11}, requestConnect));
  EXPECT_EQ(commands[1], std::make_pair(std::uint16_t{23}, mode));
  {
    auto& control = streamstest::SessionControlOf(*session);
    // The double's lists are guarded by its own mutex, and the block releases it before the
    // statuses are read.
    std::lock_guard lock(control.mutex);
    EXPECT_EQ(control.timeouts, std::vector<std::uint32_t>{600});
    EXPECT_TRUE(control.ends.empty());
  }
  EXPECT_EQ(static_cast<sessiontest::RecordingSessionStatistics&>(*session->sessionStatistics).infos, 1);

  const auto statuses = Statuses();
  ASSERT_EQ(statuses.size(), 1u);
  const auto& status = statuses[0];
  EXPECT_EQ(status.GetCommandType(), 2);
  EXPECT_EQ(status.GetCommandClass(), 2);
  EXPECT_EQ(status.GetParamInt(250).second, 77);
  EXPECT_EQ(status.GetParamString(8).second, L"Success");
  // The status repeats the route to the requester: the router in 10, the route value in 24 and
  // again in 35, the time-out in 33, the limit in 34, the partner in 36. The 15 in 37 is the 0x0F
  // byte of the session mode.
  EXPECT_EQ(status.GetParamString(10).second, L"127.1.2.3");
  EXPECT_EQ(status.GetParamUInt(24).second, 7u);
  EXPECT_EQ(status.GetParamInt(33).second, 600);
  EXPECT_EQ(status.GetParamInt(34).second, 50000);
  EXPECT_EQ(status.GetParamUInt(35).second, 7u);
  EXPECT_EQ(status.GetParamInt(37).second, 15);
  EXPECT_EQ(status.GetParamUInt(36).second, 100000002u);
  EXPECT_TRUE(status.GetParamBool(9).second);
  EXPECT_TRUE(status.HasParam(39));
  EXPECT_EQ(status.GetParam(39).first, 0u);
  EXPECT_EQ(status.GetParamUInt(43).second, 150123u);
}

// The route answer's limit (its second number, here 50000 B/s) comes before
// the router connection exists; the connected session's large packets keep to it.
TEST_F(CCreateOutgoingGatewaySessionTest, TheRouteAnswersBandwidthLimitPacesTheConnectedSession) {
  legacytest::PlatformClockScope platformClock;
  auto creator = Start(Request(L"100000002"));
  ASSERT_TRUE(session);
  // A real sender on the simulated clock replaces the recording one. The assignment destroys the
  // old sender, so the session's current one is set anew right after it. Both steps come before
  // Answer, since the limit is handed over there and would otherwise go to the wrong object.
  session->legacyDataCmdSender = std::make_unique<oxnetwork::LegacyDataCmdSender>(*session, world.clock->Factory());
  session->SetCurrentDataCmdSender(session->legacyDataCmdSender.get());
  auto& sender = static_cast<oxnetwork::LegacyDataCmdSender&>(*session->legacyDataCmdSender);
  Answer(kConnect);
  // The router connection, as CommandHandlerRouting makes it.
  const auto remote = world.Remote(*session, {oxhelper::CarrierType::Router});
  // Makes the recording sender the current one after the router remote was created, so that the
  // packets land in remoteSender and their completions stay in the test's hands.
  session->SetCurrentRemoteSender(remoteSender);
  Connected(oxasiolib::ConnectResult::Connected);
  world.Pump();
  // No partner exchanges keys in this test, so the cipher, the active state and the partner's
  // words are put in place by hand before raw data is sent. The two directions get different key
  // blocks of 48 bytes.
  auto cipher = std::make_shared<oxhelper::CAESEncryption>();
  cipher->ReadEncryptionSessionKey(legacytest::KeyBlock().data(), 48);
  cipher->ReadDecryptionSessionKey(legacytest::KeyBlock(0x40).data(), 48);
  session->sessionEncryption = cipher;
  session->encryptionStatus = oxnetwork::OXSessionInformation::kEncryptionActive;
  session->partnerIdentifyWords = {41, 0};

  // Connecting has already sent commands of its own. Counting from here leaves only the packets of
  // the raw data.
  const std::size_t introduced = remoteSender->sends.size();
  sender.SendRawData(std::vector<std::uint8_t>(600000, 0x5A), oxnetwork::LegacyDataCmdSender::kRawClass);
  world.Pump();
  // Every write completes at once: only the limit holds the data back.
  const auto completeWrites = [&] {
    // The size is read anew on each turn because a completed write may add the next packet. The
    // handler is swapped out before it runs, so each one runs once even though this lambda is
    // called several times over the same range.
    for (std::size_t i = introduced; i < remoteSender->sends.size(); ++i) {
      if (auto handler = std::exchange(remoteSender->sends[i].handler, nullptr)) handler(boost::system::error_code());
      world.Pump();
    }
  };
  completeWrites();
  // The first write is complete and more data waits, yet no second packet follows: nothing but the
  // limit can be holding it.
  ASSERT_EQ(remoteSender->sends.size(), introduced + 1);
  const std::size_t first = remoteSender->sends.back().command.GetLength();
  // The pacing is for large packets, so the test would prove nothing if the first one were small.
  ASSERT_GT(first, oxnetwork::LegacyDataCmdSender::kLargePacketSize);
  EXPECT_TRUE(sender.IsWaiting());
  // The first packet's bytes at 50000 B/s.
  const std::int64_t due = static_cast<std::int64_t>(first) * 1000 / 50000;
  // Stops one millisecond before the time is up, where the count must not have changed. The last
  // millisecond below then lets exactly one more packet out, which pins the wait from both sides.
  world.clock->Advance(boost::posix_time::milliseconds(due - 1));
  world.Pump();
  completeWrites();
  EXPECT_EQ(remoteSender->sends.size(), introduced + 1);
  world.clock->Advance(boost::posix_time::milliseconds(1));
  world.Pump();
  EXPECT_EQ(remoteSender->sends.size(), introduced + 2);
  // Data is still queued, so the sender is stopped first and the pump then runs what is left while
  // the sender and its session still exist.
  sender.Shutdown();
  world.Pump();
  (void)remote;
}

TEST_F(CCreateOutgoingGatewaySessionTest, AnActionIdMarksTheRecordAndTheRequest) {
  auto request = Request(L"100000002");
  // Parameter 24 takes the place of the 0 that the request otherwise carries, and 25 is kept in
  // the record as requestValue.
  request->AddParamInt(24, 5);
  request->AddParamInt(25, 33);
  auto creator = Start(request);
  ASSERT_EQ(calls.routeRequests.size(), 1u);
  EXPECT_EQ(calls.routeRequests[0].actionId, 5);
  EXPECT_EQ(session->meetingReference, (std::array<std::int32_t, 2>{-1, -1}));
  EXPECT_EQ(session->requestValue, 33);
  Answer(kConnect);
  Connected(oxasiolib::ConnectResult::Connected);
  const auto commands = CarrierCommands();
  ASSERT_FALSE(commands.empty());
  // Byte 43 is the record's kind. It is 4 when the request names an action id and 0 in the plain
  // routed session.
  EXPECT_EQ(commands[0].second[43], 4);
}

// The control text goes to the master and, once the route stands, marks the session.
TEST_F(CCreateOutgoingGatewaySessionTest, AControlTextMarksTheSession) {
  for (const std::wstring& control : {std::wstring(), std::wstring(L"ctl")}) {
    SCOPED_TRACE(control.empty() ? "no control text" : "a control text");
    // Drops the first round's request, so the count below refers to this round alone.
    calls = Calls{};
    auto request = Request(L"100000002");
    // In the first round the parameter is left out altogether, not sent as an empty text.
    if (!control.empty()) request->AddParamString(11, control);
    auto creator = Start(request);
    ASSERT_EQ(calls.routeRequests.size(), 1u);
    EXPECT_EQ(calls.routeRequests[0].controlId, control);
    // The flag must still be false here even when a control text was given, because no route
    // exists yet; only the answer may set it.
    EXPECT_FALSE(session->controlFlag);
    Answer(kConnect);
    EXPECT_EQ(session->controlFlag, !control.empty());
  }
}

TEST_F(CCreateOutgoingGatewaySessionTest, EveryFailureEndsTheSessionWithOneStatus) {
  // Each row sets how far the session gets and what must be left behind. The field sessionParams
  // tells whether the status carries parameter 24: it does when the master's answer is the
  // failure, and does not once a route was given. The reason after "NOROUTE_" becomes the status,
  // so "NOROUTE_Offline" reads "Offline", while "BUSY" has no such prefix and gives an empty one.
  // The master hears of an unreachable router only if the route value is not 0.
  const struct {
    const char* name;
    std::wstring answer;
    std::optional<oxasiolib::ConnectResult> connect;
    bool endRequestedBeforeAnswer;
    bool endRequestedBeforeConnect;
    std::wstring status;
    std::vector<std::pair<bool, std::wstring>> texts;
    std::vector<std::int32_t> ends;
    std::vector<std::pair<std::wstring, std::int32_t>> serverUnavailable;
    bool sessionParams;
  } cases[] = {
      {"no route", L"NOROUTE_Offline", std::nullopt, false, false, L"Offline",
       {{true, L"IDS_STATUS_NOROUTE_Error"}}, {7}, {}, true},
      // A reason that reads as success would leave the session running.
      {"no route named Success", L"NOROUTE_Success", std::nullopt, false, false, L"ConnectFailed",
       {{true, L"IDS_STATUS_NOROUTE_Error"}}, {7}, {}, true},
      {"master failed", L"BUSY", std::nullopt, false, false, L"", {{true, L"IDS_STATUS_NOROUTE_Error"}}, {7}, {}, true},
      {"router unreachable", kConnect, oxasiolib::ConnectResult::Failed, false, false, L"ConnectFailed",
       {{true, L"IDS_STATUS_NOROUTE_Error"}}, {7}, {{L"127.1.2.3", 7}}, false},
      {"router unreachable, no route value", L"CONNECT@127.1.2.3_600_50000_0_100000002", oxasiolib::ConnectResult::Failed,
       false, false, L"ConnectFailed", {{true, L"IDS_STATUS_NOROUTE_Error"}}, {7}, {}, false},
      // Ended while the master was asked: nothing more happens but the one status.
      {"ended before the answer", kConnect, std::nullopt, true, false, L"ConnectFailed", {}, {}, {}, false},
      // Ended while the router connection was made: the connection that stands ends.
      {"ended before the connect", kConnect, oxasiolib::ConnectResult::Connected, false, true, L"ConnectFailed", {},
       {7}, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    calls = Calls{};
    connector->sent.clear();
    remoteSender->sends.clear();
    auto creator = Start(Request(L"100000002"));
    auto& control = streamstest::SessionControlOf(*session);
    // Set directly on the double to play a session that is being ended while the master is still
    // thinking. Since it is already ending, that row expects no further end of its own.
    control.endRequested = c.endRequestedBeforeAnswer;
    Answer(c.answer);
    if (c.connect) {
      // Assigned again between answer and connect, so the router connection has been asked for
      // before the end is requested. That connection stands and must then be ended with 7.
      control.endRequested = c.endRequestedBeforeConnect;
      Connected(*c.connect);
    }
    const auto statuses = Statuses();
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_EQ(statuses[0].GetParamString(8).second, c.status);
    EXPECT_EQ(statuses[0].HasParam(24), c.sessionParams);
    EXPECT_EQ(calls.statusTexts, c.texts);
    EXPECT_EQ(Ends(), c.ends);
    EXPECT_EQ(calls.serverUnavailable, c.serverUnavailable);
    // Holds even for the row whose connect succeeds: an end requested in the meantime must be
    // noticed before the route record goes out.
    EXPECT_TRUE(CarrierCommands().empty());
    if (c.endRequestedBeforeAnswer) EXPECT_TRUE(calls.activeConnects.empty());
  }
}

TEST_F(CCreateOutgoingGatewaySessionTest, ThePartnerTextChoosesTheRoad) {
  auto lan = std::make_shared<RecordingLan>();
  oxnetwork::SetLanRouting(lan);
  // The rows show which texts count as an id. A leading # and a tail from the @ on are removed,
  // while the blank and plus sign in " +100000002" are passed on as they are. "0" is no usable id,
  // and a text with a letter in front is none either; both go to the local network, where "ABC" is
  // written in lower case.
  const struct {
    std::wstring partner;
    std::wstring routed;  // the "ID2" sent, else empty
    std::wstring lanPartner;
  } cases[] = {
      {L"#100000002", L"100000002", L""},
      {L"100000002@host.example", L"100000002", L""},
      {L" +100000002", L" +100000002", L""},
      {L"ABC", L"", L"abc"},
      {L"0", L"", L"0"},
      {L"x100", L"", L"x100"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.partner);
    calls = Calls{};
    lan->partners.clear();
    auto creator = Start(Request(c.partner));
    // An empty routed field marks a local-network row. In both branches the other road is checked
    // too, so a partner cannot be tried on both.
    if (!c.routed.empty()) {
      ASSERT_EQ(calls.routeRequests.size(), 1u);
      EXPECT_EQ(calls.routeRequests[0].partnerId, c.routed);
      EXPECT_TRUE(lan->partners.empty());
    } else {
      EXPECT_TRUE(calls.routeRequests.empty());
      EXPECT_EQ(lan->partners, std::vector<std::wstring>{c.lanPartner});
      EXPECT_EQ(session->localNetwork, 1);
      EXPECT_TRUE(session->direct) << "the GUI side is told a direct connection";
      EXPECT_EQ(session->partnerClientId, (std::array<std::uint32_t, 2>{77, 77}));
      // One beacon only, because this road has no master to ask first; a routed session makes two.
      EXPECT_EQ(calls.beaconsMade, 1);
    }
  }
  // A failed local-network connect tells the master nothing.
  connector->sent.clear();
  auto failed = Start(Request(L"host"));
  // The test runs the recorder's completion itself. On the router road such a failure is reported
  // with server and route value, but here there is no router to report.
  lan->completion(nullptr, oxasiolib::ConnectResult::Failed);
  ASSERT_EQ(Statuses().size(), 1u);
  EXPECT_EQ(Statuses()[0].GetParamString(8).second, L"ConnectFailed");
  EXPECT_TRUE(calls.serverUnavailable.empty());

  // No local-network road: the completion comes once, failed.
  oxnetwork::SetLanRouting(nullptr);
  connector->sent.clear();
  auto unserved = Start(Request(L"host"));
  // Without a local-network road the status need not be there when Start returns, so the test
  // polls for it instead of reading it straight away.
  EXPECT_TRUE(oxtest::Eventually([&] { return Statuses().size() == 1; }));
  EXPECT_EQ(Statuses()[0].GetParamString(8).second, L"ConnectFailed");
}

TEST_F(CCreateOutgoingGatewaySessionTest, TheFactoryPicksTheCreatorByKind) {
  // The presence of parameter 31 counts and not its value: 0 already turns kind 1 into instant
  // support. Kind 9 goes to the meeting creator even with 31 set, and kinds 2, 3 and 10 start
  // nothing at all.
  const struct {
    std::int32_t kind;
    std::optional<std::int32_t> param31;
    std::vector<std::string> rows;
    bool classic;
  } cases[] = {
      {1, std::nullopt, {}, true},   {5, std::nullopt, {}, true},       {6, std::nullopt, {}, true},
      {1, 0, {"instant support"}, false}, {6, 3, {"instant support"}, false}, {9, 1, {"meeting"}, false},
      {2, std::nullopt, {}, false},  {3, std::nullopt, {}, false},      {10, std::nullopt, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    calls = Calls{};
    auto request = Request(L"100000002", c.kind);
    if (c.param31) request->AddParamInt(31, *c.param31);
    CCreateOutgoingGatewaySession::Create(request, connector);
    EXPECT_EQ(calls.rows, c.rows);
    // A route request is the sign that the classic creator ran, as the other two services only
    // leave their name in rows.
    EXPECT_EQ(calls.routeRequests.size(), c.classic ? 1u : 0u);
  }
  // An empty partner: "InvalidParameter", and the record made for it ends.
  connector->sent.clear();
  auto creator = Start(Request(L""));
  ASSERT_EQ(Statuses().size(), 1u);
  EXPECT_EQ(Statuses()[0].GetParamString(8).second, L"InvalidParameter");
  EXPECT_EQ(Ends(), std::vector<std::int32_t>{7});
}

TEST_F(CCreateOutgoingGatewaySessionTest, APartnersRouteRequestBecomesAnIncomingSession) {
  oxhelper::tRequestConnect record;
  record.SourceClientID = kOwnId;
  record.RemoteClientID = 100000002;
  record.routerName.fill('r');  // all 35 bytes, no zero
  record.ActionID = 7;
  oxhelper::IBuddy::tSmartAccess access;
  access.access = 2;
  access.accountId = 9;
  // Key and start data differ in content and length, so an exchange of the two arguments would
  // show in partnerSignatureKey.
  const std::uint8_t key[] = {5, 6, 7};
  const std::uint8_t start[] = {1};
  CCreateClassicSession::CreatePassiveSession(record, kOwnId, 100000002, access,
                                              oxhelper::MakeByteArrayTuple(start, sizeof start),
                                              oxhelper::MakeByteArrayTuple(key, sizeof key), 4, 1234, 7,
                                              "dns.invalid");
  ASSERT_EQ(calls.passiveRecords.size(), 1u);
  EXPECT_EQ(calls.passiveDnsNames, std::vector<std::string>{"dns.invalid"});
  // No creator was adopted here, so the fixture's session is set by hand; the helpers that read it
  // depend on this.
  session = calls.passiveSession;
  ASSERT_TRUE(session);
  EXPECT_EQ(session->localClientId, kOwnId);
  EXPECT_EQ(session->partnerClientId[0], 100000002u);
  EXPECT_EQ(session->requestedPartnerId, 100000002u);
  EXPECT_EQ(session->partnerSignatureKey, oxhelper::CByteArrayWrapper(key, sizeof key));
  EXPECT_EQ(oxhelper::tSessionMode::FromBytes(session->sessionMode).routeValue, 7u);
  // With no zero byte in the field the name has to end at its 35 bytes. Reading on to a terminator
  // would run into the fields behind it.
  EXPECT_EQ(session->GetRouterName(), std::wstring(35, L'r'));

  // Copied and not moved out, and called only now: the session control may start after the router
  // connection stands, with the access rights and the 1234 that were given at the beginning.
  auto completion = calls.connectCompletion;
  completion(nullptr, oxasiolib::ConnectResult::Connected);
  {
    auto& control = streamstest::SessionControlOf(*session);
    std::lock_guard lock(control.mutex);
    ASSERT_EQ(control.starts.size(), 1u);
    EXPECT_EQ(control.starts[0].first.accountId, 9u);
    EXPECT_EQ(control.starts[0].second, std::optional<std::int32_t>(1234));
  }

  // No router there: one line, nothing started, nothing to the GUI.
  oxtest::LogCapture log;
  CCreateClassicSession::CreatePassiveSession(record, kOwnId, 100000002, access, {}, {}, 0, 0, 7, "");
  session = calls.passiveSession;
  calls.connectCompletion(nullptr, oxasiolib::ConnectResult::Failed);
  EXPECT_TRUE(log.Contains(L"CCreateClassicSession::CreatePassiveSession: router connection failed", 300));
  auto& control = streamstest::SessionControlOf(*session);
  std::lock_guard lock(control.mutex);
  EXPECT_TRUE(control.starts.empty());
  // The struct was not reset in this test, so this covers the successful incoming session as well:
  // neither of them sends a status text.
  EXPECT_TRUE(calls.statusTexts.empty());
}

TEST(SessionModeRecordTest, TheRecordKeepsItsLayout) {
  oxhelper::tSessionMode mode;
  // The values are chosen so that a changed byte order or a shifted field shows up. -1 becomes
  // four 0xFF bytes and 0x01020304 is stored as 4, 3, 2, 1.
  mode.timeoutSeconds = -1;
  mode.legacySenderWord = 0x01020304;
  mode.routeValue = 0xA0B0C0D0;
  mode.smallD = 0xEE;
  mode.modeByte = 0xFF;
  mode.numberF = 0x11223344;
  mode.numberG = 0x55667788;
  const auto bytes = mode.ToBytes();
  // Two gaps are written as zeros and belong to the layout: bytes 8 to 11 before the route value
  // and bytes 18 to 19 before the last two words. Without them the later fields would sit at the
  // wrong offsets for the receiver.
  const oxhelper::tSessionMode::Bytes expected = {0xFF, 0xFF, 0xFF, 0xFF, 4,    3,    2,    1,    0,    0,
                                                  0,    0,    0xD0, 0xC0, 0xB0, 0xA0, 0xEE, 0xFF, 0,    0,
                                                  0x44, 0x33, 0x22, 0x11, 0x88, 0x77, 0x66, 0x55};
  EXPECT_EQ(bytes, expected);
  // Reading back and writing again must give the same 28 bytes. The two fields checked singly are
  // those whose top bit is set, where a wrong sign or width would show.
  const auto back = oxhelper::tSessionMode::FromBytes(bytes);
  EXPECT_EQ(back.ToBytes(), bytes);
  EXPECT_EQ(back.timeoutSeconds, -1);
  EXPECT_EQ(back.routeValue, 0xA0B0C0D0u);
}

}  // namespace
}  // namespace oxtest::c_create_outgoing_gateway_session_test
