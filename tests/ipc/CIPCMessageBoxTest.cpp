/*
 * Drives a message box that one process creates and the GUI shows, with a recording channel in
 * place of the connection. A show call leaves a command and a reply callback in the channel; the
 * test then plays the GUI by running that callback with an answer, a timeout or an abort. From
 * there the outcome reaches the button function, the function given to ShowAsync and a thread
 * blocked in ShowModal. Where a reply is awaited, ShowModal runs on a second thread, and the test
 * waits for the send before it replies.
 */
#include "ipc/CIPCMessageBox.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "core/commands/BCommand.h"
#include "core/runtime/LoadLocalizedString.h"
#include "ipc/ControlCommandType.h"
#include "tests/support/Eventually.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RecordingNetworkSideChannel.h"

namespace oxtest::cipc_message_box_test {

using oxclientbase::CBCommandCallback;
using oxhelper::BCommand;
using oxshared::CIPCMessageBox;

// The ids of the parameters a command carries, below the reserved ones.
std::set<int> ParamIds(const BCommand& command) {
  std::set<int> ids;
  for (const auto& entry : command.GetParams()) {
    if (entry.first < 243) ids.insert(entry.first);
  }
  return ids;
}

// The shape of a GUI's reply: parameter 2 holds the index of the pressed button as a four-byte
// integer.
BCommand Answer(std::int32_t index) {
  BCommand answer(oxhelper::Control_MessageBoxAnswer, oxhelper::kControlCommandClass,
                  std::shared_ptr<const BCommand>());
  answer.AddParamInt(2, index);
  return answer;
}

// Runs ShowModal off the test's thread (the main thread refuses to wait).
std::future<std::int32_t> ShowModalAsync(const std::shared_ptr<oxshared::IMessageBox>& box) {
  // The lambda copies the shared pointer, so the box lives as long as the waiting thread needs it.
  // The launch policy forces a real thread; a deferred call would run inside get() on the main
  // thread and be refused.
  return std::async(std::launch::async, [box] { return box->ShowModal(); });
}

class CIPCMessageBoxTest : public ::testing::Test {
 protected:
  // The recorded reply callbacks hold their boxes, which hold the channel.
  void TearDown() override { channel_->Clear(); }

  std::shared_ptr<RecordingNetworkSideChannel> channel_ = std::make_shared<RecordingNetworkSideChannel>();

