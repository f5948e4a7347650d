// After the user allows the partner, the login's hand-over turns the session
// into one whose meeting the device routes itself: the partner joins that
// meeting as a participant over its leg, registers a stream and hears the
// meeting's answers, all through the device's pseudo router.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <vector>

#include "tests/gui/endtoend/MilestoneCScreen.h"
#include "tests/peers/partner/MeetingParticipant.h"
#include "tests/peers/wire/WireMeeting.h"

namespace oxtest::pseudo_router_peer_test {
namespace {

using namespace oxtest::milestone_c;
using namespace std::chrono_literals;

// The bound of a wait for the device's answer (a loaded machine is slow).
constexpr auto kBound = 60s;

TEST(PseudoRouterPeer, AfterAllowThePartnerJoinsTheMeetingTheDeviceRoutes) {
  startworld::InChild([] {
    MilestoneCRun run;
    ASSERT_TRUE(run.Ready());
    ASSERT_TRUE(run.device.ConnectPartner());
    std::future<LoginOutcome> login;
    ASSERT_TRUE(run.PromptShownFor(login));
    ASSERT_TRUE(run.screen.Tap("IDS_FT_ALLOW"));
    const LoginOutcome outcome = Outcome(run.device, login);
    ASSERT_EQ(outcome.end, LoginOutcome::End::Accepted) << outcome.failure;
    const std::uint32_t session = GuiDevice::SessionId();

    // The hand-over: mode 10, the partner's flag 9 (14) and its value 15 (20),
    // the device's display name (15); direction control starts the router.
    ASSERT_TRUE(run.device.Eventually([&] { return !run.device.sessionSeen.OfType(3).empty(); }));
    const BCommand handOver = run.device.sessionSeen.OfType(3)[0];
    EXPECT_EQ(handOver.GetParamInt(252).second, static_cast<std::int32_t>(session));
    EXPECT_EQ(handOver.GetParamInt(2).second, 10);
    EXPECT_TRUE(handOver.GetParamBool(14).second);
    EXPECT_EQ(handOver.GetParamInt(20).second, 1);
    EXPECT_TRUE(handOver.HasParam(15));
    ASSERT_TRUE(run.device.Eventually(
        [&] { return run.log.Contains(L"::StartPseudoRouter(): PseudoRouter has been started", 100); }));

    peers::MeetingParticipant::Options options;
    options.self.session = session;
    const std::shared_ptr<peers::MeetingParticipant> meeting = run.device.partner->OpenMeeting(options);
    ASSERT_TRUE(meeting);

    // Its add comes back as the meeting's broadcast: no error, from the meeting control.
    const std::uint32_t join = meeting->Join();
    const auto isBroadcastAdd = [&](const peers::MeetingParticipant::Received& received) {
      return received.meeting && received.meeting->type == peers::MeetingParticipant::kAddParticipant &&
             received.meeting->GetUInt(peers::MeetingParticipant::kCommandNumber) == join &&
             peers::WireGetParticipant(*received.meeting, peers::kWireMeetingSource) == meeting->Self();
    };
    ASSERT_TRUE(meeting->WaitFor(
        [&](const std::vector<peers::MeetingParticipant::Received>& received) {
          for (const auto& one : received) {
            if (isBroadcastAdd(one)) return true;
          }
          return false;
        },
        kBound));
    for (const auto& received : meeting->Commands()) {
      if (!isBroadcastAdd(received)) continue;
      EXPECT_EQ(peers::WireMeetingErrorOf(*received.meeting), 0);
      EXPECT_EQ(peers::WireGetBool(*received.meeting, peers::kWireMeetingFromControl), true);
    }

    // The meeting numbers streams from 1 in the order they register: the
    // device registers its Chat stream as it joins, so that stream has 1 and
    // the partner's stream, registered after, 2, answered to its command number.
    std::optional<std::uint32_t> chat;
    ASSERT_TRUE(meeting->WaitFor(
        [&](const std::vector<peers::MeetingParticipant::Received>& received) {
          for (const auto& one : received) {
            if (!one.meeting || one.meeting->type != 1) continue;
            if (peers::WireGetParticipant(*one.meeting, peers::kWireMeetingSource) == meeting->Self()) continue;
            chat = one.meeting->GetUInt(peers::kWireMeetingStreamId);
            if (chat.value_or(0) != 0) return true;
          }
          return false;
        },
        kBound));
    EXPECT_EQ(chat, 1u);
    peers::WireStreamDescriptor descriptor;
    descriptor.type = 14;
    const std::uint32_t registration = meeting->RegisterStream(descriptor);
    const std::optional<peers::WireBCommand> answer = meeting->WaitForAnswer(registration, kBound);
    ASSERT_TRUE(answer);
    EXPECT_EQ(peers::WireMeetingErrorOf(*answer), 0);
    EXPECT_EQ(answer->GetUInt(peers::kWireMeetingStreamId), 2u);
  });
}

}  // namespace
}  // namespace oxtest::pseudo_router_peer_test
