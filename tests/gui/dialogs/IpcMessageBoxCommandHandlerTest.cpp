/*
 * Feeds hand-built commands to the message-box command handler and checks both ends: the alert on
 * the driven screen and the answer recorded by the channel. The list creates the handler and holds
 * the boxes it opens, so tests look there for what is still kept. A command passes through Handle,
 * which also pumps the main queue; a tap then needs a pump of its own before its answer is looked
 * for. Two tests open boxes without a command, through the list or the box class.
 */
#include "gui/dialogs/IpcMessageBoxCommandHandler.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/commands/BCommand.h"
#include "core/runtime/LoadLocalizedString.h"
#include "gui/dialogs/CMessageBoxImpl.h"
#include "gui/dialogs/COXMessageBoxHandlerGUI.h"
#include "ipc/ControlCommandType.h"
#include "tests/support/RecordingNetworkSideChannel.h"
#include "tests/support/UiDriver.h"

namespace oxtest::ipc_message_box_command_handler_test {

using oxhelper::BCommand;
using namespace oxplatform;

// Since a null string would read "(nil)", an expected "/|OK" also proves that the title and
// message are present but empty.
std::string Text(const PlatformStringRef& text) { return text ? text->ToUtf8() : std::string("(nil)"); }

// Gives "title/message|button|button", or "none" without an alert, so one string comparison covers
// texts, button count and order.
std::string Describe(const std::shared_ptr<AlertController>& alert) {
  if (!alert) return "none";
  std::string text = Text(alert->title()) + "/" + Text(alert->message());
  for (const auto& action : alert->actions()) text += "|" + Text(action->title());
  return text;
}

std::set<int> ParamIds(const BCommand& command) {
  std::set<int> ids;
  for (const auto& entry : command.GetParams()) {
    // Leaves out 243 to 249 and everything above 250, so that the exact set comparison is not
    // upset by them; 250 stays because it carries the id of the command being answered.
    if (entry.first < 243 || entry.first == 250) ids.insert(entry.first);
  }
  return ids;
}

class IpcMessageBoxCommandHandlerTest : public ::testing::Test {
 protected:
  // With no endpoint given, the answers go to the recording channel. The handler exists only once
  // CreateCommandHandler has run, so it is fetched last.
  void SetUp() override {
    list_ = std::make_shared<oxgui::COXMessageBoxHandlerGUI>();
    oxgui::COXMessageBoxHandlerGUI::Install(list_);
    list_->CreateCommandHandler(std::make_shared<oxmodellocator::IBackendRoot>(), nullptr, channel_);
    handler_ = list_->GetCommandHandler();
  }
  void TearDown() override {
    list_->CloseAllMessageBoxes();
    driver_.Pump();
    oxgui::COXMessageBoxHandlerGUI::Install(nullptr);
  }

  // A message-box command from a per-session process (type 4) with the id.
  static std::shared_ptr<BCommand> BoxCommand(std::int32_t id, bool answerable = true) {
    auto command = std::make_shared<BCommand>(oxhelper::Control_MessageBox, oxhelper::kControlCommandClass,
                                              std::shared_ptr<const BCommand>());
    command->AddParamInt(4, id);
    // An answer needs both the sender's process type (13) and the command's id (255). The id is
    // derived from the box's, so box 41 sends 741 and the answer must return 741 in parameter 250.
    if (answerable) {
      command->AddParamUInt(13, 4);
      command->AddParamInt(255, 700 + id);
    }
    return command;
  }
  bool Handle(const std::shared_ptr<BCommand>& command) {
    const bool handled = handler_->HandleIpcCommand(command);
    // The alert appears on the main queue, so pumping here lets callers inspect the screen
    // straight after the call.
    driver_.Pump();
    return handled;
  }

