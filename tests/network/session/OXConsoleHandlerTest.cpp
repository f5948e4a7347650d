#include "network/session/OXConsoleHandler.h"

#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/commands/BCommand.h"
#include "core/runtime/IOXBaseClock.h"
#include "network/routing/CreateInstantSupportJson.h"
#include "network/session/OXSessionInformation.h"
#include "tests/network/session/SessionControlWorld.h"
#include "tests/network/session/SessionMemberDoubles.h"
#include "tests/network/session/SessionTestDoubles.h"
#include "tests/support/LogCapture.h"

namespace oxtest::ox_console_handler_test {
namespace {

using boost::posix_time::time_from_string;
using oxhelper::BCommand;
using oxnetwork::OXConsoleHandler;

constexpr std::uint32_t kClientId = 7;

class SettableRouterClock : public oxclientbase::IOXBaseClock {
 public:
  boost::posix_time::ptime GetRouterTime() override { return time; }
  boost::posix_time::ptime time;
};

// The user interface's request (per-session command 23).
BCommand Request(std::int32_t type, std::uint32_t account = 0, std::uint32_t company = 0) {
  BCommand request(23, 2, std::shared_ptr<const BCommand>());
  request.AddParamUInt(1, account);
  request.AddParamUInt(2, company);
  request.AddParamInt(3, type);
  request.AddParamString(4, L"{client-guid}");
  request.AddParamString(5, L"mobile");
  request.AddParamInt(6, 42);
  request.AddParamInt(10, 3);
  return request;
}

class OXConsoleHandlerTest : public ::testing::Test {
 protected:
  OXConsoleHandlerTest() {
    routerClock->time = time_from_string("2026-01-02 03:04:05");
    utc->Set(time_from_string("2030-05-06 07:08:09.5"));
    session = world.Session();
    session->localClientId = 100000001;
    session->partnerClientId = {100000002, 100000003};
    session->consoleHandler = std::make_unique<OXConsoleHandler>(*session, Environment());
  }
  oxnetwork::ConsoleHandlerEnvironment Environment() {
    oxnetwork::ConsoleHandlerEnvironment environment;
    environment.io = &world.io;
    environment.routerClock = [this]() -> std::optional<std::shared_ptr<oxclientbase::IOXBaseClock>> {
      if (!keepAlive) return std::nullopt;
      return clockPresent ? std::shared_ptr<oxclientbase::IOXBaseClock>(routerClock) : nullptr;
    };
    environment.clock = utc;
    environment.sendToMaster = [this](BCommand& command, std::uint32_t ownId) { toMaster.emplace_back(command, ownId); };
    environment.clientId = [] { return kClientId; };
    return environment;
  }
  OXConsoleHandler& Console() { return static_cast<OXConsoleHandler&>(*session->consoleHandler); }
  std::vector<BCommand> Announcements() { return sessiontest::OXSender(*session).Handled(); }
  // The session's end: the members are shut down and the handler's strand runs.
  void ShutDown() {
    Console().Shutdown();
    world.Pump();
  }

