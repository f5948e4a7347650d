/*
 * Checks how a session for a support code is created, either from a backend request that already
 * names the router or from a GUI request that first has to ask the master. The tests hold the
 * callbacks for the master's answer and the router connection and fire them by hand, so each step
 * can be checked before the next. Values travel from numbered command parameters into the session
 * record, the frames and the status answers. The connection guard refuses a second session for a
 * code already joined in the OS session.
 */
#include "network/routing/CCreateInstantSupportSession.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/commands/BCommand.h"
#include "core/commands/CCommand.h"
#include "network/master/CMasterConnectorAsio.h"
#include "network/session/CConnectionGuard.h"
#include "network/session/OXSessionInformation.h"
#include "network/session/OXSessionInformationManager.h"
#include "platform/LittleEndian.h"
#include "tests/network/routing/CreatorWorld.h"
#include "tests/network/routing/RoutingTestDoubles.h"
#include "tests/network/session/SessionMemberDoubles.h"
#include "tests/network/streams/StreamsWorld.h"
#include "tests/support/LogCapture.h"

namespace oxtest::c_create_instant_support_session_test {
namespace {

using oxnetwork::CCreateInstantSupportSession;
using oxnetwork::CommandHandlerRouting;
using oxnetwork::OutgoingSessionServices;

constexpr std::uint32_t kOwnId = 100000001;
constexpr std::int32_t kOsSession = 501;
constexpr std::int32_t kCode = 123456789;
constexpr std::uint32_t kRouteValue = 9;

// Holds what the replaced services were called with. The two callbacks have one slot each, so a
// later request or connect overwrites an earlier one, and a test has to fire them in time.
struct Calls {
  std::vector<OutgoingSessionServices::InstantSupportRequest> requests;
  OutgoingSessionServices::InstantSupportAnswer answer;
  std::vector<std::wstring> routers;
  CommandHandlerRouting::Completion connected;
  std::vector<std::pair<bool, std::wstring>> statusTexts;
};

const std::vector<std::uint8_t> kVerifier = {1, 2, 3, 4};
const std::vector<std::uint8_t> kSalt = {5, 6, 7, 8};

// The backend's meta data: verifier and salt, the end customer, 219, the
// company and account and the answer's own text.
oxhelper::BCommand MetaData(bool withVerifier = true) {
  oxhelper::BCommand meta(1);
  // Leaving out 221 while 222 stays makes a request with a salt but no verifier, which is the case
  // that has to be refused.
  if (withVerifier) meta.AddParam(221, kVerifier.data(), kVerifier.size());
  meta.AddParam(222, kSalt.data(), kSalt.size());
  meta.AddParamString(204, L"Ann");
  meta.AddParamString(205, L"ann@example.com");
  meta.AddParamString(210, L"third");
  meta.AddParamString(224, L"t");
  meta.AddParamUInt(219, 77);
  meta.AddParamUInt(218, 3);
  meta.AddParamUInt(228, 5);
  meta.AddParamUInt(229, 6);
  meta.AddParamString(203, L"own text");
  return meta;
}

// The backend's connection request for the code through the router.
oxhelper::BCommand ConnectionRequest() {
  oxhelper::BCommand request(2, 21, std::shared_ptr<const oxhelper::BCommand>());
  // Parameter 1 is the code that the guard checks. Parameter 2 becomes the route value in the
  // session mode and in the request connect, and parameter 3 is the router to connect to.
  request.AddParamInt(1, kCode);
  request.AddParamUInt(2, kRouteValue);
  request.AddParamString(3, L"127.1.2.3");
  return request;
}

// Replaces the services that ask the master and reach the router. Their lambdas only record the
// call and store the callback, so nothing goes on until a test fires it. The services are
// process-wide and capture this fixture, so the destructor removes them.
class CCreateInstantSupportSessionTest : public ::testing::Test, protected routingtest::CreatorWorld {
 protected:
  CCreateInstantSupportSessionTest() : CreatorWorld(kOwnId, kOsSession) {
    auto services = std::make_shared<OutgoingSessionServices>();
    services->manager = [this] { return world.sessions->manager; };
    services->requestInstantSupport = [this](const OutgoingSessionServices::InstantSupportRequest& request,
                                             OutgoingSessionServices::InstantSupportAnswer answer) {
      calls.requests.push_back(request);
      calls.answer = std::move(answer);
    };
    services->connectActive = [this](const std::wstring& router, int, const std::shared_ptr<oxnetwork::OXSessionInformation>&,
                                     CommandHandlerRouting::Completion completion) {
      calls.routers.push_back(router);
      calls.connected = std::move(completion);
    };
    services->statusText = [this](std::int32_t, bool error, const std::wstring& textId) {
      calls.statusTexts.emplace_back(error, textId);
    };
    oxnetwork::SetOutgoingSessionServices(services);
  }
  ~CCreateInstantSupportSessionTest() override { oxnetwork::SetOutgoingSessionServices(nullptr); }

