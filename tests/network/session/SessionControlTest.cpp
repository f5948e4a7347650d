#include "network/session/SessionControl.h"

#include "core/commands/StreamType.h"
#include "core/runtime/Edition.h"
#include "core/runtime/NetworkUtilities.h"
#include "core/settings/ClientSettingsKeys.h"
#include "encryption/crypto/CAESEncryption.h"
#include "network/session/CarrierControl.h"
#include "network/session/LocalConnectionGuard.h"
#include "network/session/OXSessionInfoInitializer.h"
#include "network/meeting/MeetingAuthentication.h"
#include "network/meeting/MeetingAuthenticationSender.h"
#include "network/meeting/MeetingInfo.h"
#include "network/session/OXSessionInformation.h"
#include "network/streams/StreamedDataCmdSender.h"
#include "tests/network/session/SessionControlWorld.h"
#include "tests/support/LogCapture.h"

#include <boost/asio/ip/address.hpp>
#include <boost/system/system_error.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace oxtest::session_control_test {
namespace {

namespace ck = oxclientbase::ClientSettingsKeys;
using oxhelper::BCommand;
using oxhelper::CarrierType;
using oxnetwork::OXSessionInformation;
using oxnetwork::SessionControl;
using sessiontest::Command;
using sessiontest::Control;
using sessiontest::ControlWorld;
using sessiontest::ParamBytes;

// Takes ints so that expected bytes can be written as plain literals. The cast keeps the low eight
// bits: 0x1FF would become 0xFF.
std::vector<std::uint8_t> Bytes(std::initializer_list<int> values) {
  std::vector<std::uint8_t> bytes;
  for (const int value : values) bytes.push_back(static_cast<std::uint8_t>(value));
  return bytes;
}

// The values differ from one another, so an announcement that swaps two of these fields fails its
// checks.
oxhelper::IBuddy::tSmartAccess Access() {
  oxhelper::IBuddy::tSmartAccess access;
  access.access = -3;
  access.accountId = 77;
  access.targetBuddyId = 88;
  // The explicit length covers a byte above 0x7F. The announcement must widen it one to one, 0xE9
  // to the character U+00E9, rather than decode it as UTF-8, where it would be incomplete.
  access.passwordHash = std::string("h\xE9", 2);
  access.sessionId = 99;
  access.text = L"Support desk";
  return access;
}

// GoogleTest builds a new fixture, and with it a new world, for each test. Cases looped over
// inside one test share that world and have to clean up after themselves.
class SessionControlTest : public ::testing::Test {
 protected:
  // An incoming record whose start announces it, with partner 424242,
  // action id 0x01020304 and router "r1".
  std::shared_ptr<OXSessionInformation> Incoming() {
    auto session = world.Session();
    session->partnerClientId = {424242, 424243};
    // The action id lies in the mode bytes with its lowest byte first: 0x04 + (0x03 << 8) + (0x02
    // << 16) + (0x01 << 24) = 0x01020304, which the announcement carries as parameter 24.
    session->sessionMode[12] = 0x04;
    session->sessionMode[13] = 0x03;
    session->sessionMode[14] = 0x02;
    session->sessionMode[15] = 0x01;
    session->SetRouterName(L"r1");
    return session;
  }
  // Gives the latest announcement the GUI has received, or null when there is none, so callers
  // assert on it before reading parameters. Pump first, or a queued announcement is missed.
  std::shared_ptr<BCommand> Started() {
    const auto started = world.gui->All(2, 1);
    return started.empty() ? nullptr : started.back();
  }