  std::shared_ptr<oxshared::IMessageBox> Box(std::uint32_t timeout = 0, std::int32_t defaultAnswer = 0) {
    return CIPCMessageBox::Create(L"IDS_A", L"IDS_B", 1, 0, 0, 51, timeout, defaultAnswer, channel_);
  }
  // Waits until the channel holds `count` commands and answers the last with the result.
  void Reply(std::size_t count, const BCommand& answer, CBCommandCallback::ECallbackResult result) {
    // The count is the total since the last Clear, not the number of new commands, so a second
    // showing on the same channel is answered with Reply(2, ...). A failed ASSERT returns from
    // this helper alone.
    ASSERT_TRUE(Eventually([&] { return channel_->SentCount() >= count; }));
    channel_->SentCommands()[count - 1].callback(answer, result);
  }
};

TEST_F(CIPCMessageBoxTest, BoxesAreNumberedAndDescribeThemselvesOnTheWire) {
  const auto first = Box();
  const auto second = Box();
  EXPECT_EQ(second->GetId(), first->GetId() + 1);
  EXPECT_EQ(first->GetOrigin(), 1);

  first->ShowAsync([](std::int32_t, bool) {});
  ASSERT_EQ(channel_->SentCount(), 1u);
  const auto sent = channel_->SentCommands().front();
  EXPECT_EQ(sent.processTypes, 2u);
  EXPECT_EQ(sent.timeoutSeconds, 0u);
  const BCommand& command = sent.command;
  EXPECT_EQ(command.GetCommandType(), oxhelper::Control_MessageBox);
  EXPECT_EQ(command.GetCommandClass(), oxhelper::kControlCommandClass);
  // No plain caption was set, so the caption travels as a string id in 18 and parameter 2 is
  // absent.
  EXPECT_EQ(ParamIds(command), (std::set<int>{1, 4, 5, 6, 9, 13, 18, 19, 28, 29}));
  EXPECT_EQ(command.GetParamBool(1).second, true);
  EXPECT_EQ(command.GetParamInt(4).second, first->GetId());
  EXPECT_EQ(command.GetParamString(6).second, oxhelper::LoadLocalizedString(L"IDS_OK"));
  // Button type 51 has no text id, so its caption falls back to the word Undefined.
  EXPECT_EQ(command.GetParamString(9).second, L"Undefined");
  EXPECT_EQ(command.GetParamUInt(13).second, 2u);
  EXPECT_EQ(command.GetParamString(18).second, L"IDS_A");
  EXPECT_EQ(command.GetParamString(19).second, L"IDS_B");

  // A text replaces its id and the other way round; options travel when set.
  channel_->Clear();
  const auto box = Box(10, 1);
  box->SetCaption(L"Plain caption");
  box->SetButton1Id(L"IDS_CANCEL", {});
  box->SetItems({L"x"});
  box->SetFirstButtonOption(2);
  box->SetFlaggedText(L"t", true);
  box->SetOptionText("narrow");
  box->Show();
  ASSERT_EQ(channel_->SentCount(), 1u);
  const BCommand shown = channel_->SentCommands().front().command;
  // Compared with the first box, 18 is gone because the caption is now plain text in 2. The
  // timeout adds 10, the default answer 11 and the id for button 1 adds 25; the remaining setters
  // account for 14, 15, 20, 22 and 30.
  EXPECT_EQ(ParamIds(shown), (std::set<int>{1, 2, 4, 5, 6, 9, 10, 11, 13, 14, 15, 19, 20, 22, 25, 28, 29, 30}));
  EXPECT_EQ(shown.GetParamBool(1).second, false);
  EXPECT_EQ(shown.GetParamString(2).second, L"Plain caption");
  EXPECT_EQ(shown.GetParamString(25).second, L"IDS_CANCEL");
  EXPECT_EQ(shown.GetParamInt(10).second, 10);
  EXPECT_EQ(shown.GetParamInt(11).second, 1);
  EXPECT_EQ(channel_->SentCommands().front().timeoutSeconds, 10u);

  channel_->Clear();
  first->Close();
  ASSERT_EQ(channel_->SentCount(), 1u);
  // A close command names the box in 4 and sets the flag 12. It carries no reply callback, as
  // nothing is awaited.
  EXPECT_EQ(ParamIds(channel_->SentCommands().front().command), (std::set<int>{4, 12}));
  EXPECT_FALSE(channel_->SentCommands().front().callback);
}

TEST_F(CIPCMessageBoxTest, WithoutAGuiNothingIsSentAndTheDefaultAnswerStands) {
  channel_->SetOwnProcessType(4);
  // Mask 1 lacks the GUI's bit 2. A box with a timeout then gives its default answer, here 1; one
  // without a timeout gives -1 although its default is 1 too.
  channel_->SetConnectedProcessTypes(1);
  EXPECT_EQ(Box(10, 1)->ShowModal(), 1);
  EXPECT_EQ(Box(0, 1)->ShowModal(), -1);
  std::vector<std::pair<int, bool>> answers;
  Box(10, 3)->ShowAsync([&](std::int32_t result, bool timedOut) { answers.emplace_back(result, timedOut); });
  Box(0, 3)->ShowAsync([&](std::int32_t result, bool timedOut) { answers.emplace_back(result, timedOut); });
  Box()->Show();
  // The same rule for ShowAsync: the timed box reports its default 3 as timed out, the untimed one
  // -1 as not timed out.
  EXPECT_EQ(answers, (std::vector<std::pair<int, bool>>{{3, true}, {-1, false}}));
  EXPECT_EQ(channel_->SentCount(), 0u);

  // A connected GUI makes it reachable from any process type.
  channel_->SetConnectedProcessTypes(3);
  Box()->Show();
  EXPECT_EQ(channel_->SentCount(), 1u);
}

TEST_F(CIPCMessageBoxTest, AnAnswerReachesTheButtonTheCallbackAndTheModalWait) {
  channel_->SetOwnProcessType(4);
  channel_->SetConnectedProcessTypes(2);
  struct Case {
    std::int32_t index;
    int button1Calls;
  };
  // Index 7 has no button function to call, yet the modal wait still returns it as it came.
  for (const Case& c : {Case{1, 1}, Case{7, 0}}) {
    SCOPED_TRACE(c.index);
    channel_->Clear();
    int button1 = 0;
    const auto box = Box();
    box->SetButton1(L"b", [&] { ++button1; });
    auto modal = ShowModalAsync(box);
    Reply(1, Answer(c.index), CBCommandCallback::Result_Answer);
    EXPECT_EQ(modal.get(), c.index);
    EXPECT_EQ(button1, c.button1Calls);
    EXPECT_FALSE(box->IsShowing());
    EXPECT_TRUE(box->IsIdle());
  }
}

// An answer that names no button by a four-byte index presses none (not the
// first), and an answer that comes again for the same showing changes nothing.
TEST_F(CIPCMessageBoxTest, OnlyTheFirstAnswerWithAReadableIndexPressesAButton) {
  struct Case {
    const char* name;
    std::vector<BCommand> answers;
    std::int32_t told;
    int presses0;
    int presses1;
  };
  BCommand noIndex = Answer(0);
  noIndex.RemoveParam(2);
  BCommand shortIndex = noIndex;
  // The parameter is there again, but one byte long instead of four, so it does not count as an
  // index.
  shortIndex.AddParamByte(2, 1);
  const Case cases[] = {
      {"no index", {noIndex}, -1, 0, 0},
      {"a one-byte index", {shortIndex}, -1, 0, 0},
      {"answered twice", {Answer(1), Answer(0)}, 1, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    channel_->Clear();
    int presses[2] = {0, 0};
    const auto box = Box();
    box->SetButton0(L"a", [&] { ++presses[0]; });
    box->SetButton1(L"b", [&] { ++presses[1]; });
    std::vector<std::int32_t> told;
    box->ShowAsync([&](std::int32_t result, bool) { told.push_back(result); });
    ASSERT_EQ(channel_->SentCount(), 1u);
    for (const BCommand& answer : c.answers) {
      // Running the same callback again stands for a repeated reply. In the last case Answer(0)
      // comes second: button 0 stays unpressed and told keeps its single entry 1.
      channel_->SentCommands()[0].callback(answer, CBCommandCallback::Result_Answer);
    }
    EXPECT_EQ(told, std::vector<std::int32_t>{c.told});
    EXPECT_EQ(presses[0], c.presses0);
    EXPECT_EQ(presses[1], c.presses1);
  }
}

TEST_F(CIPCMessageBoxTest, ShowAsyncThenShowModalSendOnceAndBothGetTheAnswer) {
  const auto box = Box();
  std::vector<std::pair<int, bool>> answers;
  box->ShowAsync([&](std::int32_t result, bool timedOut) { answers.emplace_back(result, timedOut); });
  EXPECT_TRUE(box->IsShowing());
  EXPECT_FALSE(box->IsIdle());
  auto modal = ShowModalAsync(box);
  // The modal wait sends nothing of its own. The answer is given only once the
  // call waits: given earlier, the box would be shown anew by the call.
  const auto* ipcBox = dynamic_cast<const CIPCMessageBox*>(box.get());
  ASSERT_NE(ipcBox, nullptr);
  ASSERT_TRUE(Eventually([&] { return ipcBox->ModalWaiters() == 1; }));
  EXPECT_EQ(channel_->SentCount(), 1u);
  Reply(1, Answer(3), CBCommandCallback::Result_Answer);
  EXPECT_EQ(modal.get(), 3);
  EXPECT_EQ(answers, (std::vector<std::pair<int, bool>>{{3, false}}));
  EXPECT_EQ(channel_->SentCount(), 1u);
}

TEST_F(CIPCMessageBoxTest, ABoxShownAgainWaitsForItsNewAnswer) {
  const auto box = Box();
  auto first = ShowModalAsync(box);
  Reply(1, Answer(0), CBCommandCallback::Result_Answer);
  EXPECT_EQ(first.get(), 0);
  auto second = ShowModalAsync(box);
  // The channel still holds the first showing's command, so the new one is number two; its
  // callback, not the old one, ends the second wait.
  Reply(2, Answer(2), CBCommandCallback::Result_Answer);
  EXPECT_EQ(second.get(), 2);
  EXPECT_EQ(channel_->SentCount(), 2u);
}

TEST_F(CIPCMessageBoxTest, AnAnswerBeforeTheSendReturnsLeavesTheBoxIdle) {
  // The channel answers from inside the send, so the reply comes before ShowAsync has returned.
  // Close commands, marked by the flag 12, are given no answer.
  channel_->SetAnswer([](const BCommand& command) -> std::optional<BCommand> {
    if (command.GetParamBool(12).second) return std::nullopt;
    return Answer(1);
  });
  const auto box = Box();
  std::vector<std::pair<int, bool>> answers;
  box->ShowAsync([&](std::int32_t result, bool timedOut) { answers.emplace_back(result, timedOut); });
  EXPECT_EQ(answers, (std::vector<std::pair<int, bool>>{{1, false}}));
  EXPECT_FALSE(box->IsShowing());
  EXPECT_TRUE(box->IsIdle());
  // And a modal showing answered at once returns its answer, not -1.
  EXPECT_EQ(ShowModalAsync(box).get(), 1);
}

TEST_F(CIPCMessageBoxTest, CancelAndTimeOutEndTheWait) {
  LogCapture log;
  {
    const auto box = Box();
    auto modal = ShowModalAsync(box);
    // An abort brings no button index, so the wait ends with -1; the empty command is not read as
    // an answer.
    Reply(1, BCommand(), CBCommandCallback::Result_Aborted);
    EXPECT_EQ(modal.get(), -1);
    EXPECT_TRUE(log.Contains(L"CIPCMessageBox::MessageboxResponse() canceled", 100));
  }
  // A timed box gives its default answer as timed out and is closed on the GUI.
  channel_->Clear();
  const auto box = Box(10, 1);
  std::vector<std::pair<int, bool>> answers;
  box->ShowAsync([&](std::int32_t result, bool timedOut) { answers.emplace_back(result, timedOut); });
  ASSERT_EQ(channel_->SentCount(), 1u);
  EXPECT_EQ(channel_->SentCommands()[0].timeoutSeconds, 10u);
  channel_->SentCommands()[0].callback(BCommand(), CBCommandCallback::Result_TimedOut);
  EXPECT_EQ(answers, (std::vector<std::pair<int, bool>>{{1, true}}));
  EXPECT_TRUE(log.Contains(L"CIPCMessageBox::MessageboxResponse() timeout", 100));
  ASSERT_EQ(channel_->SentCount(), 2u);
  EXPECT_EQ(ParamIds(channel_->SentCommands()[1].command), (std::set<int>{4, 12}));
}

TEST_F(CIPCMessageBoxTest, ARefusedSendIsAnsweredAsACancel) {
  // The channel turns the command down, so no reply can come; without the cancel the wait would
  // never end.
  channel_->SetAccept(false);
  const auto box = Box();
  EXPECT_EQ(ShowModalAsync(box).get(), -1);
  EXPECT_FALSE(box->IsShowing());
}

TEST_F(CIPCMessageBoxTest, TheMainThreadMayNotWaitForABox) {
  LogCapture log;
  const auto box = Box();
  // The test's thread is the process's first, the main thread.
  EXPECT_EQ(box->ShowModal(), -1);
  // The refusal comes before the send, so no box is left open on the GUI without a waiter.
  EXPECT_EQ(channel_->SentCount(), 0u);
  EXPECT_TRUE(log.Contains(L"CIPCMessageBox::ShowModal: called on the main thread, refused", 400));
}

TEST_F(CIPCMessageBoxTest, ButtonTypesHaveTheirCaptions) {
  struct Case {
    std::int32_t type;
    std::optional<std::wstring> id;
  };
  // The numbering has gaps: 27 and 29 have text ids and 28 has none, so a range check alone cannot
  // tell whether a type has a caption.
  for (const Case& c : {Case{0, std::nullopt}, Case{1, L"IDS_OK"}, Case{27, L"IDS_CLEAR_HISTORY"},
                        Case{28, std::nullopt}, Case{29, L"IDS_SAVE_AS"}, Case{47, std::nullopt},
                        Case{50, L"IDS_BUTTON_OPEN_SETTINGS"}, Case{51, std::nullopt}, Case{-1, std::nullopt}}) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(oxshared::IMessageBox::ButtonTextId(c.type), c.id);
    // Type 0 means no caption at all and gives an empty string, while the other types without an
    // id give Undefined.
    const std::wstring expected = c.type == 0 ? L"" : c.id ? oxhelper::LoadLocalizedString(*c.id) : L"Undefined";
    EXPECT_EQ(oxshared::IMessageBox::ButtonCaption(c.type), expected);
  }
}

}  // namespace oxtest::cipc_message_box_test