  UiDriver driver_;
  std::shared_ptr<RecordingNetworkSideChannel> channel_ = std::make_shared<RecordingNetworkSideChannel>();
  std::shared_ptr<oxgui::COXMessageBoxHandlerGUI> list_;
  std::shared_ptr<oxgui::IpcMessageBoxCommandHandler> handler_;
};

TEST_F(IpcMessageBoxCommandHandlerTest, ABoxIsShownFromItsTextIdsAndAnswersThePressedIndex) {
  auto command = BoxCommand(41);
  command->AddParamString(6, oxhelper::LoadLocalizedString(L"IDS_OK"));
  command->AddParamString(9, L"Undefined");
  // A text id in 18 wins over the literal caption in 2, so the title reads "Cancel".
  command->AddParamString(18, L"IDS_CANCEL");
  command->AddParamString(2, L"ignored caption");
  command->AddParamString(19, L"IDS_DENY");
  ASSERT_TRUE(Handle(command));
  EXPECT_EQ(Describe(driver_.TopAlert()), "Cancel/Deny|OK|Undefined");
  ASSERT_TRUE(driver_.TapAlertAction("Undefined"));
  driver_.Pump();
  ASSERT_EQ(channel_->SentCount(), 1u);
  const auto sent = channel_->SentCommands().front();
  EXPECT_EQ(sent.processTypes, 4u);
  EXPECT_FALSE(sent.callback);
  EXPECT_EQ(sent.command.GetCommandType(), oxhelper::Control_MessageBoxAnswer);
  EXPECT_EQ(ParamIds(sent.command), (std::set<int>{1, 2, 250}));
  EXPECT_EQ(sent.command.GetParamInt(1).second, 41);
  // Parameters 6 to 9 are button slots 0 to 3. "Undefined" came in 9, so it answers 3 although it
  // is the second button shown.
  EXPECT_EQ(sent.command.GetParamInt(2).second, 3);
  EXPECT_EQ(sent.command.GetParamInt(250).second, 741);
  EXPECT_EQ(Describe(driver_.TopAlert()), "none");
}

TEST_F(IpcMessageBoxCommandHandlerTest, ButtonsComeFromCaptionsIdsOrTheDefaultOk) {
  struct Case {
    std::map<int, std::wstring> captions;
    std::string shown;
    std::string tap;
    std::int32_t answer;
  };
  // For buttons the literal text wins over the text id: 7 beats 25 for slot 1. Slot 0 falls back
  // to OK when it has no text, and empty slots are skipped without renumbering, so 6 and 8 show
  // two buttons that answer 0 and 2.
  const std::vector<Case> cases = {
      {{{2, L"cap"}, {3, L"msg"}}, "cap/msg|OK", "OK", 0},
      {{{6, L"first"}, {8, L"third"}}, "/|first|third", "third", 2},
      {{{25, L"IDS_CANCEL"}, {7, L"second"}}, "/|OK|second", "second", 1},
      {{{26, L"IDS_DENY"}}, "/|OK|Deny", "Deny", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    // The cases share one channel, so it is emptied for the count of one to hold in each round.
    channel_->Clear();
    auto command = BoxCommand(5);
    for (const auto& [id, text] : c.captions) command->AddParamString(static_cast<std::uint8_t>(id), text);
    ASSERT_TRUE(Handle(command));
    EXPECT_EQ(Describe(driver_.TopAlert()), c.shown);
    ASSERT_TRUE(driver_.TapAlertAction(c.tap));
    driver_.Pump();
    ASSERT_EQ(channel_->SentCount(), 1u);
    EXPECT_EQ(channel_->SentCommands()[0].command.GetParamInt(2).second, c.answer);
  }
}

TEST_F(IpcMessageBoxCommandHandlerTest, ACloseRequestDismissesOnlyThatShowingBox) {
  ASSERT_TRUE(Handle(BoxCommand(1)));
  ASSERT_TRUE(Handle(BoxCommand(2)));
  ASSERT_EQ(list_->GetMessageBoxes().size(), 2u);
  // The close request names its box in 4 like a show does; the true in 12 is what turns it into a
  // close.
  auto close = BoxCommand(1, false);
  close->AddParamBool(12, true);
  ASSERT_TRUE(Handle(close));
  ASSERT_EQ(list_->GetMessageBoxes().size(), 1u);
  EXPECT_EQ(list_->GetMessageBoxes()[0]->GetId(), 2);
  // The remaining alert is box 2's: its answer names it.
  ASSERT_TRUE(driver_.TapAlertAction("OK"));
  driver_.Pump();
  ASSERT_EQ(channel_->SentCount(), 1u);
  EXPECT_EQ(channel_->SentCommands()[0].command.GetParamInt(1).second, 2);
  EXPECT_EQ(Describe(driver_.TopAlert()), "none");
  // Again: nothing shows, nothing is sent.
  ASSERT_TRUE(Handle(close));
  EXPECT_EQ(Describe(driver_.TopAlert()), "none");
  EXPECT_EQ(channel_->SentCount(), 1u);
  // The next box added drops the finished one.
  ASSERT_TRUE(Handle(BoxCommand(3)));
  ASSERT_EQ(list_->GetMessageBoxes().size(), 1u);
  EXPECT_EQ(list_->GetMessageBoxes()[0]->GetId(), 3);
}

TEST_F(IpcMessageBoxCommandHandlerTest, ABoxWithoutSenderOrCommandIdIsShownButNeverAnswered) {
  // The first round lacks both the sender type and the command id, the second only the command id;
  // either way the tap must send nothing.
  for (const bool withSender : {false, true}) {
    auto command = BoxCommand(9, false);
    if (withSender) command->AddParamUInt(13, 4);  // still no command id
    ASSERT_TRUE(Handle(command));
    ASSERT_TRUE(driver_.TapAlertAction("OK"));
    driver_.Pump();
  }
  EXPECT_EQ(channel_->SentCount(), 0u);
}

TEST_F(IpcMessageBoxCommandHandlerTest, TheClaimedTypesAreHandledWithoutEffect) {
  struct Case {
    std::uint8_t commandClass;
    std::uint8_t type;
    bool handled;
  };
  for (const Case& c : {Case{1, 9, true}, Case{1, 67, true}, Case{1, 69, true}, Case{2, 20, true},
                        Case{1, 5, false}, Case{2, 4, false}, Case{3, 4, false}}) {
    SCOPED_TRACE(std::to_string(c.commandClass) + "/" + std::to_string(c.type));
    auto command = std::make_shared<BCommand>(c.type, c.commandClass, std::shared_ptr<const BCommand>());
    // The command carries a sender and an id, so an empty channel shows that the handler chose not
    // to answer, not that it could not.
    command->AddParamInt(255, 1);
    command->AddParamUInt(13, 4);
    EXPECT_EQ(Handle(command), c.handled);
  }
  EXPECT_EQ(Describe(driver_.TopAlert()), "none");
  EXPECT_EQ(channel_->SentCount(), 0u);
  oxinterprocessbase::IpcCommandRegistrations registrations;
  handler_->GetCommandRegistrations(registrations);
  // The inner map is keyed by priority; the first entry is read whatever its priority. Type 4 is
  // registered too but missing from the cases above, since it would open a box.
  EXPECT_EQ(registrations[1].begin()->second, (std::set<std::uint8_t>{4, 9, 67, 69}));
  EXPECT_EQ(registrations[2].begin()->second, (std::set<std::uint8_t>{20}));
}

TEST_F(IpcMessageBoxCommandHandlerTest, TheSimpleBoxHasOneOkAndAnswersNobody) {
  // The text comes before the caption here, the reverse of the order in which Describe prints
  // them.
  list_->ShowSimpleMessageBox(L"text", L"caption", 1, 2);
  driver_.Pump();
  EXPECT_EQ(Describe(driver_.TopAlert()), "caption/text|OK");
  ASSERT_EQ(list_->GetMessageBoxes().size(), 1u);
  ASSERT_TRUE(driver_.TapAlertAction("OK"));
  driver_.Pump();
  EXPECT_EQ(channel_->SentCount(), 0u);
  // A box finished by a tap stays in the list, no longer showing, until a later add drops it.
  EXPECT_FALSE(list_->GetMessageBoxes()[0]->IsShowing());
}

TEST_F(IpcMessageBoxCommandHandlerTest, ABoxShownAgainKeepsItsNewerAlert) {
  int pressed = 0;
  const auto box = oxgui::CMessageBoxImpl::Create(L"c", L"t", 1, 0, 0, 0, false, 0);
  box->SetButton0(L"Go", [&] { ++pressed; });
  box->Show();
  driver_.Pump();
  const auto firstAlert = driver_.TopAlert();
  box->Show();
  driver_.Pump();
  const auto secondAlert = driver_.TopAlert();
  ASSERT_NE(firstAlert, secondAlert);
  // A tap on the first alert leaves the box showing its second one ...
  ASSERT_TRUE(firstAlert->tapAction(firstAlert->actions()[0]));
  driver_.Pump();
  // The older alert's button still runs its handler; what it must not do is mark the box as
  // closed.
  EXPECT_EQ(pressed, 1);
  EXPECT_TRUE(box->IsShowing());
  // ... which Close dismisses.
  box->Close();
  driver_.Pump();
  EXPECT_FALSE(box->IsShowing());
  EXPECT_EQ(Describe(driver_.TopAlert()), "none");
  EXPECT_EQ(box->GetText(), L"t");
}

TEST_F(IpcMessageBoxCommandHandlerTest, ClosingAllDismissesEveryBoxAndClearingClosesNone) {
  ASSERT_TRUE(Handle(BoxCommand(1)));
  ASSERT_TRUE(Handle(BoxCommand(2)));
  list_->CloseAllMessageBoxes();
  driver_.Pump();
  EXPECT_TRUE(list_->GetMessageBoxes().empty());
  EXPECT_EQ(Describe(driver_.TopAlert()), "none");

  ASSERT_TRUE(Handle(BoxCommand(3)));
  // Clearing forgets the boxes but leaves the alert on screen, unlike CloseAllMessageBoxes above.
  list_->ClearMessageBoxes();
  driver_.Pump();
  EXPECT_TRUE(list_->GetMessageBoxes().empty());
  EXPECT_NE(Describe(driver_.TopAlert()), "none");
  // The tear-down closes boxes through the list, which no longer knows this one, so the test takes
  // the alert down itself.
  ASSERT_TRUE(driver_.TapAlertAction("OK"));
}

}  // namespace oxtest::ipc_message_box_command_handler_test