  ControlWorld world;
};

TEST_F(SessionControlTest, TheStartOfALocalSessionAnnouncesItWithThePartnersAddress) {
  struct Case {
    std::uint32_t scope;
    const char* expected;
  };
  // Scope 1 is the loopback interface; 4242 names none.
  const Case cases[] = {{4242, "fe80::1%4242"}, {1, "fe80::1%lo"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    auto session = Incoming();
    session->localNetwork = 1;
    auto remote = world.Remote(*session, {CarrierType::Router});
    auto address = boost::asio::ip::make_address_v6("fe80::1");
    address.scope_id(c.scope);
    ControlWorld::CarrierOf(*remote, CarrierType::Router)->SetRemoteAddress(address);
    world.Pump();
    // Setting up the carrier may have sent commands of its own; dropping them here leaves
    // Started() with what the start below produces.
    world.gui->ClearReceived();

    LogCapture log;
    Control(*session).StartIncomingSession(Access(), oxhelper::CByteArrayWrapper(), std::nullopt);
    world.Pump();
    EXPECT_TRUE(log.Contains(L"SessionControl::StartIncomingSession: PartnerIP = " +
                                 std::wstring(c.expected, c.expected + std::strlen(c.expected)),
                             100));
    const auto started = Started();
    ASSERT_TRUE(started);
    EXPECT_EQ(started->GetParamInt(252).second, static_cast<std::int32_t>(session->sessionId));
    EXPECT_EQ(started->GetParamUInt(1).second, 424242u);
    EXPECT_EQ(started->GetParamInt(2).second, -3);
    EXPECT_EQ(started->GetParamUInt(3).second, 77u);
    EXPECT_EQ(started->GetParamUInt(4).second, 88u);
    EXPECT_EQ(started->GetParamString(5).second, std::wstring(L"h\xE9"));
    EXPECT_EQ(started->GetParamUInt(6).second, 99u);
    EXPECT_EQ(started->GetParamString(7).second, L"Support desk");
    EXPECT_EQ(started->GetParamUInt(24).second, 0x01020304u);
    EXPECT_EQ(started->GetParamString(26).second, L"r1");
    EXPECT_EQ(started->GetParamStringA(23).second, c.expected);
    // The optional parameters are left out rather than sent empty when the record has nothing for
    // them; later tests show each of them present. The unary plus prints the number instead of a
    // character.
    for (std::uint8_t absent : {8, 13, 18, 19, 20, 21, 22}) EXPECT_FALSE(started->HasParam(absent)) << +absent;
    EXPECT_EQ(session->osSessionId, world.osSession);
    EXPECT_EQ(session->sessionKind, OXSessionInformation::kKindGui);
    EXPECT_EQ(sessiontest::Statistics(*session).infos, 1);
    // The own participant of a local session is named by the local address.
    EXPECT_EQ(sessiontest::Participants(*session).own.GetClientNumber(),
              static_cast<std::int32_t>(oxhelper::SelectLocalAddress()));
    EXPECT_EQ(world.sessions->table.GetRecord(world.osSession)->incomingSession, 1);
    // Takes this session out of the guard's count. Otherwise the next case would start as a second
    // remote control and its announcement would carry parameter 13, which is expected to be
    // absent.
    session->connectionGuard->Leave();
  }
}

TEST_F(SessionControlTest, TheGuardsCountOfRemoteControlsMarksTheAnnouncement) {
  struct Step {
    const char* name;
    bool supportSession;
    // Not the count itself: it is absent for the first session and 2 for any later one, so the
    // third step still expects 2 while the count is 3. The value 1 belongs to a hosted meeting,
    // tested below.
    std::optional<std::int32_t> parameter13;
    std::int32_t countAfter;
  };
  // Instant-support sessions are counted like every incoming session, so
  // that the login refuses a second one however the two came.
  const std::vector<std::vector<Step>> orders = {
      {{"first", false, std::nullopt, 1}, {"second", false, 2, 2}, {"support session", true, 2, 3}},
      {{"first support session", true, std::nullopt, 1}, {"second support session", true, 2, 2}},
  };
  for (const std::vector<Step>& steps : orders) {
    // Holds the records until the whole order has run, so the guard counts them together. They
    // leave at the end, which lets the second order begin with a count of 1 again.
    std::vector<std::shared_ptr<OXSessionInformation>> entered;
    for (const Step& step : steps) {
      SCOPED_TRACE(step.name);
      auto session = Incoming();
      if (step.supportSession) session->supportSessionIdentifier = oxhelper::SupportSessionIdentifier(5);
      world.gui->ClearReceived();
      Control(*session).StartIncomingSession(Access(), oxhelper::CByteArrayWrapper(), std::nullopt);
      world.Pump();
      const auto started = Started();
      ASSERT_TRUE(started);
      EXPECT_EQ(started->HasParam(13), step.parameter13.has_value());
      if (step.parameter13) EXPECT_EQ(started->GetParamInt(13).second, *step.parameter13);
      EXPECT_EQ(world.guard->GetRemoteControlCount(static_cast<std::uint32_t>(world.osSession)), step.countAfter);
      entered.push_back(session);
    }
    for (const auto& session : entered) session->connectionGuard->Leave();
  }
}

TEST_F(SessionControlTest, AHostedMeetingRefusesTheRemoteControlOfANewSession) {
  auto host = world.Session();
  host->meetingIdentifier = oxhelper::MeetingIdentifier(123456789);
  // The hosting session must have taken its role before the new one starts, since the refusal is
  // decided from what the guard holds at that moment.
  ASSERT_TRUE(host->connectionGuard->TrySetHostMeeting());

  auto session = Incoming();
  const std::vector<std::uint8_t> startData = {1, 2, 3};
  session->terminalServerUser = 12;
  // The caller names no terminal-server user, so the 12 in the record is used. The refused session
  // is still announced, with 1 in parameter 13 and its start data attached.
  Control(*session).StartIncomingSession(Access(), oxhelper::CByteArrayWrapper(startData.data(), startData.size()),
                                         std::nullopt);
  world.Pump();
  const auto started = Started();
  ASSERT_TRUE(started);
  EXPECT_EQ(started->GetParamInt(13).second, 1);
  EXPECT_EQ(ParamBytes(*started, 8), startData);
  EXPECT_EQ(session->startData, 1);
  // The record's terminal-server user when the caller names none.
  EXPECT_EQ(started->GetParamInt(22).second, 12);
  // A refused session takes no role in the guard, which is why this test has no Leave() at its
  // end.
  EXPECT_EQ(session->connectionGuard->GetEntry().role, oxnetwork::kGuardRoleNone);
}

TEST_F(SessionControlTest, InstantSupportSessionsCarryTheirNumbersAndTheCallersTerminalServerUser) {
  auto session = Incoming();
  session->supportSessionIdentifier = oxhelper::SupportSessionIdentifier(314);
  session->instantSupportFlags = 6;
  // The two arrays differ in length as well as content, so a mix-up of parameters 20 and 21 cannot
  // go unnoticed.
  const std::uint8_t verifier[] = {9, 8};
  const std::uint8_t salt[] = {7};
  session->instantSupportVerifier = oxhelper::CByteArrayWrapper(verifier, sizeof verifier);
  session->instantSupportSalt = oxhelper::CByteArrayWrapper(salt, sizeof salt);
  session->terminalServerUser = 12;
  // Here the caller names user 44 while the record holds 12; the caller's value wins in parameter
  // 22.
  Control(*session).StartIncomingSession(oxhelper::IBuddy::tSmartAccess(), oxhelper::CByteArrayWrapper(), 44);
  world.Pump();
  const auto started = Started();
  ASSERT_TRUE(started);
  EXPECT_EQ(started->GetParamInt(22).second, 44);
  EXPECT_EQ(started->GetParamInt(18).second, 314);
  EXPECT_EQ(started->GetParamInt(19).second, 6);
  EXPECT_EQ(ParamBytes(*started, 20), Bytes({9, 8}));
  EXPECT_EQ(ParamBytes(*started, 21), Bytes({7}));
}

// A session control whose OS session cannot be assigned.
class NoOSSessionControl : public oxnetwork::SessionControliOS {
 public:
  using SessionControliOS::SessionControliOS;
  // The failure is told through the record: -1 in osSessionId is what the start has to notice
  // after this call.
  void AssignOSSession() override { GetSession().osSessionId = -1; }
};

TEST_F(SessionControlTest, WithoutAnOSSessionTheSessionEndsUnannounced) {
  auto session = Incoming();
  auto remote = world.Remote(*session, {CarrierType::Router});
  // Replaces the control the world had made, so Control(*session) below reaches this one. The
  // carriers stay, and their stop reasons show how the session was ended.
  session->sessionControl = std::make_unique<NoOSSessionControl>(*session);
  Control(*session).StartIncomingSession(Access(), oxhelper::CByteArrayWrapper(), std::nullopt);
  world.Pump();
  EXPECT_FALSE(Started());
  EXPECT_EQ(ControlWorld::CarrierOf(*remote, CarrierType::Router)->stopReasons, std::vector<std::uint16_t>{7});
  // The start must give up before it enters the guard; a count left behind would make the next
  // session look like a second one.
  EXPECT_EQ(world.guard->GetRemoteControlCount(static_cast<std::uint32_t>(world.osSession)), 0);
}

// The address of the partner cannot be written: the session, marked in its
// OS session already, ends with reason 7 instead of staying unannounced.
TEST_F(SessionControlTest, AnUnwritablePartnerAddressEndsTheSession) {
  auto session = Incoming();
  session->localNetwork = 1;
  auto remote = world.Remote(*session, {CarrierType::Router});
  // Shares the world's io_context and clock, so that Pump() and Advance() drive this control just
  // as they drive the one it replaces.
  oxnetwork::SessionControlEnvironment environment;
  environment.io = &world.io;
  environment.timers = world.clock->Factory();
  // Stands in for an address that cannot be formatted. The exception has to be caught inside the
  // start and turned into an end with reason 7, because EXPECT_NO_THROW lets nothing escape.
  environment.formatAddress = [](const boost::asio::ip::address&) -> std::string {
    throw boost::system::system_error(boost::system::error_code(22, boost::system::generic_category()));
  };
  session->sessionControl = std::make_unique<oxnetwork::SessionControliOS>(*session, environment);

  LogCapture log;
  EXPECT_NO_THROW(Control(*session).StartIncomingSession(Access(), oxhelper::CByteArrayWrapper(), std::nullopt));
  world.Pump();
  EXPECT_TRUE(log.Contains(L"::StartIncomingSession(): partner address cannot be written", 300));
  EXPECT_FALSE(Started());
  EXPECT_EQ(ControlWorld::CarrierOf(*remote, CarrierType::Router)->stopReasons, std::vector<std::uint16_t>{7});
}

// No remote session is attached, so there is no carrier whose end must be awaited: the first
// EndSession finishes the session, and the second finds nothing left to do.
TEST_F(SessionControlTest, WithoutItsRemoteSessionTheSessionFinishesOnceAtItsFirstEnd) {
  auto desktop = world.Connect(4, 4343);
  auto session = world.Session();
  Control(*session).EndSession(5);
  Control(*session).EndSession(9);
  world.Pump();
  EXPECT_TRUE(Control(*session).IsEndRequested());
  EXPECT_TRUE(Control(*session).IsFinished());
  // The end goes to every connected process of the test, the GUI and the desktop, and reaches each
  // of them once although the end was asked for twice.
  for (ScriptedChannelClient* process : {world.gui.get(), desktop.get()}) {
    const auto ended = process->All(2, 4);
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ParamBytes(*ended[0], 3), Bytes({1}));
    // No meeting reference: the console handler's client GUID (none here).
    EXPECT_EQ(ParamBytes(*ended[0], 4), Bytes({0, 0}));
    EXPECT_EQ(ParamBytes(*ended[0], 5), Bytes({0}));
    // A 32-bit 1 with its lowest byte first.
    EXPECT_EQ(ParamBytes(*ended[0], 243), Bytes({1, 0, 0, 0}));
    // Parameter 7 reports the end reason of the Router carrier. This session had no carrier, so
    // there is nothing to report.
    EXPECT_FALSE(ended[0]->HasParam(7));
  }
  EXPECT_EQ(sessiontest::Participants(*session).shutdowns, 1);
  EXPECT_EQ(sessiontest::Streams(*session).shutdowns, 1);
  EXPECT_EQ(sessiontest::OXSender(*session).shutdowns, 1);
  EXPECT_EQ(sessiontest::Console(*session).shutdowns, 1);
}

// The application's stop waits for the finish: a waiter hears of it once,
// when it runs or, after it, at once.
TEST_F(SessionControlTest, WhoWaitsForTheFinishHearsOfItOnceAndALateWaiterAtOnce) {
  auto session = world.Session();
  // Keeps the session from finishing at its first end. Without this remote session EndSession
  // would finish it, and the waiter would already have been called at the check for 0.
  auto remote = world.Remote(*session, {CarrierType::Router});
  int early = 0;
  Control(*session).WhenFinished([&early] { ++early; });
  Control(*session).EndSession(5);
  world.Pump();
  EXPECT_EQ(early, 0) << "the end is asked for, the session not finished";
  Control(*session).FinishSession();
  Control(*session).FinishSession();
  // No pump lies between the finish and this check, so waiters are called from within
  // FinishSession; the second call must not call them again.
  EXPECT_EQ(early, 1);
  int late = 0;
  Control(*session).WhenFinished([&late] { ++late; });
  EXPECT_EQ(late, 1);
}

TEST_F(SessionControlTest, AMeetingSessionsEndCarriesNoClientGuid) {
  auto session = world.Session();
  // The reference marks the record as a meeting session. The console handler is given a GUID all
  // the same, so the missing parameter 4 is due to the meeting and not to an empty value.
  session->meetingReference = {-1, -1};
  session->localNetwork = 1;
  sessiontest::Console(*session).guid = L"{GUID}";
  Control(*session).EndSession(1);
  world.Pump();
  const auto ended = world.gui->All(2, 4);
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_FALSE(ended[0]->HasParam(4));
  // Follows localNetwork: 1 here, 0 in the end of a session that leaves it unset.
  EXPECT_EQ(ParamBytes(*ended[0], 5), Bytes({1}));
}

TEST_F(SessionControlTest, WhileTheRemoteSessionLivesEndingAsksItAndTheFinishReportsTheRouterCarriersEnd) {
  auto session = world.Session();
  sessiontest::Console(*session).guid = L"{G}";
  auto remote = world.Remote(*session, {CarrierType::Router, CarrierType::UdpToRouter});
  auto router = ControlWorld::CarrierOf(*remote, CarrierType::Router);
  Control(*session).EndSession(5);
  Control(*session).EndSession(9);
  world.Pump();
  // Both requests are passed on in their order, because while the remote session lives the control
  // does not decide the reason itself. The GUI hears nothing until the finish.
  EXPECT_EQ(router->stopReasons, (std::vector<std::uint16_t>{5, 9}));
  EXPECT_TRUE(world.gui->All(2, 4).empty());

  // The routing handler finishes the session once the Router carrier ended.
  router->EndCarrier(true, nullptr);
  world.Pump();
  ASSERT_FALSE(router->states.empty());
  router->states.back()->SetEndReason(23);
  Control(*session).FinishSession();
  Control(*session).FinishSession();
  world.Pump();
  const auto ended = world.gui->All(2, 4);
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0]->GetParamInt(7).second, 23);
  EXPECT_EQ(ended[0]->GetParamString(4).second, L"{G}");
  EXPECT_EQ(sessiontest::Participants(*session).shutdowns, 1);
}

