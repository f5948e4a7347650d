#include "gui/dialogs/IpcDialogCommandHandler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "core/commands/BCommand.h"
#include "ipc/ControlCommandType.h"
#include "tests/support/Eventually.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RecordingNetworkSideChannel.h"

namespace oxtest::ipc_dialog_command_handler_test {

using oxgui::IpcDialogCommandHandler;
using oxhelper::BCommand;

// A dialog command of the kind, showing (1) or closing (0) the request (none when 0).
std::shared_ptr<BCommand> DialogCommand(std::int32_t kind, std::int32_t show, std::uint32_t request = 1) {
  auto command =
      std::make_shared<BCommand>(oxhelper::Control_Dialog, oxhelper::kControlCommandClass, std::shared_ptr<const BCommand>());
  command->AddParamInt(1, kind);
  command->AddParamInt(7, show);
  if (request != 0) command->AddParamUInt(8, request);
  return command;
}

class IpcDialogCommandHandlerTest : public ::testing::Test {
 protected:
  std::shared_ptr<RecordingNetworkSideChannel> channel_ = std::make_shared<RecordingNetworkSideChannel>();
  std::shared_ptr<IpcDialogCommandHandler> handler_ = std::make_shared<IpcDialogCommandHandler>(channel_);
  std::vector<std::string> journal_;
  IpcDialogCommandHandler::UserInfo shownInfo_;
  IpcDialogCommandHandler::Responder responder_;

