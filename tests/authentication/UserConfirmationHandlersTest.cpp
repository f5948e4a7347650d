/*
 * Checks how handlers that put a question to the GUI turn its answer, or the lack of one, into a
 * single Result. A handler's Run sends a command through a recording channel; the test takes it
 * out of SentCommands and plays the GUI by invoking the stored reply callback. Results land in an
 * Answers object and are compared as a whole vector, so a wrong, absent or repeated answer fails
 * alike. The warning and the described request run on the test's own thread, while the
 * remote-support prompt blocks inside Run and needs a worker, which an answer or Cancel must
 * release before it is joined.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "authentication/IpcConnectionWarning.h"
#include "authentication/IpcMsgBoxUserConfirmation.h"
#include "authentication/IpcRemoteSupportConfirmation.h"
#include "core/commands/BCommand.h"
#include "core/runtime/LoadLocalizedString.h"
#include "core/runtime/LocalizedTextFormat.h"
#include "core/runtime/StringConversion.h"
#include "ipc/ControlCommandType.h"
#include "platform/Application.h"
#include "tests/support/ApplicationRecording.h"
#include "tests/support/DialogAnswer.h"
#include "tests/support/Eventually.h"
#include "tests/support/HexText.h"
#include "tests/support/RecordingNetworkSideChannel.h"

namespace oxtest::user_confirmation_handlers_test {

using oxauthentication::IUserConfirmationHandler;
using oxclientbase::CBCommandCallback;
using oxhelper::BCommand;
using Result = IUserConfirmationHandler::Result;

// Every answer a handler gave, from whichever thread.
struct Answers {
  // The returned callback holds a plain pointer to this object, so the Answers must outlive every
  // handler and recorded reply that could still call it. The lock is needed because the prompt
  // tests answer on a worker while the test thread reads.
  IUserConfirmationHandler::Callback Callback() {
    return [this](Result result) {
      std::lock_guard lock(mutex);
      heard.push_back(result);
    };
  }
  // Hands out a copy made under the lock, so a comparison never looks at the vector while another
  // thread appends to it.
  std::vector<Result> Get() {
    std::lock_guard lock(mutex);
    return heard;
  }
  std::mutex mutex;
  std::vector<Result> heard;
};

// Builds the reply a GUI would send. Integers go in under their own ids and the optional flag
// under id 2; with nullopt, parameter 2 is absent, which is a different input from a present
// false. For example, {{1, 1}} with true gives parameter 1 = 1 and parameter 2 = true.
BCommand Answer(std::initializer_list<std::pair<int, int>> ints, std::optional<bool> refuse = std::nullopt) {
  BCommand answer(1, oxhelper::kControlCommandClass, std::shared_ptr<const BCommand>());
  for (const auto& [id, value] : ints) answer.AddParamInt(static_cast<std::uint8_t>(id), value);
  if (refuse) answer.AddParamBool(2, *refuse);
  return answer;
}

// Compares the raw parameter bytes instead of a decoded number, so the width and byte order on the
// wire are checked as well.
std::string ParamHex(const BCommand& command, std::uint8_t id) {
  const auto param = command.GetParam(id);
  return HexText(param);
}

class UserConfirmationHandlersTest : public ::testing::Test {
 protected:
  // The Application is shared by the whole process, so its state is reset before a test as well as
  // after it; otherwise a background state or a scheduled notice would leak into the next one.
  void SetUp() override { oxplatform::Application::Shared().ResetForTesting(); }
  void TearDown() override {
    // The recorder keeps every reply callback, and a dialog's holds the dialog.
    channel_->Clear();
    oxplatform::Application::Shared().ResetForTesting();
  }

  std::shared_ptr<RecordingNetworkSideChannel> channel_ = std::make_shared<RecordingNetworkSideChannel>();
  Answers answers_;
};

// ---- connection warning ------------------------------------------------------------------------------------

TEST_F(UserConfirmationHandlersTest, TheWarningAsks34AndMapsEachAnswer) {
  struct Case {
    const char* name;
    std::optional<BCommand> answer;  // none: the channel's result below
    CBCommandCallback::ECallbackResult result;
    Result expected;
  };
  // The first row sets both parameters to show their precedence: the refusal in parameter 2 beats
  // the 1 in parameter 1. The last two rows carry no answer and still expect Confirmed, so for
  // this handler silence counts as consent, unlike the described request below.
  const std::vector<Case> cases = {
      {"refused wins over go on", Answer({{1, 1}}, true), CBCommandCallback::Result_Answer, Result::DeniedOther},
      {"go on", Answer({{1, 1}}), CBCommandCallback::Result_Answer, Result::Confirmed},
      {"not refused, not go on", Answer({{1, 0}}, false), CBCommandCallback::Result_Answer, Result::Denied},
      {"empty answer", Answer({}), CBCommandCallback::Result_Answer, Result::Denied},
      {"silence for 300 s", std::nullopt, CBCommandCallback::Result_TimedOut, Result::Confirmed},
      {"channel gave up", std::nullopt, CBCommandCallback::Result_Aborted, Result::Confirmed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Empties the record so that the count of one and index 0 below refer to this row's command.
    channel_->Clear();
    Answers answers;
    auto warning = oxshared::IpcConnectionWarning::Create(channel_);
    warning->Run(answers.Callback());
    ASSERT_EQ(channel_->SentCount(), 1u);
    const auto sent = channel_->SentCommands()[0];
    EXPECT_EQ(sent.command.GetCommandType(), oxhelper::Control_ConnectionWarning);
    EXPECT_EQ(sent.command.GetCommandClass(), oxhelper::kControlCommandClass);
    // 34 is 0x22, written as four bytes with the lowest first, hence 22 00 00 00.
    EXPECT_EQ(ParamHex(sent.command, 1), "22000000");
    EXPECT_EQ(sent.processTypes, 2u);
    EXPECT_EQ(sent.timeoutSeconds, 300u);
    // Run only sends and returns; no result may exist until the reply callback is called.
    EXPECT_TRUE(answers.Get().empty());
    sent.callback(c.answer.value_or(BCommand()), c.result);
    // A second delivery (a late duplicate) is dropped.
    sent.callback(Answer({{1, 1}}), CBCommandCallback::Result_Answer);
    // The duplicate above says "go on", so had it been taken, the vector would hold a second
    // entry, Confirmed, in every row.
    EXPECT_EQ(answers.Get(), std::vector<Result>{c.expected});
  }
}

// Only the value 1 in parameter 3 grants access. A different value, an absent parameter, a timeout
// and an abort all end in Denied, so this handler fails closed where the connection warning lets
// the session go on.
TEST_F(UserConfirmationHandlersTest, TheDescribedRequestSendsKindAndDescriptionAndAllowsOnlyOnThree) {
  oxshared::AccessRequestDescription description;
  description.partnerName = L"Bob";
  description.valueA = 9;
  struct Case {
    const char* name;
    std::optional<std::uint32_t> allow;
    CBCommandCallback::ECallbackResult result;
    Result expected;
  };
  const std::vector<Case> cases = {
      {"allowed", 1u, CBCommandCallback::Result_Answer, Result::Confirmed},
      {"other value", 2u, CBCommandCallback::Result_Answer, Result::Denied},
      {"no parameter 3", std::nullopt, CBCommandCallback::Result_Answer, Result::Denied},
      {"silence for 60 s", std::nullopt, CBCommandCallback::Result_TimedOut, Result::Denied},
      {"channel gave up", std::nullopt, CBCommandCallback::Result_Aborted, Result::Denied},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    channel_->Clear();
    Answers answers;
    auto request = oxshared::IpcMsgBoxUserConfirmation::Create(7, description, channel_);
    request->Run(answers.Callback());
    ASSERT_EQ(channel_->SentCount(), 1u);
    const auto sent = channel_->SentCommands()[0];
    EXPECT_EQ(sent.command.GetCommandType(), oxhelper::Control_UserConfirmation);
    EXPECT_EQ(sent.command.GetParamUInt(1).second, 7u);
    // Parameter 2 is itself a serialized command, so it is parsed again before the partner name
    // can be read from id 3 of the inner one.
    const auto bytes = sent.command.GetParam(2);
    EXPECT_EQ(BCommand::FromByteArray(bytes).GetParamString(3).second, L"Bob");
    EXPECT_EQ(sent.processTypes, 2u);
    EXPECT_EQ(sent.timeoutSeconds, 60u);
    BCommand answer(1, oxhelper::kControlCommandClass, std::shared_ptr<const BCommand>());
    // For rows without a value the answer stays without parameter 3, which also makes the "no
    // parameter 3" row differ from a zero.
    if (c.allow) answer.AddParamUInt(3, *c.allow);
    sent.callback(answer, c.result);
    EXPECT_EQ(answers.Get(), std::vector<Result>{c.expected});
  }
}

// Process type 2 is the GUI here. With no GUI to ask, or a send that is turned down, Run has to
// answer by itself, each handler with the result it also gives for silence: Confirmed for the
// warning, Denied for the request.
TEST_F(UserConfirmationHandlersTest, WithoutAGuiBothResolveAtOnceAndThisGuiCountsAsOne) {
  // Network side without a GUI: nothing is sent.
  channel_->SetOwnProcessType(1);
  channel_->SetConnectedProcessTypes(0);
  Answers warned, requested;
  // The handlers are temporaries and the results are read straight afterwards on the same thread,
  // so the answers have to arrive during Run.
  oxshared::IpcConnectionWarning::Create(channel_)->Run(warned.Callback());
  oxshared::IpcMsgBoxUserConfirmation::Create(1, {}, channel_)->Run(requested.Callback());
  EXPECT_EQ(channel_->SentCount(), 0u);
  EXPECT_EQ(warned.Get(), std::vector<Result>{Result::Confirmed});
  EXPECT_EQ(requested.Get(), std::vector<Result>{Result::Denied});
  // A channel that refuses the send answers the same way.
  channel_->SetConnectedProcessTypes(2);
  channel_->SetAccept(false);
  Answers refusedWarning, refusedRequest;
  oxshared::IpcConnectionWarning::Create(channel_)->Run(refusedWarning.Callback());
  oxshared::IpcMsgBoxUserConfirmation::Create(1, {}, channel_)->Run(refusedRequest.Callback());
  EXPECT_EQ(refusedWarning.Get(), std::vector<Result>{Result::Confirmed});
  EXPECT_EQ(refusedRequest.Get(), std::vector<Result>{Result::Denied});
  // On the GUI side itself the GUI is there: the request is sent.
  channel_->SetAccept(true);
  channel_->SetOwnProcessType(2);
  channel_->SetConnectedProcessTypes(1);
  Answers local;
  oxshared::IpcMsgBoxUserConfirmation::Create(1, {}, channel_)->Run(local.Callback());
  // The channel was not cleared since the start of the test, so a count of one also shows that the
  // refused sends above left no record.
  EXPECT_EQ(channel_->SentCount(), 1u);
  EXPECT_TRUE(local.Get().empty());
}

// A login whose partner left cancels the question it waits for: each handler
// answers once with its cancel result, and a late answer is dropped.
TEST_F(UserConfirmationHandlersTest, ACancelAnswersOnceAndALateAnswerIsDropped) {
  Answers warned, requested;
  auto warning = oxshared::IpcConnectionWarning::Create(channel_);
  auto request = oxshared::IpcMsgBoxUserConfirmation::Create(1, {}, channel_);
  warning->Run(warned.Callback());
  request->Run(requested.Callback());
  // Both questions are still open here, so Cancel itself has to deliver the result. The second
  // warning->Cancel() below checks that repeating it adds no further answer.
  warning->Cancel();
  request->Cancel();
  warning->Cancel();
  for (const auto& sent : channel_->SentCommands()) sent.callback(Answer({{1, 1}}), CBCommandCallback::Result_Answer);
  // The two cancel results differ: the warning reports Error, the request Denied. The late replies
  // carry parameter 1 = 1, which would have been Confirmed for the warning.
  EXPECT_EQ(warned.Get(), std::vector<Result>{Result::Error});
  EXPECT_EQ(requested.Get(), std::vector<Result>{Result::Denied});
  // Cancelled before it runs: it answers as it starts, and asks nothing.
  channel_->Clear();
  Answers early;
  auto unasked = oxshared::IpcConnectionWarning::Create(channel_);
  unasked->Cancel();
  // The cancel has to be remembered until Run, because before Run there is no callback that could
  // take the result.
  unasked->Run(early.Callback());
  EXPECT_EQ(early.Get(), std::vector<Result>{Result::Error});
  EXPECT_EQ(channel_->SentCount(), 0u);
}

// ---- remote-support prompt ---------------------------------------------------------------------------------

class RemoteSupportPromptTest : public UserConfirmationHandlersTest {
 protected:
  // Runs the prompt on a worker, as the login does, until it sent its dialog.
  void Start(const std::wstring& partner) {
    prompt_ = oxshared::IpcRemoteSupportConfirmation::Create(partner, channel_);
    worker_ = std::thread([this] {
      prompt_->Run(answers_.Callback());
      returned_.store(true);
    });
    // A failing ASSERT leaves only this helper, not the test that called it. The wait is needed
    // because the worker sends at its own pace, and callers read SentCommands()[0] right after
    // Start.
    ASSERT_TRUE(Eventually([this] { return channel_->SentCount() >= 1; }));
  }
  void Join() {
    // Tests join on their own and TearDown joins again; joining a thread twice throws, so the
    // check makes the repeat harmless.
    if (worker_.joinable()) worker_.join();
  }
  void TearDown() override {
    // Cancel must come before Join: if a test stopped early, the worker may still be waiting in
    // Run, and joining it first would hang. The worker must also be finished before the base class
    // clears the channel and resets the Application.
    if (prompt_) prompt_->Cancel();
    Join();
    UserConfirmationHandlersTest::TearDown();
  }
  // The GUI's answer to the dialog shown first.
  BCommand Action(int action) { return DialogAnswer(channel_->SentCommands()[0].command, action); }

  std::shared_ptr<oxshared::IpcRemoteSupportConfirmation> prompt_;
  std::thread worker_;
  // Written by the worker after Run returns and read by the test thread, hence atomic.
  std::atomic<bool> returned_{false};
};

TEST_F(RemoteSupportPromptTest, InTheBackgroundANoticeReplacesEarlierOnesAndTheDialogAsksAboutThePartner) {
  auto& application = oxplatform::Application::Shared();
  const auto recording = ApplicationRecording::Install();
  application.scheduleLocalNotification({"earlier", "", std::nullopt, "", ""});
  application.enterBackground();
  // The state change may not be visible at once, and the prompt chooses between notice and no
  // notice by it, so the test waits before starting.
  ASSERT_TRUE(Eventually([&] { return application.applicationState() == oxplatform::ApplicationState::Background; }));
  Start(L"Ann");
  // One cancel-all and exactly one notice left mean that the old notices are removed before the
  // new one is scheduled; the reverse order would leave none.
  EXPECT_EQ(recording->CancelAllCount(), 1u);
  const auto scheduled = application.scheduledLocalNotifications();
  ASSERT_EQ(scheduled.size(), 1u);
  EXPECT_EQ(scheduled[0].soundName, "nudge.wav");
  EXPECT_EQ(scheduled[0].alertBody,
            oxhelper::WStringToString(oxhelper::FormatLocalizedText("test", "IDS_PARTNER_CONNECTED_TO_DEVICE", {L"Ann"})));
  // The comparison above formats its expected text with the same function, so it would also hold
  // if the partner's name were dropped on both sides; this line rules that out.
  EXPECT_NE(scheduled[0].alertBody.find("Ann"), std::string::npos);
  EXPECT_TRUE(recording->Sounds().empty());
  const auto sent = channel_->SentCommands()[0];
  EXPECT_EQ(sent.command.GetCommandType(), oxhelper::Control_Dialog);
  EXPECT_EQ(sent.command.GetParamInt(1).second, 0);
  EXPECT_EQ(sent.command.GetParamVectorOfInt(2).second, (std::vector<std::int32_t>{0, 1}));
  EXPECT_EQ(sent.command.GetParamVectorOfInt(4).second, (std::vector<std::int32_t>{0}));
  EXPECT_EQ(sent.command.GetParamVectorOfString(5).second, (std::vector<std::wstring>{L"Ann"}));
  // Parameter 7 is 1 in the command that opens the dialog and 0 in the one that closes it, as the
  // cancel test below shows.
  EXPECT_EQ(sent.command.GetParamInt(7).second, 1);
  sent.callback(Action(0), CBCommandCallback::Result_Answer);
  Join();
  EXPECT_EQ(answers_.Get(), std::vector<Result>{Result::Confirmed});
}

TEST_F(RemoteSupportPromptTest, ActiveNothingIsPostedAndEachActionOrGiveUpMaps) {
  const auto recording = ApplicationRecording::Install();
  struct Case {
    const char* name;
    int action;
    CBCommandCallback::ECallbackResult result;
    Result expected;
  };
  // In the last row the action is 0, which means allow, yet the result is Denied: the action
  // counts only when the channel reports a real answer.
  const std::vector<Case> cases = {
      {"allow", 0, CBCommandCallback::Result_Answer, Result::Confirmed},
      {"cancel", 1, CBCommandCallback::Result_Answer, Result::Denied},
      {"unknown action", 5, CBCommandCallback::Result_Answer, Result::Denied},
      {"channel gave up", 0, CBCommandCallback::Result_Aborted, Result::Denied},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    channel_->Clear();
    // Clears the vector without the lock, which works only because the previous round's worker has
    // been joined.
    answers_.heard.clear();
    Start(L"Ann");
    channel_->SentCommands()[0].callback(Action(c.action), c.result);
    // Besides making the result visible, this join is required before the next Start: assigning to
    // a std::thread that is still joinable terminates the program.
    Join();
    EXPECT_EQ(answers_.Get(), std::vector<Result>{c.expected});
    prompt_.reset();
  }
  EXPECT_TRUE(recording->Notifications().empty());
}

TEST_F(RemoteSupportPromptTest, ACancelEndsTheWaitClosesTheDialogAndDropsTheLateAnswer) {
  Start(L"Ann");
  // Copied before the cancel, so the opening command's reply callback is at hand for the late
  // answer further down.
  const auto shown = channel_->SentCommands()[0];
  prompt_->Cancel();
  Join();
  EXPECT_TRUE(returned_.load());
  EXPECT_EQ(answers_.Get(), std::vector<Result>{Result::Denied});
  // The first command opened the dialog and the second, sent because of the cancel, closes it.
  const auto closes = channel_->SentOf(oxhelper::Control_Dialog, oxhelper::kControlCommandClass);
  ASSERT_EQ(closes.size(), 2u);
  EXPECT_EQ(closes[1].GetParamInt(7).second, 0);
  // The GUI's answer to the closed dialog changes nothing.
  shown.callback(Action(0), CBCommandCallback::Result_Answer);
  EXPECT_EQ(answers_.Get(), std::vector<Result>{Result::Denied});
  // Cancelled before it ran: denied at once, nothing shown.
  channel_->Clear();
  Answers early;
  auto unasked = oxshared::IpcRemoteSupportConfirmation::Create(L"Ann", channel_);
  unasked->Cancel();
  // Runs on the test thread with nobody to answer, so the test would hang here if an earlier
  // Cancel did not keep the prompt from waiting.
  unasked->Run(early.Callback());
  EXPECT_EQ(early.Get(), std::vector<Result>{Result::Denied});
  EXPECT_EQ(channel_->SentCount(), 0u);
}

// Cancels racing the start of the prompt never leave the login's thread waiting.
TEST_F(RemoteSupportPromptTest, ACancelAtAnyMomentOfTheStartEndsTheWait) {
  for (int round = 0; round < 200; ++round) {
    channel_->Clear();
    auto prompt = oxshared::IpcRemoteSupportConfirmation::Create(L"Ann", channel_);
    Answers answers;
    std::thread login([&] { prompt->Run(answers.Callback()); });
    // Odd rounds give the new thread a chance to get into Run first, so over the 200 rounds the
    // cancel can fall before, during or after the sending of the dialog.
    if (round % 2) std::this_thread::yield();
    prompt->Cancel();
    // A lost cancel would show up as a hang here. The join also has to precede the ASSERT, whose
    // early return would otherwise destroy a running thread and the locals it refers to.
    login.join();
    ASSERT_EQ(answers.Get(), std::vector<Result>{Result::Denied}) << "round " << round;
  }
}

}  // namespace oxtest::user_confirmation_handlers_test