TEST_F(SessionControlTest, TheTimeOutEndsTheSessionAndTellsTheUser) {
  auto session = world.Session();
  Control(*session).SetTimeout(30);
  world.Pump();
  world.clock->Advance(boost::posix_time::seconds(10));
  world.Pump();
  // 0 is stored but leaves the running wait alone.
  Control(*session).SetTimeout(0);
  world.Pump();
  EXPECT_EQ(session->sessionMode[0], 0);
  // 10 + 19 = 29 seconds have passed since the wait began, one short of its 30. Had SetTimeout(0)
  // cancelled the wait, the last second below would not end the session; had it expired at once,
  // this check would fail.
  world.clock->Advance(boost::posix_time::seconds(19));
  world.Pump();
  EXPECT_FALSE(Control(*session).IsEndRequested());

  world.clock->Advance(boost::posix_time::seconds(1));
  world.Pump();
  // Without a remote session the expiry's end request finishes the session straight away, so the
  // end command arrives in the same pump.
  EXPECT_TRUE(Control(*session).IsFinished());
  ASSERT_EQ(world.gui->All(2, 4).size(), 1u);
  const auto status = world.gui->All(1, 7);
  ASSERT_EQ(status.size(), 1u);
  // The expected text is the resource id itself. It is sent twice, as a status line and as the
  // body of a message box that has its own title.
  EXPECT_EQ(status[0]->GetParamString(1).second, L"IDS_STATUS_TIMEDOUT");
  EXPECT_EQ(status[0]->GetParamInt(2).second, 2);
  const auto boxes = world.gui->All(1, 4);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0]->GetParamString(19).second, L"IDS_STATUS_TIMEDOUT");
  EXPECT_EQ(boxes[0]->GetParamString(18).second, L"IDS_STATUS_TIMEDOUT_TITLE");
  EXPECT_FALSE(boxes[0]->HasParam(17));
}

