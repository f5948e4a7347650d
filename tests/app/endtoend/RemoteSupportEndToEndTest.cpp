// Remote support on streams, end to end: the device of milestone C (the real
// network start, the GUI side, the prompt on the screen) with the
// application's session manager and remote-support sessions; the partner
// asks for its route, logs in, is allowed, joins the meeting the device then
// routes itself, subscribes the device's remote-support stream and plays the
// partner's set-up on it. Every scenario runs in a child process of its own
// with a home of its own; the test's thread is the main thread.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <string>
#include <vector>

#include "core/commands/BCommand.h"
#include "tests/app/endtoend/RemoteSupportRoad.h"
#include "tests/peers/partner/RsPartnerScript.h"
#include "tests/support/LogCapture.h"

namespace oxtest::remote_support_end_to_end_test {
namespace {

using namespace oxtest::milestone_c;
using namespace oxtest::remote_support_road;
using namespace std::chrono_literals;
using oxhelper::BCommand;
using peers::RsPartnerScript;

constexpr auto kBound = 60s;

struct RemoteSupportRun {
  explicit RemoteSupportRun(int negotiation) : world(negotiation) {}

  ScenarioHome home;
  LogCapture log;
  RemoteSupportWorld world;
};

// With `wholeScript` false the run ends once the device offered its
// remote-support stream.
void RoadRun(int negotiation, bool wholeScript) {
  RemoteSupportRun run(negotiation);
  GuiDevice& device = run.world.device;
  ASSERT_TRUE(run.world.Ready());
  device.GrantRoutes();
  ASSERT_TRUE(device.ConnectPartnerByItsOwnRequest());
  std::future<LoginOutcome> login = PartnerLogin(device, AnnScript());
  ASSERT_TRUE(run.world.screen.WaitForPrompt());
  ASSERT_TRUE(run.world.screen.Tap("IDS_FT_ALLOW"));
  const LoginOutcome outcome = Outcome(device, login);
  ASSERT_EQ(outcome.end, LoginOutcome::End::Accepted) << outcome.failure;
  const std::uint32_t session = GuiDevice::SessionId();
  ASSERT_TRUE(
      device.Eventually([&] { return run.log.Contains(L"::StartPseudoRouter(): PseudoRouter has been started", 100); }));

  const PartnerMeeting joined = JoinAndSubscribe(device, session, kBound);
  ASSERT_EQ(joined.failure, "");
  if (!wholeScript) return;

  RsPartnerScript script(*joined.transport, PartnerSetUp(milestone_b::kPartner, session, kBound));
  const bool ran = WhileTheMainQueueRuns(device, [&] { return script.Run(); });
  EXPECT_TRUE(ran) << script.Failure() << " " << joined.transport->Failure();
  // RS 2: version 2, the partner's flags, the version and a code of 1.
  const std::vector<BCommand> answers = script.ReceivedOf(2);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].GetParamInt(1).second, 2);
  EXPECT_EQ(answers[0].GetParamUInt64(2).second, 0x3Fu);
  EXPECT_EQ(answers[0].GetParamInt(3).second, 2);
  EXPECT_EQ(answers[0].GetParamInt(4).second, 1);
  // The end: RS 13 answers the partner's RS 12.
  const std::vector<BCommand> ends = script.ReceivedOf(13);
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(ends[0].GetParamInt(1).second, 2);
}

// The session-started command names no connection kind: the partner's mode
// (10) makes the session remote support. Its stream waits for the GUI side's
// participant state, which the device serves once the meeting's owner (the
// partner) has handed its manager over.
TEST(RemoteSupportEndToEnd, AnAllowedPartnerIsOfferedTheRemoteSupportStream) {
  startworld::InChild([] { RoadRun(2, false); });
}

// The partner's commands travel on a remote-support stream of its own, which
// the meeting subscribes the device to; the device answers on its stream once
// the partner subscribed it.
TEST(RemoteSupportEndToEnd, AnAllowedPartnerNegotiatesRemoteSupportOnTheDevicesStreams) {
  for (const int negotiation : {1, 2}) {
    SCOPED_TRACE(negotiation);
    startworld::InChild([negotiation] { RoadRun(negotiation, true); });
  }
}

}  // namespace
}  // namespace oxtest::remote_support_end_to_end_test
