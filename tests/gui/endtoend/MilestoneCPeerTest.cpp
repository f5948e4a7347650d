// The login the user allows, end to end: the partner's route request becomes
// a session, its session-started command a login on the session's pseudo
// socket; the login asks the user through the device's real prompt (made as
// the application delegate makes it), and the test taps it as the user does.
// The partner plays its side of the login over the legacy channel.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <string>

#include "platform/Clock.h"
#include "tests/gui/endtoend/MilestoneCScreen.h"

namespace oxtest::milestone_c_peer_test {

namespace {

using namespace oxtest::milestone_c;

// How the partner's session comes: the route request the device gets on its
// keep-alive channel, or the partner's own RequestRoute2 to the master, which
// grants it and has the grant relayed to the device.
enum class Road { KeepAliveRequest, PartnersOwnRequest };

// Allow admits the partner: 5 {2: 1}; the GUI hears it authenticated; the
// partner's connection mode 10 hands the session over, once. With either
// version of the negotiation (the second speaks with the device's machine
// certificate) and either road.
void AllowRun(int negotiation, Road road) {
  MilestoneCRun run([negotiation](ScriptedPartner::Options& options) {
    if (negotiation == 2) {
      options.version = 2;
      options.identifyFlags = milestone_b::kFlagsV2;
    }
  });
  ASSERT_TRUE(run.Ready());
  if (negotiation == 2) ASSERT_TRUE(milestone_b::DeviceCertified(run.device.world));
  if (road == Road::PartnersOwnRequest) {
    run.device.GrantRoutes();
    ASSERT_TRUE(run.device.ConnectPartnerByItsOwnRequest());
    EXPECT_EQ(milestone_b::RequestsOf(run.peers.master, "RequestRoute2").size(), 1u);
  } else {
    ASSERT_TRUE(run.device.ConnectPartner());
  }
  const auto session = static_cast<std::int32_t>(GuiDevice::SessionId());
  std::future<LoginOutcome> login;
  ASSERT_TRUE(run.PromptShownFor(login));
  EXPECT_EQ(run.screen.Shown(), DeviceScreen::PromptFor(L"Ann"));
  ASSERT_TRUE(run.screen.Tap("IDS_FT_ALLOW"));
  const LoginOutcome outcome = Outcome(run.device, login);

  EXPECT_EQ(outcome.end, LoginOutcome::End::Accepted) << outcome.failure;
  EXPECT_EQ(outcome.authenticated, 1);
  EXPECT_EQ(run.screen.Shown(), "none");
  EXPECT_EQ(run.screen.PromptsAsked(), 1u);
  EXPECT_TRUE(run.device.Eventually([&] { return run.device.owner->HandOvers().size() == 1; }));
  EXPECT_TRUE(run.log.Contains(L"AuthenticationSmartAccess_Passive::NextStep: user confirmation OK", 100));
  EXPECT_TRUE(run.log.Contains(L"CLoginServer::runServer: ConnectionMode == 10", 100));
  EXPECT_TRUE(GuiGotStatus(run.device, L"IDS_STATUS_AUTHENTICATED", 0));
  EXPECT_EQ(run.device.owner->HandOvers().size(), 1u);
  // The session control hears of it (through the hub, after the owner):
  // class 2, type 3 for the session, mode 10.
  ASSERT_TRUE(run.device.Eventually([&] { return !run.device.sessionSeen.OfType(3).empty(); }));
  const auto handOvers = run.device.sessionSeen.OfType(3);
  ASSERT_EQ(handOvers.size(), 1u);
  EXPECT_EQ(handOvers[0].GetParamInt(252).second, session);
  EXPECT_EQ(handOvers[0].GetParamInt(2).second, 10);
}

TEST(MilestoneCPeer, AllowAdmitsThePartnerAndHandsTheSessionOver) {
  for (const Road road : {Road::KeepAliveRequest, Road::PartnersOwnRequest}) {
    for (const int negotiation : {1, 2}) {
      SCOPED_TRACE(std::string(road == Road::KeepAliveRequest ? "keep-alive route request" : "partner's own request") +
                   ", negotiation version " + std::to_string(negotiation));
      startworld::InChild([negotiation, road] { AllowRun(negotiation, road); });
    }
  }
}

// Cancel refuses the partner: 5 {4: 4}, nothing handed over, the session
// ended; the partner's next attempt is asked about again.
TEST(MilestoneCPeer, CancelRefusesThePartnerAndItsNextAttemptIsAskedAgain) {
  startworld::InChild([] {
    MilestoneCRun run;
    ASSERT_TRUE(run.Ready());
    ASSERT_TRUE(run.device.ConnectPartner());
    const auto session = static_cast<std::int32_t>(GuiDevice::SessionId());
    std::future<LoginOutcome> login;
    ASSERT_TRUE(run.PromptShownFor(login));
    ASSERT_TRUE(run.screen.Tap("IDS_CANCEL"));
    const LoginOutcome outcome = Outcome(run.device, login);

    ExpectRefused(outcome, 4);
    EXPECT_EQ(run.screen.Shown(), "none");
    EXPECT_TRUE(run.device.Eventually(
        [&] { return run.log.Contains(L"AuthenticationSmartAccess_Passive::NextStep: user confirmation denied", 200); }));
    // The login thread writes this line just after the one above: waited for too.
    EXPECT_TRUE(run.device.Eventually([&] { return run.log.Contains(L"Login.AuthenticateServer: smart access rejected"); }));
    EXPECT_TRUE(run.device.owner->HandOvers().empty());
    // The session is ended for good: class 2, type 4 {2: true, 6: 1}.
    ASSERT_TRUE(run.device.Eventually([&] { return !run.device.sessionSeen.OfType(4).empty(); }));
    const oxhelper::BCommand end = run.device.sessionSeen.OfType(4)[0];
    EXPECT_EQ(end.GetParamInt(252).second, session);
    EXPECT_TRUE(end.GetParamBool(2).second);
    EXPECT_EQ(end.GetParamInt(6).second, 1);

    // The partner tries again: the user is asked again, and this time allows.
    ASSERT_TRUE(NewPartner(run.device));
    ASSERT_TRUE(run.device.ConnectPartner());
    std::future<LoginOutcome> again;
    ASSERT_TRUE(run.PromptShownFor(again));
    EXPECT_EQ(run.screen.PromptsAsked(), 2u);
    ASSERT_TRUE(run.screen.Tap("IDS_FT_ALLOW"));
    const LoginOutcome admitted = Outcome(run.device, again);
    EXPECT_EQ(admitted.end, LoginOutcome::End::Accepted) << admitted.failure;
    EXPECT_TRUE(run.device.Eventually([&] { return run.device.owner->HandOvers().size() == 1; }));
  });
}

// The partner leaves while the prompt is up: the prompt goes, the login ends,
// and nothing waits for the user any more.
TEST(MilestoneCPeer, ThePartnerLeavingTakesThePromptAway) {
  startworld::InChild([] {
    MilestoneCRun run;
    ASSERT_TRUE(run.Ready());
    ASSERT_TRUE(run.device.ConnectPartner());
    const auto session = static_cast<std::int32_t>(GuiDevice::SessionId());
    std::future<LoginOutcome> login;
    ASSERT_TRUE(run.PromptShownFor(login));
    run.device.router.CloseLeg(kPartner);
    EXPECT_TRUE(run.screen.WaitForNoPrompt());
    EXPECT_TRUE(run.device.Eventually([&] { return run.log.Contains(L"CLogin::run() leave", 100); }));
    EXPECT_TRUE(run.device.Eventually([&] { return run.device.logins->FindLogin(session) == nullptr; }));
    Outcome(run.device, login);
    EXPECT_TRUE(run.device.owner->HandOvers().empty());
  });
}

// A prompt nobody answers ends with the session's own time-out (the
// partner's route names 600 s): the session ends, the login with it, the
// prompt goes, and the device shows the network side's time-out box, which
// the application's message-box handler puts on the screen.
TEST(MilestoneCPeer, APromptNobodyAnswersEndsWithTheSessionsTimeOutAndItsBox) {
  startworld::InChild([] {
    MilestoneCRun run;
    ASSERT_TRUE(run.Ready());
    run.device.GrantRoutes();
    ASSERT_TRUE(run.device.ConnectPartnerByItsOwnRequest());
    std::future<LoginOutcome> login;
    ASSERT_TRUE(run.PromptShownFor(login));
    run.device.world.clock->Advance(boost::posix_time::seconds(599));
    run.device.ui.Pump();
    EXPECT_EQ(run.screen.Shown(), DeviceScreen::PromptFor(L"Ann"));
    run.device.world.clock->Advance(boost::posix_time::seconds(1));
    const std::string box = Id("IDS_STATUS_TIMEDOUT_TITLE") + "/" + Id("IDS_STATUS_TIMEDOUT");
    EXPECT_TRUE(run.device.Eventually([&] {
      const auto alert = run.screen.Prompt();
      return alert && Text(alert->title()) + "/" + Text(alert->message()) == box;
    })) << run.screen.Shown();
    const LoginOutcome outcome = Outcome(run.device, login);
    EXPECT_NE(outcome.end, LoginOutcome::End::Accepted);
    EXPECT_TRUE(run.device.owner->HandOvers().empty());
    EXPECT_TRUE(run.device.Eventually([&] { return GuiDevice::SessionId() == 0; }));
  });
}

// Instant support: the partner's key for the session password is checked
// first; only the right one reaches the user.
void RunInstantSupport(const wchar_t* password) {
  const bool right = std::wstring(password) == kInstantSupportPassword;
  MilestoneCRun run;
  ASSERT_TRUE(run.Ready());
  const auto additions = AddInstantSupport(run.device);
  ASSERT_TRUE(run.device.ConnectPartner());
  auto login = PartnerLogin(run.device, AnnScript(password));
  if (right) {
    ASSERT_TRUE(run.screen.WaitForPrompt());
    ASSERT_TRUE(run.screen.Tap("IDS_FT_ALLOW"));
  }
  const LoginOutcome outcome = Outcome(run.device, login);
  // The password's exchange came first: the device's 20 and 21.
  bool sawServerValues = false;
  for (const auto& command : outcome.received) sawServerValues |= command->HasParam(20) && command->HasParam(21);
  EXPECT_TRUE(sawServerValues);
  if (right) {
    EXPECT_EQ(outcome.end, LoginOutcome::End::Accepted) << outcome.failure;
    EXPECT_EQ(run.screen.PromptsAsked(), 1u);
    EXPECT_TRUE(run.log.Contains(
        L"AuthenticationInstantSupport_Passive::RunAuthenticationMethod: authentication was successful", 100));
  } else {
    ExpectRefused(outcome, 4);
    EXPECT_TRUE(run.log.Contains(
        L"CAuthenticationSRP_Passive, Step_Receive_VerifyClientSecret: clientSecret!=serverSecret", 300));
    EXPECT_EQ(run.screen.PromptsAsked(), 0u);
  }
}

TEST(MilestoneCPeer, InstantSupportWithTheRightPasswordIsThenAllowedByTheUser) {
  startworld::InChild([] { RunInstantSupport(kInstantSupportPassword); });
}

TEST(MilestoneCPeer, InstantSupportWithAWrongPasswordIsRefusedWithoutAPrompt) {
  startworld::InChild([] { RunInstantSupport(L"4321"); });
}

// Access 4 asks through the described request (26), which no handler of the
// GUI takes yet: its reply time-out runs out after 60 s on the clock, and the
// partner is refused.
TEST(MilestoneCPeer, AnAccessRequestNobodyAnswersIsDeniedAfterSixtySeconds) {
  startworld::InChild([] {
    MilestoneCRun run;
    ASSERT_TRUE(run.Ready());
    // The described request reaches the GUI, where nothing answers it.
    const auto requests = std::make_shared<GuiCommandRecorder>(oxinterprocessbase::IpcCommandRegistrations{
        {1, {{GuiCommandRecorder::kPriority, {26}}}}});
    requests->RegisterForCommands(requests, run.device.gui);
    const auto additions = CompleteSessionStarted(run.device, [](BCommand& started) {
      started.RemoveParam(2);
      started.AddParamInt(2, 4);
    });
    ASSERT_TRUE(run.device.ConnectPartner());
    // From here the process's clock moves only when the test moves it.
    const auto system = oxplatform::GetClock();
    const auto clock = std::make_shared<oxplatform::ManualClock>(system->BootTimeNanoseconds(),
                                                                 system->WallTimeMicroseconds());
    oxplatform::SetClock(clock);

    auto login = PartnerLogin(run.device, AnnScript());
    ASSERT_TRUE(run.device.Eventually([&] { return requests->Of(1, 26).size() == 1; }));
    EXPECT_EQ(requests->Of(1, 26)[0].GetParamInt(1).second, 4);
    const wchar_t* denied = L"AuthenticationSmartAccess_Passive::NextStep: user confirmation denied";
    clock->AdvanceMilliseconds(59'000);
    run.device.ui.Pump();
    EXPECT_NE(login.wait_for(std::chrono::milliseconds(200)), std::future_status::ready);
    EXPECT_FALSE(run.log.Contains(denied));
    clock->AdvanceMilliseconds(1'000);
    EXPECT_TRUE(run.device.Eventually([&] { return run.log.Contains(denied, 200); }));
    const LoginOutcome outcome = Outcome(run.device, login);
    oxplatform::SetClock(nullptr);

    ExpectRefused(outcome, 4);
    EXPECT_EQ(run.screen.PromptsAsked(), 0u);
    EXPECT_TRUE(run.device.owner->HandOvers().empty());
    EXPECT_TRUE(run.device.Eventually([&] { return !run.device.sessionSeen.OfType(4).empty(); }));
  });
}

}  // namespace

}  // namespace oxtest::milestone_c_peer_test