  // Starts the creator; its record gets a recording remote sender.
  void Start(const std::shared_ptr<CCreateInstantSupportSession>& creator) {
    creator->Start(creator);
    Adopt(creator->GetSessionInformation());
  }
  std::shared_ptr<CCreateInstantSupportSession> Incoming(const oxhelper::BCommand& meta) {
    auto creator = std::make_shared<CCreateInstantSupportSession>(
        ConnectionRequest(), std::make_shared<oxhelper::BCommand>(meta), connector, 42);
    Start(creator);
    return creator;
  }
  void Connected(oxasiolib::ConnectResult result) {
    ASSERT_TRUE(calls.connected);
    // Moving the callback to a local first lets a connect started from inside it store a new one
    // without destroying the one that is running.
    auto completion = std::move(calls.connected);
    // No remote is passed, since the frames are read from the recording sender that Start gave the
    // session.
    completion(nullptr, result);
  }
  std::vector<std::uint16_t> CarrierTypes() {
    std::vector<std::uint16_t> types;
    for (const auto& send : remoteSender->sends) types.push_back(send.command.GetCommandType());
    return types;
  }

  LogCapture log;
  Calls calls;
};

// The backend's request: the joined support session, 219 in both fields, the
// router it names, CMD_IDENTIFY's place and the request connect for partner
// 0; the record holds flags 2, the verifier and salt and the end customer.
TEST_F(CCreateInstantSupportSessionTest, TheBackendsRequestConnectsToItsRouterWithFlagsTwo) {
  auto creator = Incoming(MetaData());
  ASSERT_TRUE(session);
  EXPECT_EQ(session->instantSupportFlags, 2u);
  EXPECT_EQ(session->supportSessionIdentifier.GetNumber(), kCode);
  EXPECT_EQ(session->connectionKind, 1);
  EXPECT_EQ(session->localClientId, kOwnId);
  EXPECT_EQ(session->instantSupport.value219, (std::array<std::uint32_t, 2>{77, 77}));
  EXPECT_EQ(session->instantSupport.requestNumber, std::optional<std::int32_t>(42));
  EXPECT_EQ(session->instantSupportVerifier, oxhelper::CByteArrayWrapper(kVerifier.data(), kVerifier.size()));
  EXPECT_EQ(session->instantSupportSalt, oxhelper::CByteArrayWrapper(kSalt.data(), kSalt.size()));
  EXPECT_EQ(session->instantSupport.endCustomerName, L"Ann");
  EXPECT_EQ(session->instantSupport.endCustomerEmail, L"ann@example.com");
  EXPECT_EQ(session->instantSupport.customTexts[2], L"third");
  EXPECT_EQ(session->instantSupport.createdAt, L"t");
  EXPECT_EQ(session->instantSupport.assignedAccount, 3u);
  EXPECT_EQ(session->instantSupport.company, 5u);
  EXPECT_EQ(session->instantSupport.account, 6u);
  EXPECT_EQ(oxhelper::tSessionMode::FromBytes(session->sessionMode).routeValue, kRouteValue);
  EXPECT_EQ(sessiontest::Participants(*session).own,
            oxhelper::ParticipantIdentifier::FromClientAndSession(kOwnId, static_cast<std::int32_t>(session->sessionId)));
  oxnetwork::ConnectionGuardEntry entry;
  // The test tries to enter the same code in the same OS session itself: the refusal shows that
  // the creator has joined it and still holds the entry.
  EXPECT_FALSE(world.guard->EnterJoinedSupportSession(kOsSession, oxhelper::SupportSessionIdentifier(kCode), entry));
  EXPECT_TRUE(calls.requests.empty());
  ASSERT_EQ(calls.routers, std::vector<std::wstring>{L"127.1.2.3"});

  Connected(oxasiolib::ConnectResult::Connected);
  // Only frame 11 goes out here. The session mode frame 23 is expected in the GUI test below,
  // where the route comes from the master's answer.
  ASSERT_EQ(CarrierTypes(), std::vector<std::uint16_t>{11});
  const oxhelper::CCommand& requestConnect = remoteSender->sends[0].command;
  // The record has the own id at byte 0, the partner id at 4, the kind at 43 and the route value
  // at 44, with the numbers in little-endian order.
  ASSERT_EQ(requestConnect.GetLength(), 48u);
  const std::uint8_t* record = requestConnect.GetData();
  EXPECT_EQ(oxplatform::GetUInt32LE(record), kOwnId);
  EXPECT_EQ(oxplatform::GetUInt32LE(record + 4), 0u);
  EXPECT_EQ(record[43], CCreateInstantSupportSession::kKindInstantSupport);
  EXPECT_EQ(oxplatform::GetUInt32LE(record + 44), kRouteValue);
  const auto statuses = connector->Sent();
  ASSERT_EQ(statuses.size(), 1u);
  EXPECT_EQ(statuses[0].GetParamString(8).second, L"Success");
  EXPECT_EQ(statuses[0].GetParamString(32).second, L"own text");
  EXPECT_EQ(statuses[0].GetParamString(10).second, L"127.1.2.3");
  EXPECT_TRUE(Ends().empty());
}

// Without the verifier the login could not check anyone: the session ends
// with "InvalidParameter" before it connects.
TEST_F(CCreateInstantSupportSessionTest, ARequestWithoutTheVerifierEndsWithInvalidParameter) {
  Incoming(MetaData(false));
  ASSERT_TRUE(session);
  // The check has to come before the connect: the empty router list shows that nothing was
  // contacted, yet the connector still gets its one status and the session its end.
  EXPECT_TRUE(calls.routers.empty());
  EXPECT_TRUE(log.Contains(L"CCreateInstantSupportSession::ConnectToRemote() PasswordVerifier/Salt empty!", 300));
  EXPECT_EQ(connector->Statuses(), std::vector<std::wstring>{L"InvalidParameter"});
  EXPECT_EQ(Ends(), std::vector<std::int32_t>{7});
}

// A code already joined in the OS session: the second session ends with 11
// and connects nowhere.
TEST_F(CCreateInstantSupportSessionTest, ASecondSessionOfTheSameCodeIsRefusedByTheGuard) {
  Incoming(MetaData());
  // Clears the first session's router, so that the empty list below speaks for the second session
  // alone.
  calls.routers.clear();
  Incoming(MetaData());
  ASSERT_TRUE(session);
  EXPECT_EQ(Ends(), std::vector<std::int32_t>{11});
  EXPECT_TRUE(calls.routers.empty());
  // Unlike a GUI request refused for the same reason, the backend's request gets no status here;
  // the refusal shows only in the end code 11.
  EXPECT_TRUE(connector->Statuses().empty());
}

// A second GUI request for a code whose session is joined already is refused
// by the guard, and answered: it asks no master, connects nowhere and ends
// with 11.
TEST_F(CCreateInstantSupportSessionTest, ASecondGuiRequestForTheSameCodeIsAnsweredOnce) {
  std::vector<std::shared_ptr<oxnetwork::OXSessionInformation>> made;
  for (const std::int32_t id : {77, 78}) {
    auto request = std::make_shared<oxhelper::BCommand>(2);
    request->AddParamInt(13, 1);
    request->AddParamString(30, L"123456789");
    request->AddParamInt(31, 0);
    // Each request gets its own session id, 4788 and 4789, so the two collide in the code and not
    // in the id.
    request->AddParamInt(252, 4711 + id);
    request->AddParamInt(255, id);
    auto creator = std::make_shared<CCreateInstantSupportSession>(request, connector);
    Start(creator);
    ASSERT_TRUE(session);
    made.push_back(session);
  }
  EXPECT_EQ(calls.requests.size(), 1u) << "only the first asks the master";
  ASSERT_EQ(connector->Sent().size(), 1u);
  EXPECT_EQ(connector->Statuses(), std::vector<std::wstring>{L"ConnectAlreadyJoined"});
  // Parameter 255 of the request returns as 250 in the answer, so 78 shows that the refusal went
  // to the second request.
  EXPECT_EQ(connector->Sent()[0].GetParamInt(250).second, 78);
  EXPECT_EQ(Ends(), std::vector<std::int32_t>{11});
  EXPECT_TRUE(calls.routers.empty());
  made.front()->connectionGuard->Shutdown();
}

// The GUI's request for a code: the master is asked; an extended answer
// connects without verifier and salt, and the session mode follows the
// request connect with its time-out kept.
TEST_F(CCreateInstantSupportSessionTest, AnExtendedRequestOfTheGuiConnectsWithoutVerifierAndSendsTheSessionMode) {
  auto request = std::make_shared<oxhelper::BCommand>(2);
  request->AddParamInt(13, 1);
  request->AddParamString(30, L"s123-456-789");
  // Parameter 31 carries the flags: 1 asks for the extended form, which reaches the master as
  // flags 1 and sets extended in the record.
  request->AddParamInt(31, 1);
  request->AddParamInt(252, 4711);
  request->AddParamInt(255, 77);
  oxnetwork::CCreateOutgoingGatewaySession::Create(request, connector);
  ASSERT_EQ(calls.requests.size(), 1u);
  EXPECT_EQ(calls.requests[0].session.GetNumber(), kCode);
  EXPECT_EQ(calls.requests[0].flags, 1u);
  EXPECT_EQ(calls.requests[0].connectionMode, 1);
  EXPECT_EQ(calls.requests[0].tsUserId, kOwnId);
  // The request went through the general entry point and not the Start helper, so the session is
  // looked up by the id given in 252, and its sender and own id are set by hand.
  session = world.sessions->manager->FindSessionByOXSessionID(4711).first;
  ASSERT_TRUE(session);
  session->SetCurrentRemoteSender(remoteSender);
  session->ownDeviceId = kOwnId;
  EXPECT_TRUE(session->instantSupport.extended);

  oxhelper::MasterResponse response(0);
  // The 600 behind the router address is the time-out that the session control has to receive
  // below.
  response.text = L"CONNECT@127.1.2.3_600_50000_7_0_150123__1_3_11_12_H1___dns.example";
  calls.answer(Oxbrindle_ClientFunctions::CMasterConnectorAsio::ParseRequestInstantSupportResponse(response, 1));
  ASSERT_EQ(calls.routers, std::vector<std::wstring>{L"127.1.2.3"});
  // In a backend request a missing verifier ends the session with InvalidParameter; an extended
  // one goes on to connect without it.
  EXPECT_TRUE(session->instantSupportVerifier.IsEmpty());
  Connected(oxasiolib::ConnectResult::Connected);
  EXPECT_EQ(CarrierTypes(), (std::vector<std::uint16_t>{11, 23}));
  {
    auto& control = streamstest::SessionControlOf(*session);
    std::lock_guard lock(control.mutex);
    EXPECT_EQ(control.timeouts, std::vector<std::uint32_t>{600});
  }
  EXPECT_EQ(connector->Statuses(), std::vector<std::wstring>{L"Success"});
}

// No route: the GUI hears the error text and the master's reason; a failed
// router connection gives "ConnectFailed".
TEST_F(CCreateInstantSupportSessionTest, NoRouteAndAFailedConnectionAnswerTheGuiOnce) {
  auto request = std::make_shared<oxhelper::BCommand>(2);
  request->AddParamInt(13, 1);
  request->AddParamString(30, L"123456789");
  request->AddParamInt(31, 0);
  request->AddParamInt(252, 4711);
  oxnetwork::CCreateOutgoingGatewaySession::Create(request, connector);
  oxhelper::MasterResponse noRoute(0);
  // The part behind NOROUTE and the underscore is the reason that the connector receives as its
  // status, while the status text gets a general text id.
  noRoute.text = L"NOROUTE_SessionExpired";
  ASSERT_TRUE(calls.answer);
  calls.answer(Oxbrindle_ClientFunctions::CMasterConnectorAsio::ParseRequestInstantSupportResponse(noRoute, 0));
  EXPECT_EQ(calls.statusTexts, (std::vector<std::pair<bool, std::wstring>>{{true, L"IDS_STATUS_NOROUTE_Error"}}));
  EXPECT_EQ(connector->Statuses(), std::vector<std::wstring>{L"SessionExpired"});

  connector->sent.clear();
  // This request uses the same code as the one that found no route. It can connect only if that
  // first session has given the code back to the guard; a code still joined would be refused with
  // 11.
  Incoming(MetaData());
  Connected(oxasiolib::ConnectResult::Failed);
  EXPECT_EQ(connector->Statuses(), std::vector<std::wstring>{L"ConnectFailed"});
  EXPECT_EQ(Ends(), std::vector<std::int32_t>{7});
  EXPECT_TRUE(CarrierTypes().empty());
}

}  // namespace
}  // namespace oxtest::c_create_instant_support_session_test