TEST_F(SessionControlTest, DirectlyOverUdpToThePartnerTheTimeOutIsArmedAgainInsteadOfEnding) {
  auto session = world.Session();
  auto remote = world.Remote(*session, {CarrierType::Router, CarrierType::UdpToPartner});
  // The switch completes on the io_context, hence the pump. The assertion below guards the
  // premise: with another carrier in use, the time-out would end the session instead of being
  // armed again.
  remote->GetCarrierContainer().SwitchToCarrier(CarrierType::UdpToPartner, [](bool) {}, nullptr);
  world.Pump();
  ASSERT_EQ(session->carrierControl->GetCarrierType(), CarrierType::UdpToPartner);

  Control(*session).SetTimeout(30);
  world.Pump();
  world.clock->Advance(boost::posix_time::seconds(30));
  world.Pump();
  EXPECT_FALSE(Control(*session).IsEndRequested());
  // One wait, not two: the expiry replaces the wait that ran out and must not add to it.
  EXPECT_EQ(world.clock->PendingWaits(), 1u) << "armed again";
  EXPECT_TRUE(world.gui->All(1, 4).empty());

  // After SetTimeout(0) the stored 0 arms nothing at the next expiry.
  Control(*session).SetTimeout(0);
  world.clock->Advance(boost::posix_time::seconds(30));
  world.Pump();
  EXPECT_FALSE(Control(*session).IsEndRequested());
  EXPECT_EQ(world.clock->PendingWaits(), 0u);

  // A fifth session-mode word that is not 0 lets it time out.
  session->sessionMode[16] = 1;
  Control(*session).SetTimeout(30);
  world.Pump();
  world.clock->Advance(boost::posix_time::seconds(30));
  world.Pump();
  EXPECT_TRUE(Control(*session).IsEndRequested());
}