  void RegisterRecording(std::int32_t kind) {
    handler_->RegisterDialog(
        kind,
        [this](IpcDialogCommandHandler::RequestId request, const IpcDialogCommandHandler::UserInfo& info,
               const IpcDialogCommandHandler::Responder& responder) {
          journal_.push_back("show " + std::to_string(request));
          shownInfo_ = info;
          responder_ = responder;
        },
        [this](IpcDialogCommandHandler::RequestId request) { journal_.push_back("close " + std::to_string(request)); });
  }
};

TEST_F(IpcDialogCommandHandlerTest, AShownDialogGetsItsTextsAndAnswersOnce) {
  RegisterRecording(0);
  auto command = DialogCommand(0, 1, 77);
  command->AddParamVectorOfInt(4, {0, 1, 2});
  command->AddParamVectorOfString(5, {L"a"});
  command->AddParamInt(6, 4);
  command->AddParamInt(255, 900);
  EXPECT_TRUE(handler_->HandleIpcCommand(command));
  EXPECT_EQ(journal_, (std::vector<std::string>{"show 77"}));
  EXPECT_EQ(shownInfo_, (IpcDialogCommandHandler::UserInfo{{0, L"a"}}));
  responder_(1);
  responder_(0);
  ASSERT_EQ(channel_->SentCount(), 1u);
  const auto sent = channel_->SentCommands()[0];
  EXPECT_EQ(sent.processTypes, 4u);
  EXPECT_EQ(sent.command.GetCommandType(), oxhelper::Control_DialogAnswer);
  EXPECT_EQ(sent.command.GetParamInt(1).second, 1);
  EXPECT_EQ(sent.command.GetParamUInt(2).second, 77u);
  EXPECT_EQ(sent.command.GetParamInt(250).second, 900);
}

TEST_F(IpcDialogCommandHandlerTest, CommandsThatCannotBeAnsweredOrAreNotForAKindDoNothingMore) {
  RegisterRecording(0);
  // No sender type, or type 0: shown, never answered.
  for (const bool typeZero : {false, true}) {
    auto anonymous = DialogCommand(0, 1);
    anonymous->AddParamInt(255, 901);
    if (typeZero) anonymous->AddParamInt(6, 0);
    EXPECT_TRUE(handler_->HandleIpcCommand(anonymous));
    responder_(0);
  }
  EXPECT_EQ(channel_->SentCount(), 0u);
  EXPECT_TRUE(shownInfo_.empty());
  journal_.clear();
  journal_.push_back("show 1");
  // Close: only the close callback, with the request it names. Other show
  // values, other kinds: nothing.
  EXPECT_TRUE(handler_->HandleIpcCommand(DialogCommand(0, 0, 5)));
  EXPECT_TRUE(handler_->HandleIpcCommand(DialogCommand(0, 2)));
  EXPECT_TRUE(handler_->HandleIpcCommand(DialogCommand(3, 1)));
  EXPECT_EQ(journal_, (std::vector<std::string>{"show 1", "close 5"}));
  // Unregistered, and nobody to answer: nothing. Another type: not handled.
  handler_->UnregisterDialog(0);
  EXPECT_TRUE(handler_->HandleIpcCommand(DialogCommand(0, 1)));
  EXPECT_EQ(journal_.size(), 2u);
  EXPECT_FALSE(handler_->HandleIpcCommand(
      std::make_shared<BCommand>(oxhelper::Control_DialogAnswer, oxhelper::kControlCommandClass,
                                 std::shared_ptr<const BCommand>())));
}

// A show that names no request could never be closed by name, and a close
// that names none could only take down whatever is on screen: the show is
// answered 1 at once and shows nothing, the close is ignored.
TEST_F(IpcDialogCommandHandlerTest, ACommandThatNamesNoRequestIsRefused) {
  LogCapture log;
  RegisterRecording(0);
  auto show = DialogCommand(0, 1, 0);
  show->AddParamInt(6, 4);
  show->AddParamInt(255, 920);
  EXPECT_TRUE(handler_->HandleIpcCommand(show));
  EXPECT_TRUE(handler_->HandleIpcCommand(DialogCommand(0, 0, 0)));
  EXPECT_TRUE(journal_.empty());
  ASSERT_EQ(channel_->SentCount(), 1u);
  EXPECT_EQ(channel_->SentCommands()[0].command.GetParamInt(1).second, 1);
  EXPECT_EQ(channel_->SentCommands()[0].command.GetParamInt(250).second, 920);
  EXPECT_TRUE(log.Contains(L"IpcDialogCommandHandler: a dialog command of kind 0 names no request; ignored", 300));
}

// A dialog that nothing here can show (no GUI code registered its kind, or
// it unregistered at the stop) would keep its asker waiting for ever: it is
// answered 1, the answer of a dialog given up on, at once; a close of such a
// kind sends nothing.
TEST_F(IpcDialogCommandHandlerTest, AShowOfAKindNothingCanShowIsAnsweredOneAtOnce) {
  RegisterRecording(0);
  handler_->UnregisterDialog(0);
  std::int32_t id = 910;
  for (const std::int32_t kind : {0, 3}) {
    auto command = DialogCommand(kind, 1);
    command->AddParamInt(6, 4);
    command->AddParamInt(255, ++id);
    EXPECT_TRUE(handler_->HandleIpcCommand(command));
    auto close = DialogCommand(kind, 0);
    close->AddParamInt(6, 4);
    close->AddParamInt(255, ++id);
    EXPECT_TRUE(handler_->HandleIpcCommand(close));
  }
  EXPECT_TRUE(journal_.empty());
  const auto sent = channel_->SentCommands();
  ASSERT_EQ(sent.size(), 2u);
  for (std::size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(sent[i].processTypes, 4u);
    EXPECT_EQ(sent[i].command.GetCommandType(), oxhelper::Control_DialogAnswer);
    EXPECT_EQ(sent[i].command.GetParamInt(1).second, 1);
    EXPECT_EQ(sent[i].command.GetParamInt(250).second, i == 0 ? 911 : 913);
  }
}

TEST_F(IpcDialogCommandHandlerTest, RegistrationWaitsForACallOnAnotherThreadButNotForItsOwn) {
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  handler_->RegisterDialog(
      0,
      [&](auto, const auto&, const auto&) {
        entered.set_value();
        released.wait();
      },
      {});
  // From inside a callback: at once.
  handler_->RegisterDialog(
      1, [this](auto, const auto&, const auto&) { handler_->RegisterDialog(2, {}, {}); }, {});
  EXPECT_TRUE(handler_->HandleIpcCommand(DialogCommand(1, 1)));

  std::thread dispatch([&] { handler_->HandleIpcCommand(DialogCommand(0, 1)); });
  entered.get_future().wait();
  std::atomic<bool> unregistered{false};
  std::thread owner([&] {
    handler_->UnregisterDialog(0);
    unregistered = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(unregistered.load());
  release.set_value();
  dispatch.join();
  owner.join();
  EXPECT_TRUE(unregistered.load());
}

}  // namespace oxtest::ipc_dialog_command_handler_test
