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
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/commands/BCommand.h"
#include "tests/gui/endtoend/MilestoneCScreen.h"
#include "tests/peers/partner/MeetingParticipant.h"
#include "tests/peers/partner/RsMeetingTransport.h"
#include "tests/peers/partner/RsPartnerScript.h"

namespace oxtest::remote_support_end_to_end_test {
namespace {

using namespace oxtest::milestone_c;
using namespace std::chrono_literals;
using oxhelper::BCommand;
using peers::MeetingParticipant;
using peers::RsMeetingTransport;
using peers::RsPartnerScript;

constexpr auto kBound = 60s;

struct RemoteSupportRun {
  explicit RemoteSupportRun(int negotiation)
      : device(peers, {},
               [negotiation](ScriptedPartner::Options& options) {
                 if (negotiation == 2) {
                   options.version = 2;
                   options.identifyFlags = milestone_b::kFlagsV2;
                 }
               },
               nullptr, true) {}
  bool Ready() const { return peers.master.Listening() && device.Ready() && screen.Launched(); }

  ScenarioHome home;
  LogCapture log;
  Peers peers;
  GuiDevice device;
  DeviceScreen screen{device};
};

// Runs `work` on a thread of its own while the main queue runs.
template <typename Work>
auto WhileTheMainQueueRuns(GuiDevice& device, Work work) {
  auto done = std::async(std::launch::async, std::move(work));
  while (done.wait_for(2ms) != std::future_status::ready) device.ui.Pump();
  return done.get();
}

// With `wholeScript` false the run ends once the device offered its
// remote-support stream.
void RoadRun(int negotiation, bool wholeScript) {
  RemoteSupportRun run(negotiation);
  ASSERT_TRUE(run.Ready());
  run.device.GrantRoutes();
  ASSERT_TRUE(run.device.ConnectPartnerByItsOwnRequest());
  std::future<LoginOutcome> login = PartnerLogin(run.device, AnnScript());
  ASSERT_TRUE(run.screen.WaitForPrompt());
  ASSERT_TRUE(run.screen.Tap("IDS_FT_ALLOW"));
  const LoginOutcome outcome = Outcome(run.device, login);
  ASSERT_EQ(outcome.end, LoginOutcome::End::Accepted) << outcome.failure;
  const std::uint32_t session = GuiDevice::SessionId();
  ASSERT_TRUE(run.device.Eventually(
      [&] { return run.log.Contains(L"::StartPseudoRouter(): PseudoRouter has been started", 100); }));

  MeetingParticipant::Options options;
  options.self.session = session;
  options.key = run.device.partner->Keys()->sending;
  const std::shared_ptr<MeetingParticipant> meeting = run.device.partner->OpenMeeting(options);
  ASSERT_TRUE(meeting);
  meeting->Join();
  meeting->FinishManagerHandOver({session, milestone_b::kDevice});
  RsMeetingTransport transport(meeting);
  const std::optional<std::uint32_t> stream = WhileTheMainQueueRuns(
      run.device, [&] { return transport.AwaitStream(RsMeetingTransport::kRemoteSupportStream, kBound); });
  ASSERT_TRUE(stream) << "the device registered no remote-support stream";
  if (!wholeScript) return;

  RsPartnerScript::Options scriptOptions;
  scriptOptions.version = 2;
  scriptOptions.flags = 0x3F;
  scriptOptions.wait = kBound;
  scriptOptions.self = oxhelper::ParticipantIdentifier::FromClientAndSession(
      static_cast<std::int32_t>(milestone_b::kPartner), static_cast<std::int32_t>(session));
  RsPartnerScript script(transport, scriptOptions);
  ASSERT_TRUE(transport.Subscribe(RsMeetingTransport::kRemoteSupportStream));
  const bool ran = WhileTheMainQueueRuns(run.device, [&] { return script.Run(); });
  EXPECT_TRUE(ran) << script.Failure() << " " << transport.Failure();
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