// An expiry that was already on its way when the time-out was armed again,
// or when the session finished, does nothing.
TEST_F(SessionControlTest, AnExpiryOvertakenByARearmOrTheFinishDoesNothing) {
  auto session = world.Session();
  auto remote = world.Remote(*session, {CarrierType::Router});
  Control(*session).SetTimeout(30);
  world.Pump();
  // The expiry waits on the strand when the time-out is armed again.
  world.clock->Advance(boost::posix_time::seconds(30));
  world.io.restart();
  // Runs a single handler, the timer's, and leaves the step it queued on the strand waiting.
  // Pumping here would let the expiry finish before it can be overtaken. The restart is needed
  // because an io_context that ran out of work stays stopped and would run nothing.
  ASSERT_EQ(world.io.poll_one(), 1u);
  Control(*session).SetTimeout(30);
  world.Pump();
  EXPECT_FALSE(Control(*session).IsEndRequested());
  EXPECT_TRUE(ControlWorld::CarrierOf(*remote, CarrierType::Router)->stopReasons.empty());

  // The wait armed above now expires in turn, and this time the finish overtakes it. Neither the
  // status line nor the message box may appear for a session that has already finished.
  world.clock->Advance(boost::posix_time::seconds(30));
  world.io.restart();
  ASSERT_EQ(world.io.poll_one(), 1u);
  Control(*session).FinishSession();
  world.Pump();
  EXPECT_FALSE(Control(*session).IsEndRequested());
  EXPECT_TRUE(world.gui->All(1, 7).empty());
  EXPECT_TRUE(world.gui->All(1, 4).empty());
}

