#include "ipc/IpcDialog.h"

#include <gtest/gtest.h>

#include <future>
#include <set>

#include "core/commands/BCommand.h"
#include "ipc/ControlCommandType.h"
#include "tests/support/DialogAnswer.h"
#include "tests/support/Eventually.h"
#include "tests/support/HexText.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RecordingNetworkSideChannel.h"

namespace oxtest::ipc_dialog_test {

using oxclientbase::CBCommandCallback;
using oxhelper::BCommand;
using oxshared::IpcDialog;

std::set<int> ParamIds(const BCommand& command) {
  std::set<int> ids;
  for (const auto& entry : command.GetParams()) {
    if (entry.first < 243) ids.insert(entry.first);
  }
  return ids;
}

class IpcDialogTest : public ::testing::Test {
 protected:
  // The recorded reply callbacks hold their boxes, which hold the channel.
  void TearDown() override { channel_->Clear(); }

  std::shared_ptr<RecordingNetworkSideChannel> channel_ = std::make_shared<RecordingNetworkSideChannel>();

  std::shared_ptr<IpcDialog> Prompt(int& allowed, int& cancelled) {
    auto dialog = IpcDialog::Create(0, channel_);
    dialog->SetUserInfo(0, L"Ann");
    dialog->SetCallback(0, [&allowed] { ++allowed; });
    dialog->SetCallback(1, [&cancelled] { ++cancelled; });
    return dialog;
  }
  std::future<std::int32_t> ShowModalAsync(const std::shared_ptr<IpcDialog>& dialog) {
    return std::async(std::launch::async, [dialog] { return dialog->ShowModal(); });
  }
  void Reply(std::size_t count, const BCommand& answer, CBCommandCallback::ECallbackResult result) {
    ASSERT_TRUE(Eventually([&] { return channel_->SentCount() >= count; }));
    channel_->SentCommands()[count - 1].callback(answer, result);
  }
  // The GUI's answer to the count-th command sent, naming its request.
  void ReplyAction(std::size_t count, std::int32_t action) {
    ASSERT_TRUE(Eventually([&] { return channel_->SentCount() >= count; }));
    const auto sent = channel_->SentCommands()[count - 1];
    sent.callback(DialogAnswer(sent.command, action), CBCommandCallback::Result_Answer);
  }
};

TEST_F(IpcDialogTest, TheShowCommandListsActionsKeysAndTexts) {
  channel_->SetOwnProcessType(4);
  int allowed = 0;
  int cancelled = 0;
  const auto dialog = Prompt(allowed, cancelled);
  dialog->Show(false);
  ASSERT_EQ(channel_->SentCount(), 1u);
  const auto sent = channel_->SentCommands().front();
  EXPECT_EQ(sent.processTypes, 2u);
  EXPECT_TRUE(sent.callback);
  const BCommand& command = sent.command;
  EXPECT_EQ(command.GetCommandType(), oxhelper::Control_Dialog);
  EXPECT_EQ(ParamIds(command), (std::set<int>{1, 2, 4, 5, 6, 7, 8}));
  EXPECT_EQ(command.GetParam(8).first, 4u);
  EXPECT_NE(command.GetParamUInt(8).second, 0u);
  EXPECT_EQ(HexText(command.GetParam(1)), "00000000");
  EXPECT_EQ(HexText(command.GetParam(2)), "04000000000000000400000001000000");
  EXPECT_EQ(HexText(command.GetParam(4)), "0400000000000000");
  EXPECT_EQ(HexText(command.GetParam(5)), "0600000041006e006e00");
  EXPECT_EQ(HexText(command.GetParam(6)), "04000000");
  EXPECT_EQ(HexText(command.GetParam(7)), "01000000");
}

TEST_F(IpcDialogTest, TheAnswerIsTheChosenActionAndItsCallbackRuns) {
  struct Case {
    std::int32_t action;
    int allowed;
    int cancelled;
  };
  for (const Case& c : {Case{0, 1, 0}, Case{1, 0, 1}, Case{5, 0, 0}}) {
    SCOPED_TRACE(c.action);
    channel_->Clear();
    int allowed = 0;
    int cancelled = 0;
    const auto dialog = Prompt(allowed, cancelled);
    auto modal = ShowModalAsync(dialog);
    ReplyAction(1, c.action);
    EXPECT_EQ(modal.get(), c.action);
    EXPECT_EQ(allowed, c.allowed);
    EXPECT_EQ(cancelled, c.cancelled);
    EXPECT_FALSE(dialog->IsShowing());
    // Answered: nothing left to close.
    dialog->Close();
    EXPECT_EQ(channel_->SentCount(), 1u);
  }
}

TEST_F(IpcDialogTest, AWaitEndsWithOneWhenTheChannelGivesUpOrTheDialogIsClosed) {
  LogCapture log;
  int allowed = 0;
  int cancelled = 0;
  for (const auto result : {CBCommandCallback::Result_Aborted, CBCommandCallback::Result_TimedOut,
                            static_cast<CBCommandCallback::ECallbackResult>(3)}) {
    SCOPED_TRACE(static_cast<int>(result));
    channel_->Clear();
    const auto dialog = Prompt(allowed, cancelled);
    auto modal = ShowModalAsync(dialog);
    Reply(1, BCommand(), result);
    EXPECT_EQ(modal.get(), 1);
  }
  EXPECT_EQ(allowed + cancelled, 0);
  EXPECT_TRUE(log.Contains(L"IpcDialog::DialogResponseCallback: Unknown callback result", 300));

  // Close of a showing modal dialog: the GUI is told, the wait ends with 1, a
  // late answer changes nothing.
  channel_->Clear();
  const auto dialog = Prompt(allowed, cancelled);
  auto modal = ShowModalAsync(dialog);
  ASSERT_TRUE(Eventually([&] { return channel_->SentCount() == 1; }));
  ASSERT_TRUE(Eventually([&] { return dialog->IsShowing(); }));
  dialog->Close();
  EXPECT_EQ(modal.get(), 1);
  ASSERT_EQ(channel_->SentCount(), 2u);
  const BCommand close = channel_->SentCommands()[1].command;
  EXPECT_EQ(ParamIds(close), (std::set<int>{1, 7, 8}));
  EXPECT_EQ(close.GetParamInt(7).second, 0);
  EXPECT_EQ(close.GetParamUInt(8).second, channel_->SentCommands()[0].command.GetParamUInt(8).second);
  channel_->SentCommands()[0].callback(DialogAnswer(channel_->SentCommands()[0].command, 0),
                                       CBCommandCallback::Result_Answer);
  EXPECT_EQ(allowed, 0);
}

TEST_F(IpcDialogTest, ANonModalDialogIsNotClosedAndARefusedSendEndsAtOnce) {
  int allowed = 0;
  int cancelled = 0;
  const auto dialog = Prompt(allowed, cancelled);
  dialog->Show(false);
  dialog->Close();
  EXPECT_EQ(channel_->SentCount(), 1u);

  channel_->SetAccept(false);
  const auto refused = Prompt(allowed, cancelled);
  EXPECT_EQ(ShowModalAsync(refused).get(), 1);
  EXPECT_FALSE(refused->IsShowing());
}

TEST_F(IpcDialogTest, TheMainThreadMayNotWaitForADialog) {
  LogCapture log;
  int allowed = 0;
  int cancelled = 0;
  EXPECT_EQ(Prompt(allowed, cancelled)->ShowModal(), 1);
  EXPECT_EQ(channel_->SentCount(), 0u);
  EXPECT_TRUE(log.Contains(L"IpcDialog::ShowModal: called on the main thread, refused", 400));
}

// A wait that a caller starts after its own Show sends nothing more, and
// ends however the showing ended, also before the wait began.
TEST_F(IpcDialogTest, WaitingForTheAnswerSendsNothingAndSeesAnEarlierEnd) {
  int allowed = 0, cancelled = 0;
  auto answered = Prompt(allowed, cancelled);
  answered->Show(true);
  auto wait = std::async(std::launch::async, [answered] { return answered->WaitForAnswer(); });
  ReplyAction(1, 0);
  EXPECT_EQ(wait.get(), 0);
  EXPECT_EQ(channel_->SentCount(), 1u);

  auto closed = Prompt(allowed, cancelled);
  closed->Show(true);
  closed->Close();
  EXPECT_EQ(std::async(std::launch::async, [closed] { return closed->WaitForAnswer(); }).get(), 1);
  EXPECT_EQ(channel_->SentCount(), 3u);  // the show and the close; no second show

  // The main thread may not wait.
  auto refused = Prompt(allowed, cancelled);
  refused->Show(true);
  EXPECT_EQ(refused->WaitForAnswer(), 1);
}

// Two logins' prompts at once: each showing has a request id of its own, a
// close names the showing it takes down, and an answer is taken only when it
// names the request it replies to.
TEST_F(IpcDialogTest, EachShowingIsNamedByItsRequestInTheCloseAndTheAnswer) {
  LogCapture log;
  int allowed = 0, cancelled = 0;
  auto first = Prompt(allowed, cancelled);
  auto second = Prompt(allowed, cancelled);
  first->Show(true);
  second->Show(true);
  ASSERT_EQ(channel_->SentCount(), 2u);
  const BCommand firstShown = channel_->SentCommands()[0].command;
  const BCommand secondShown = channel_->SentCommands()[1].command;
  const auto firstRequest = firstShown.GetParamUInt(IpcDialog::kParamRequest).second;
  const auto secondRequest = secondShown.GetParamUInt(IpcDialog::kParamRequest).second;
  EXPECT_NE(firstRequest, 0u);
  EXPECT_NE(firstRequest, secondRequest);

  second->Close();
  ASSERT_EQ(channel_->SentCount(), 3u);
  EXPECT_EQ(channel_->SentCommands()[2].command.GetParamUInt(IpcDialog::kParamRequest).second, secondRequest);
  EXPECT_TRUE(first->IsShowing());

  // The first showing's reply naming the second request (or none) is no
  // answer to it: it ends as given up, its action's callback not run.
  for (const bool none : {false, true}) {
    SCOPED_TRACE(none);
    auto asked = Prompt(allowed, cancelled);
    // The showing counts as showing before its command is sent: wait for the
    // command itself, or the reply would go to the one sent before it.
    const std::size_t shown = channel_->SentCount() + 1;
    auto wait = ShowModalAsync(asked);
    ASSERT_TRUE(Eventually([&] { return channel_->SentCount() == shown; }));
    BCommand foreign = DialogAnswerNaming(secondRequest, 0);
    if (none) foreign = BCommand(oxhelper::Control_DialogAnswer, oxhelper::kControlCommandClass,
                                 std::shared_ptr<const BCommand>());
    if (none) foreign.AddParamInt(IpcDialog::kAnswerParamAction, 0);
    channel_->SentCommands()[shown - 1].callback(foreign, CBCommandCallback::Result_Answer);
    EXPECT_EQ(wait.get(), 1);
    EXPECT_FALSE(asked->IsShowing());
  }
  EXPECT_EQ(allowed, 0);
  EXPECT_TRUE(log.Contains(L"IpcDialog::DialogResponseCallback: the answer names request " +
                               std::to_wstring(secondRequest),
                           300));

  // The first showing's own answer is taken.
  auto wait = std::async(std::launch::async, [first] { return first->WaitForAnswer(); });
  channel_->SentCommands()[0].callback(DialogAnswer(firstShown, 0), CBCommandCallback::Result_Answer);
  EXPECT_EQ(wait.get(), 0);
  EXPECT_EQ(allowed, 1);
}

}  // namespace oxtest::ipc_dialog_test