  LogCapture log;
  sessiontest::ControlWorld world;
  std::shared_ptr<SettableRouterClock> routerClock = std::make_shared<SettableRouterClock>();
  std::shared_ptr<sessiontest::SteppingUtcClock> utc = std::make_shared<sessiontest::SteppingUtcClock>();
  bool keepAlive = true;
  bool clockPresent = true;
  std::vector<std::pair<BCommand, std::uint32_t>> toMaster;
  std::shared_ptr<oxnetwork::OXSessionInformation> session;
};

// Type 12 from the GUI process: the session is announced towards the
// partner with the plain client data; at its end the log record goes to the
// master with the start and end times by the router's clock.
TEST_F(OXConsoleHandlerTest, APlainSessionIsAnnouncedAndLoggedAtItsEnd) {
  world.SendFromGui(*world.gui, Request(12, 100, 200), *session);
  const auto announcements = Announcements();
  ASSERT_EQ(announcements.size(), 1u);
  const BCommand& announced = announcements[0];
  EXPECT_EQ(announced.GetCommandClass(), 8);
  EXPECT_EQ(announced.GetCommandType(), 10);
  EXPECT_EQ(announced.GetParamUInt(100).second, 100u);
  EXPECT_EQ(announced.GetParamUInt(101).second, 200u);
  EXPECT_EQ(announced.GetParamInt(102).second, 12);
  EXPECT_EQ(announced.GetParamInt(105).second, 3);
  EXPECT_EQ(announced.GetParamStringA(103).second, "{client-guid}");
  EXPECT_EQ(announced.GetParamStringA(104).second, R"({"LocalSystemUser":"mobile","PartnerBuddyID":42})");
  EXPECT_TRUE(Console().IsSessionReporting());
  EXPECT_EQ(Console().GetClientGuid(), L"{client-guid}");
  EXPECT_TRUE(log.Contains(L"OXConsoleHandler[" + std::to_wstring(session->remoteSessionId) +
                               L"]::Received_Session_OXConsole(): OXSession " + std::to_wstring(session->sessionId) +
                               L" should be logged in OXConsole. AccountID: 100 CompanyID: 200 Type: 12 "
                               L"AdditionalClientData: {\"LocalSystemUser\":\"mobile\",\"PartnerBuddyID\":42}",
                           100));

  routerClock->time = time_from_string("2026-01-02 03:05:06.25");
  ShutDown();
  ASSERT_EQ(toMaster.size(), 1u);
  const BCommand& record = toMaster[0].first;
  EXPECT_EQ(toMaster[0].second, kClientId);
  EXPECT_EQ(record.GetCommandClass(), 3);
  EXPECT_EQ(record.GetCommandType(), 91);
  EXPECT_EQ(record.GetParamUInt(2).second, 100u);
  EXPECT_EQ(record.GetParamUInt(3).second, 200u);
  EXPECT_EQ(record.GetParamInt(4).second, 100000001);
  EXPECT_EQ(record.GetParamInt(5).second, 100000003);
  EXPECT_EQ(record.GetParamInt(6).second, 12);
  EXPECT_EQ(record.GetParamStringA(7).second, "2026-01-02T03:04:05");
  EXPECT_EQ(record.GetParamStringA(8).second, "2026-01-02T03:05:06.250000");
  EXPECT_EQ(record.GetParamStringA(1).second, "{client-guid}");
  EXPECT_EQ(record.GetParamStringA(9).second, R"({"LocalSystemUser":"mobile","PartnerBuddyID":42})");
}

// The partner's values in their order, the name escaped; a user with a quote.
TEST_F(OXConsoleHandlerTest, ThePartnersValuesFollowTheUserEscaped) {
  BCommand request = Request(1);
  request.AddParamString(5, L"mo\"bile");
  request.AddParamString(7, L"A \"B\"\\\tC");
  request.AddParamInt(8, 5);
  request.AddParamInt(9, 6);
  session->Received_Session_OXConsole(request);
  world.Pump();
  const auto announcements = Announcements();
  ASSERT_EQ(announcements.size(), 1u);
  EXPECT_EQ(announcements[0].GetParamStringA(104).second,
            R"({"LocalSystemUser":"mo\"bile","PartnerBuddyID":42,"PartnerBuddyName":"A \"B\"\\\tC",)"
            R"("PartnerAccountID":5,"ParentGroupID":6})");
}

// Instant support: the session's company and account stand in for the
// request's; the client data is the session's JSON with the partner values
// as its tail. A company of 0 everywhere reports nothing.
TEST_F(OXConsoleHandlerTest, AnInstantSupportSessionIsReportedUnderItsCompany) {
  session->supportSessionIdentifier = oxhelper::SupportSessionIdentifier(5);
  session->instantSupport.createdAt = L"t";
  BCommand withoutCompany = Request(OXConsoleHandler::kTypeInstantSupport);
  session->Received_Session_OXConsole(withoutCompany);
  world.Pump();
  EXPECT_TRUE(Announcements().empty());
  EXPECT_FALSE(Console().IsSessionReporting());
  ShutDown();
  EXPECT_TRUE(toMaster.empty());

  session->instantSupport.company = 50;
  session->instantSupport.account = 60;
  BCommand otherCompany = Request(OXConsoleHandler::kTypeInstantSupport, 1, 9);
  session->Received_Session_OXConsole(otherCompany);
  world.Pump();
  const auto announcements = Announcements();
  ASSERT_EQ(announcements.size(), 1u);
  EXPECT_EQ(announcements[0].GetParamUInt(100).second, 60u);
  EXPECT_EQ(announcements[0].GetParamUInt(101).second, 50u);
  EXPECT_EQ(announcements[0].GetParamStringA(104).second,
            R"({"LocalSystemUser":"mobile","InstantSupportID":5,"CreatedAt":"t","PartnerBuddyID":42})");
}

// Reporting asked for by the route request only: at the end the record has
// account 0, no start time and the system's time as end.
TEST_F(OXConsoleHandlerTest, ReportingFromTheRouteRequestAloneSendsAnEmptyRecord) {
  keepAlive = false;
  Console().SetSessionReporting(true);
  ShutDown();
  ASSERT_EQ(toMaster.size(), 1u);
  const BCommand& record = toMaster[0].first;
  EXPECT_EQ(record.GetParamUInt(2).second, 0u);
  EXPECT_EQ(record.GetParamInt(6).second, 0);
  EXPECT_EQ(record.GetParamStringA(7).second, "not-a-date-time");
  EXPECT_EQ(record.GetParamStringA(8).second, "2030-05-06T07:08:09");
}

// Without router time the system's, in whole seconds, with the reason.
TEST_F(OXConsoleHandlerTest, WithoutRouterTimeTheSystemsTimeIsTakenAndTheReasonLogged) {
  struct Case {
    bool keepAlive;
    bool clock;
    const wchar_t* error;
  };
  routerClock->time = boost::posix_time::ptime();
  for (const Case& c : {Case{false, false, L"KA invalid."}, Case{true, false, L"R-Clock invalid."},
                        Case{true, true, L"R-Time invalid."}}) {
    keepAlive = c.keepAlive;
    clockPresent = c.clock;
    EXPECT_EQ(Console().GetCurrentRouterTime(), time_from_string("2030-05-06 07:08:09")) << c.error;
    EXPECT_TRUE(log.Contains(
        std::wstring(L"OXConsoleHandler::GetCurrentRouterTime(): Could not get time from router clock, error ") + c.error,
        200));
  }
}

// The request is taken on the handler's strand, as the shutdown is: nothing
// is stored or sent on the caller's thread, and a shutdown asked for right
// after the request sends the record with the request's values.
TEST_F(OXConsoleHandlerTest, TheRequestAndTheShutdownRunInTurnOnTheStrand) {
  BCommand request = Request(2, 100, 200);
  session->Received_Session_OXConsole(request);
  EXPECT_TRUE(Console().GetClientGuid().empty());
  EXPECT_FALSE(Console().IsSessionReporting());
  Console().Shutdown();
  EXPECT_TRUE(toMaster.empty());
  world.Pump();
  EXPECT_EQ(Announcements().size(), 1u);
  ASSERT_EQ(toMaster.size(), 1u);
  EXPECT_EQ(toMaster[0].first.GetParamUInt(2).second, 100u);
  EXPECT_EQ(toMaster[0].first.GetParamStringA(1).second, "{client-guid}");
}

// The console's answer names the session's GUID (logged on the strand).
TEST_F(OXConsoleHandlerTest, TheConsolesAnswerIsLogged) {
  BCommand request = Request(12);
  session->Received_Session_OXConsole(request);
  BCommand answer(11, 8, std::shared_ptr<const BCommand>());
  answer.AddParamStringA(100, "{session-guid}");
  Console().Received_OXConsoleLogSessionResponse(answer);
  world.Pump();
  EXPECT_TRUE(log.Contains(L"OXConsoleHandler[" + std::to_wstring(session->remoteSessionId) +
                               L"]::Received_OXConsoleLogSessionResponse(): SessionGUID {session-guid} ClientGUID "
                               L"{client-guid}",
                           100));
}

}  // namespace
}  // namespace oxtest::ox_console_handler_test