TEST_F(SessionControlTest, TheOneTimePasswordGoesOnlyWithTheLastSessionOfItsOSSessionAndTheRightAutostart) {
  // With no forced session and no other session running, autostart values 0, 4 and 5 let the
  // password go, while 1, 3 and 6 keep it. Either condition alone is enough to keep it: 5 clears
  // with forced session -1 but not with 5, and 0 does not clear while another session runs.
  struct Case {
    std::int32_t autostart;
    std::int32_t forcedSession;
    bool otherSessionRuns;
    bool cleared;
  };
  const Case cases[] = {
      {0, -1, false, true}, {4, -1, false, true}, {5, -1, false, true},  {1, -1, false, false},
      {3, -1, false, false}, {6, -1, false, false}, {5, 5, false, false}, {0, -1, true, false},
  };
  const std::uint8_t password[] = {1, 2, 3};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.autostart << " " << c.forcedSession << " " << c.otherSessionRuns);
    world.settings->SetProperty(ck::Reboot_Autostart_Set, SettingsValue(c.autostart), false, oxhelper::ChangedByUser);
    world.settings->SetProperty(ck::Temp_SessionIdForceAutoStart_GUI, SettingsValue(c.forcedSession), false,
                                oxhelper::ChangedByUser);
    // Written anew for each case, since a case that clears the password leaves nothing for the
    // next one to check.
    world.settings->SetProperty(ck::Predefined_Session_Password_Data,
                                SettingsValue(oxhelper::MakeByteArrayTuple(password, sizeof password)), false,
                                oxhelper::ChangedByUser);
    world.settings->SetProperty(ck::Predefined_Session_Password_Text, SettingsValue(std::wstring(L"pw")), false,
                                oxhelper::ChangedByUser);
    std::shared_ptr<OXSessionInformation> other;
    if (c.otherSessionRuns) {
      other = world.Session();
      // A session counts as running through its remote session, so a record on its own would not
      // hold the password back.
      world.Remote(*other, {CarrierType::Router});
    }
    auto session = world.Session();
    Control(*session).EndSession(1);
    // Checked without a pump: the password has to be gone by the time EndSession returns. Data and
    // text go together, as one left behind would still be a usable password.
    EXPECT_EQ(world.settings->GetByteArray(ck::Predefined_Session_Password_Data).IsEmpty(), c.cleared);
    EXPECT_EQ(world.settings->GetString(ck::Predefined_Session_Password_Text).empty(), c.cleared);
    // Takes away what made the other session count as running, so it cannot keep the password in a
    // case that follows.
    if (other) other->remoteSession.reset();
  }
}

TEST_F(SessionControlTest, ThePartnersReconnectStateShowsOrHidesTheMessage) {
  struct Case {
    std::int32_t state;
    // Empty means that no command at all is expected, which is different from false, a command
    // that hides the message.
    std::optional<bool> shown;
    // A successful reconnect, state 1, is reported to the legacy receiver as one gap in the data.
    // Showing the message or a failed reconnect reports none.
    int gaps;
    const wchar_t* line;
    int level;
  };
  const Case cases[] = {
      {0, true, 0, L"::PartnerReconnect(): Show reconnect message, PID: ", 100},
      {1, false, 1, L"::PartnerReconnect(): Hide reconnect message, reconnect success, PID: ", 100},
      {2, false, 0, L"::PartnerReconnect(): Hide reconnect message, reconnect failed, PID: ", 100},
      {7, std::nullopt, 0, L"::PartnerReconnect(): Invalid state 7", 400},
  };
  auto session = world.Session();
  // The Router carrier carries the session: the message is shown.
  world.Remote(*session, {CarrierType::Router});
  const auto partner = oxhelper::ParticipantIdentifier::FromClientAndSession(5555, 66);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    world.gui->ClearReceived();
    // The session is shared by the cases, so the counter, like the received commands, must start
    // from zero for each of them.
    sessiontest::LegacyReceiver(*session).gaps = 0;
    LogCapture log;
    Control(*session).PartnerReconnect(partner, c.state);
    world.Pump();
    EXPECT_TRUE(log.Contains(c.line, c.level));
    EXPECT_EQ(sessiontest::LegacyReceiver(*session).gaps, c.gaps);
    const auto messages = world.gui->All(2, 16);
    ASSERT_EQ(messages.size(), c.shown ? 1u : 0u);
    if (!c.shown) continue;
    EXPECT_EQ(messages[0]->GetParamByte(1).second, *c.shown ? 1 : 0);
    EXPECT_EQ(ParamBytes(*messages[0], 2), sessiontest::ParticipantBytes(partner));
  }
}

TEST_F(SessionControlTest, AChangeOfModeFromTheGuiJoinsTheOwnParticipantWithTheSessionKeyOfItsDirection) {
  // The direction decides three things together: an incoming session joins with roles 3, its
  // decryption key and a started pseudo router; an outgoing one with roles 6, its encryption key
  // and a stopped pseudo router.
  struct Case {
    bool outgoing;
    std::uint32_t roles;
    const char* pseudoRouter;
  };
  const Case cases[] = {{false, 3, "start"}, {true, 6, "stop"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.outgoing);
    auto session = world.Session(c.outgoing);
    session->ownDeviceId = 123456789;
    session->sessionEncryption = std::make_shared<oxhelper::CAESEncryption>();
    session->sessionEncryption->GenerateSessionKeys();
    // Must exist before the join, which makes it the current sender of data commands; the last
    // check of the loop compares against it.
    session->streamedDataCmdSender = std::make_unique<oxnetwork::StreamedDataCmdSender>(*session);
    std::vector<std::uint8_t> expectedKey(48);
    std::uint32_t length = 48;
    ASSERT_TRUE(c.outgoing ? session->sessionEncryption->WriteEncryptionSessionKey(expectedKey.data(), length)
                           : session->sessionEncryption->WriteDecryptionSessionKey(expectedKey.data(), length));

    BCommand changeMode = Command(3, 2);
    // Parameter 2 ends up as the record's connection kind, 10, and parameter 15 as the name of the
    // participant.
    changeMode.AddParamInt(2, 10);
    changeMode.AddParamBool(14, true);
    changeMode.AddParamString(15, L"Support");
    world.SendFromGui(*world.gui, changeMode, *session);

    EXPECT_EQ(sessiontest::PseudoRouter(*session).calls, std::vector<std::string>{c.pseudoRouter});
    const auto& joins = sessiontest::Streams(*session).joins;
    ASSERT_EQ(joins.size(), 1u);
    EXPECT_EQ(joins[0].key, expectedKey);
    EXPECT_EQ(joins[0].joinMode, 0);
    const oxnetwork::MeetingParticipantRecord& participant = joins[0].participant;
    EXPECT_EQ(participant.identifier,
              oxhelper::ParticipantIdentifier::FromClientAndSession(123456789,
                                                                    static_cast<std::int32_t>(session->sessionId)));
    EXPECT_EQ(participant.roles, c.roles);
    EXPECT_TRUE(participant.presenter);
    EXPECT_EQ(participant.value104, 2);
    EXPECT_EQ(participant.participantType, 4);
    EXPECT_EQ(participant.name, L"Support");
    EXPECT_FALSE(participant.value107);
    // 20 of the 27 stream types have exactly the value 1; the other seven have something else.
    EXPECT_EQ(std::count(participant.streamFeatures.begin(), participant.streamFeatures.end(), 1u), 20);
    EXPECT_EQ(participant.streamFeatures.size(), 27u);
    EXPECT_TRUE(session->meetingJoined);
    EXPECT_EQ(session->connectionKind, 10);
    EXPECT_EQ(session->GetCurrentDataCmdSender(), session->streamedDataCmdSender.get());
  }
}

TEST_F(SessionControlTest, TheRolesOfTheOwnParticipantFollowTheSessionKindAndConnectionKind) {
  // For session kind 2 with connection kind 3 the first interaction default decides: 0 and 1 give
  // roles 3, while 7 gives roles 2. In this table roles 2 goes with a participant who is not the
  // presenter, and roles 3 and 7 with one who is.
  struct Case {
    std::int32_t sessionKind;
    std::int32_t connectionKind;
    std::array<std::int32_t, 2> interactionDefaults;
    std::uint32_t roles;
    bool presenter;
  };
  const Case cases[] = {
      {4, 9, {0, 0}, 7, true},   {4, 1, {0, 0}, 3, true},  {2, 5, {0, 0}, 3, true},
      {2, 3, {0, 1}, 3, true},   {2, 3, {7, 0}, 2, false}, {2, 3, {1, 0}, 3, true},
      {0, 10, {1, 1}, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.sessionKind << " " << c.connectionKind);
    auto session = world.Session();
    session->sessionKind = c.sessionKind;
    session->connectionKind = c.connectionKind;
    session->meetingInteractionDefaults = c.interactionDefaults;
    // The join needs a session key that can be written; without generated keys nothing would join
    // and there would be no roles to compare.
    session->sessionEncryption = std::make_shared<oxhelper::CAESEncryption>();
    session->sessionEncryption->GenerateSessionKeys();
    Control(*session).JoinMeeting(1);
    const auto& joins = sessiontest::Streams(*session).joins;
    ASSERT_EQ(joins.size(), 1u);
    EXPECT_EQ(joins[0].participant.roles, c.roles);
    EXPECT_EQ(joins[0].participant.presenter, c.presenter);
    EXPECT_EQ(joins[0].joinMode, 1);
  }
}

TEST_F(SessionControlTest, TheMeetingEditionWithoutTilesJoinsWithItsTypeAndWithoutTheTiledScreenFeatures) {
  // The edition is global to the process, so it has to be put back before the test ends.
  oxhelper::SetEdition(28);
  world.settings->SetProperty(ck::Tile_Size2, SettingsValue(std::int32_t{0}), false, oxhelper::ChangedByUser);
  auto session = world.Session();
  session->sessionEncryption = std::make_shared<oxhelper::CAESEncryption>();
  session->sessionEncryption->GenerateSessionKeys();
  Control(*session).JoinMeeting(0);
  // Restored before the assertion below, because a failing ASSERT returns from the test and would
  // leave edition 28 to the tests that run after it.
  oxhelper::SetEdition(oxhelper::kApplicationEdition);
  const auto& joins = sessiontest::Streams(*session).joins;
  ASSERT_EQ(joins.size(), 1u);
  EXPECT_EQ(joins[0].participant.participantType, 249);
  // 127 is 0x7F; without the bits of 0x0A, 2 and 8, it leaves 0x75, or 117. The screen-video
  // stream keeps all seven bits.
  EXPECT_EQ(joins[0].participant.streamFeatures[oxhelper::StreamType_Screen], 127u & ~0xAu);
  EXPECT_EQ(joins[0].participant.streamFeatures[oxhelper::StreamType_ScreenVideo], 127u);
}

// A meeting session that passed its authentication joins its meeting with
// the mode it is started with; one whose end was asked for does not.
TEST_F(SessionControlTest, AnAuthenticatedMeetingSessionStartsWithItsJoinUnlessItEnds) {
  for (const bool ending : {false, true}) {
    SCOPED_TRACE(ending);
    auto session = world.Session();
    session->sessionEncryption = std::make_shared<oxhelper::CAESEncryption>();
    session->sessionEncryption->GenerateSessionKeys();
    // The start follows without a pump, so the request to end must be visible at once and not only
    // after queued work has run.
    if (ending) Control(*session).EndSession(17);
    Control(*session).StartMeetingSession(1);
    const auto& joins = sessiontest::Streams(*session).joins;
    ASSERT_EQ(joins.size(), ending ? 0u : 1u);
    if (!ending) EXPECT_EQ(joins[0].joinMode, 1);
  }
}

// Without a session key, or one that cannot be written, nothing joins with a
// missing or zero key.
TEST_F(SessionControlTest, WithoutAWritableSessionKeyNothingJoins) {
  // The first case leaves the record's cipher null; the second has a cipher but skips
  // GenerateSessionKeys, so writing the key fails. Both must stop the join before anything in the
  // record changes.
  struct Case {
    const char* name;
    bool cipher;
  };
  for (const Case& c : {Case{"no cipher", false}, Case{"a cipher without keys", true}}) {
    SCOPED_TRACE(c.name);
    auto session = world.Session();
    // Present on purpose: the switch to it would be possible, so the last check proves that a
    // refused join leaves the current sender alone.
    session->streamedDataCmdSender = std::make_unique<oxnetwork::StreamedDataCmdSender>(*session);
    if (c.cipher) session->sessionEncryption = std::make_shared<oxhelper::CAESEncryption>();
    LogCapture log;
    Control(*session).JoinMeeting(0);
    EXPECT_TRUE(log.Contains(L"::JoinMeeting():", 300));
    EXPECT_TRUE(sessiontest::Streams(*session).joins.empty());
    EXPECT_FALSE(session->meetingJoined);
    EXPECT_NE(session->GetCurrentDataCmdSender(), session->streamedDataCmdSender.get());
  }
}

// Uses a plain TEST with its own world, because it needs the members the platform's initializer
// makes instead of the recording ones of the fixture.
TEST(SessionMembersTest, ThePlatformsInitializerMakesTheControlMembersAndTheRecordDropsCommandsForMissingOnes) {
  sessiontest::SessionWorld world(
      [] { return std::unique_ptr<oxnetwork::OXSessionInfoInitializer>(new oxnetwork::OXSessionInfoInitializeriOS()); });
  auto session = world.manager->CreateSessionInformation(0, 0, false);
  EXPECT_TRUE(dynamic_cast<oxnetwork::SessionControliOS*>(session->sessionControl.get()));
  EXPECT_TRUE(session->carrierControl);
  EXPECT_TRUE(session->directionControl);
  EXPECT_TRUE(session->askConfirmationWatcher);
  // The record refers to its manager weakly, so the link has to be locked before it can be
  // compared.
  EXPECT_EQ(session->manager.lock(), world.manager);

  EXPECT_TRUE(session->oxCommandSender);
  EXPECT_TRUE(session->carrierCommandReceiver);

  // The legacy data channel sends the data commands; without a remote
  // session it drops them. The GUI's meeting-authentication commands go to
  // the meeting-authentication sender (towards the router).
  EXPECT_TRUE(dynamic_cast<oxnetwork::MeetingAuthenticationSender*>(session->meetingAuthenticationSender.get()));
  EXPECT_TRUE(dynamic_cast<oxnetwork::MeetingAuthentication*>(session->meetingAuthentication.get()));
  EXPECT_TRUE(dynamic_cast<oxnetwork::MeetingInfo*>(session->meetingInformation.get()));
  EXPECT_TRUE(session->legacyDataCmdReceiver);
  EXPECT_EQ(session->GetCurrentDataCmdSender(), session->legacyDataCmdSender.get());
  LogCapture log;
  // Set before the commands are processed, since the log lines name the session by this number.
  session->remoteSessionId = 31;
  session->ProcessWithOXCommandSender(std::make_shared<BCommand>(Command(40, 4)));
  session->ProcessWithMeetingAuthenticationSender(std::make_shared<BCommand>(Command(41, 8)));
  EXPECT_TRUE(log.Contains(L"LegacyDataCmdSender[31]: no remote session, data command dropped", 300));
  // The missing line is the proof: the class 8 command found a member to take it, whereas a record
  // without that sender would have logged the drop.
  EXPECT_FALSE(log.Contains(L"OXSessionInformation[31]: no member for command class 8 type 41, dropped", 300));
}

TEST_F(SessionControlTest, AProcessTypeGoesToTheParticipantAndStreamManagers) {
  auto session = world.Session();
  Control(*session).UpdateProcessType(4);
  // Both managers have the type as soon as the call returns, with no pump, and each is told once.
  EXPECT_EQ(sessiontest::Participants(*session).processTypes, std::vector<std::uint32_t>{4});
  EXPECT_EQ(sessiontest::Streams(*session).processTypes, std::vector<std::uint32_t>{4});
}

}  // namespace
}  // namespace oxtest::session_control_test
