/*
 * Drives the chat and nudge modules directly in a negotiation world. Partner commands go in
 * through ProcessStreamCommand or ProcessCommand, and their effects are read from the recording
 * window, the recorded notices and the hub messages gathered by the fixture. Outgoing chat is read
 * from the world's sent records after a drain. The tests of held messages turn on when
 * SetChatUIReceiver is called, those of nudges on a clock that moves only when told to.
 */
#include <gtest/gtest.h>

#include <boost/signals2/connection.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/sessions/InfoCommandHandlerBase.h"
#include "core/commands/BCommand.h"
#include "core/runtime/LoadLocalizedString.h"
#include "core/settings/CEventHub.h"
#include "core/settings/EventTypes.h"
#include "core/settings/EventValues.h"
#include "remotesupport/CChatModuleBase.h"
#include "platform/Clock.h"
#include "remotesupport/CNudgeModule_Server.h"
#include "tests/remotesupport/RecordingPlatformNotifications.h"
#include "tests/remotesupport/RecordingModuleReceivers.h"
#include "tests/remotesupport/RemoteSupportNegotiationWorld.h"
#include "tests/support/LogCapture.h"

namespace oxtest::chat_and_nudge_module_test {

using oxremotesupport::CChatModuleBase;
using oxremotesupport::CNudgeModule_Server;

namespace {

// Expected texts come from the same string lookup as the product's, so the tests do not depend on
// wording or language.
std::wstring Text(const char* id) { return oxhelper::LoadLocalizedString(std::string_view(id)); }

class ChatAndNudgeModuleTest : public ::testing::Test {
 protected:
  ChatAndNudgeModuleTest() {
    // The slot captures this, which is sound in the constructor body because messages and the
    // other members are already built.
    hubConnection = world.hub->ConnectEvent(
        oxshared::EventRemoteSupportMessage,
        [this](oxshared::eEventType, const std::shared_ptr<oxshared::CEventProperties>& properties) {
          messages.push_back(properties);
        });
  }
  // A plain boost connection does not disconnect when destroyed. Members go in reverse order, so
  // messages dies before world; without this line an event raised while the world is torn down
  // would be appended to a dead vector.
  ~ChatAndNudgeModuleTest() override { hubConnection.disconnect(); }

  // The window is set at once, so modules made here hold nothing back. Tests about the time before
  // the window build the module themselves.
  std::shared_ptr<CChatModuleBase> Chat() {
    auto chat = std::make_shared<CChatModuleBase>(1, 0, world.session->GetModuleManager(), notifications);
    chat->SetChatUIReceiver(window);
    return chat;
  }
  // The partner's chat message as the session hands it on.
  static std::shared_ptr<oxhelper::BCommand> Message(const std::wstring& text) {
    // The module takes 6 and refuses the same command built with 7. The text goes in parameter 0,
    // and the source participant is whom the displayed name is looked up for.
    auto command = std::make_shared<oxhelper::BCommand>(std::uint8_t{6}, std::int32_t{0});
    command->AddParamString(0, text);
    command->SetSourceParticipant(RemoteSupportNegotiationWorld::Partner());
    return command;
  }
  // Returns copies in the order of sending, so a result stays valid when more is sent. Both class
  // and type must match.
  std::vector<oxhelper::BCommand> SentOfType(std::uint8_t commandClass, std::uint8_t type) const {
    std::vector<oxhelper::BCommand> found;
    for (const PipeSocket::SentRecord& sent : world.Sent()) {
      if (sent.command.GetCommandClass() == commandClass && sent.command.GetCommandType() == type) {
        found.push_back(sent.command);
      }
    }
    return found;
  }

  // Declared before the world, so it is in place while the world is built and is still there while
  // it is destroyed.
  VerboseTestLines lines;
  RemoteSupportNegotiationWorld world;
  std::shared_ptr<RecordingPlatformNotifications> notifications = std::make_shared<RecordingPlatformNotifications>();
  std::shared_ptr<RecordingChatWindow> window = std::make_shared<RecordingChatWindow>();
  std::vector<std::shared_ptr<oxshared::CEventProperties>> messages;
  boost::signals2::connection hubConnection;
};

TEST_F(ChatAndNudgeModuleTest, ChatSendsOnItsStreamOnlyWhenStarted) {
  const std::shared_ptr<CChatModuleBase> chat = Chat();
  // The results tell the cases apart: 1 before the start, 0 when sent, 2 after the stop. A refused
  // message is not queued either, since only one record is found once "hello" has been sent.
  EXPECT_EQ(chat->SendChatMessage(L"early"), 1);
  EXPECT_TRUE(SentOfType(4, 6).empty());

  // Each run state is followed by a drain so that the work it queued is done before the next step.
  // By the end the stream of type 22 must have an id, with 0 standing for none.
  chat->setRunState(oxremotesupport::RunState_Initialized, world.session);
  world.Drain();
  chat->setRunState(oxremotesupport::RunState_Started, world.session);
  world.Drain();
  const std::uint32_t stream22 = world.broker.StreamIdOf(RemoteSupportNegotiationWorld::Own(), 22);
  ASSERT_NE(stream22, 0u);

  LogCapture log;
  EXPECT_EQ(chat->SendChatMessage(L"hello"), 0);
  world.Drain();
  const std::vector<oxhelper::BCommand> sent = SentOfType(4, 6);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].GetStreamId(), static_cast<std::int32_t>(stream22));
  const oxhelper::ByteArrayTuple text = sent[0].GetParam(0);
  // The text travels as two bytes a character with a closing zero: "hello" gives 5 * 2 + 2 = 12
  // bytes. The log line counts 5, without the terminator.
  EXPECT_EQ(std::vector<std::uint8_t>(text.second.get(), text.second.get() + text.first),
            (std::vector<std::uint8_t>{0x68, 0, 0x65, 0, 0x6C, 0, 0x6C, 0, 0x6F, 0, 0, 0}));
  EXPECT_TRUE(log.Contains(
      L"RSModule::LogVerboseModuleCommand: Outgoing: RSCmdSetupCompleteResponse, Data: 5 characters sent", 70));

  chat->setRunState(oxremotesupport::RunState_Stopped, world.session);
  EXPECT_EQ(chat->SendChatMessage(L"late"), 2);
  LogCapture none;
  // A null session makes init fail with a logged line instead of being dereferenced.
  EXPECT_FALSE(chat->init(nullptr));
  EXPECT_TRUE(none.Contains(L"CChatModuleBase::init: pSession is null", 300));
}

TEST_F(ChatAndNudgeModuleTest, ChatMessagesReachTheWindowWithThePartnerNameResolvedOnce) {
  const std::shared_ptr<CChatModuleBase> chat = Chat();
  LogCapture log;
  EXPECT_TRUE(chat->ProcessStreamCommand(Message(L"hi"), world.session));
  world.broker.Rename(RemoteSupportNegotiationWorld::Partner(), L"Bea");
  world.Drain();
  // Proves that the session itself now answers with the new name. The "Ann" expected for the
  // second message can then only come from the name the module kept from the first.
  ASSERT_EQ(oxshared::InfoCommandHandlerBase::GetRemotePartnerName(world.session.get(),
                                                                   RemoteSupportNegotiationWorld::Partner(), 40),
            L"Bea");
  // A missing parameter is not the same as an empty one, so the one Message added is taken out
  // again. The module logs the lack, yet still shows an empty message and reports the command as
  // handled.
  auto untexted = Message(L"");
  untexted->RemoveParam(0);
  EXPECT_TRUE(chat->ProcessStreamCommand(untexted, world.session));
  EXPECT_FALSE(chat->ProcessStreamCommand(std::make_shared<oxhelper::BCommand>(std::uint8_t{7}, std::int32_t{0}),
                                          world.session));

  EXPECT_EQ(window->messages, (std::vector<std::pair<std::wstring, std::wstring>>{{L"hi", L"Ann"}, {L"", L"Ann"}}));
  EXPECT_TRUE(log.Contains(L"CChatModuleBase::ReceivedChatMessage: No message set", 70));
  EXPECT_TRUE(log.Contains(
      L"RSModule::LogVerboseModuleCommand: Incoming: RSCmdSetupCompleteResponse, Data: 2 characters received", 70));
  // A notice is the localized prefix, the partner's name, a colon and a line break, then the text.
  // The empty message gets one as well.
  EXPECT_EQ(notifications->Notices(),
            (std::vector<RecordingPlatformNotifications::Notice>{{Text("IDS_RS_CHAT_MSG") + L" Ann:\nhi", 0},
                                                                 {Text("IDS_RS_CHAT_MSG") + L" Ann:\n", 0}}));
}

// The window shows what the partner wrote: an unpaired surrogate stands as
// U+FFFD (dropped, "a?b" would read "ab"), a pair is one character.
TEST_F(ChatAndNudgeModuleTest, AnUnpairedSurrogateInAChatMessageShowsAsTheReplacementCharacter) {
  const std::shared_ptr<CChatModuleBase> chat = Chat();
  auto command = Message(L"");
  // The parameter is put back as raw bytes, so the ill-formed text reaches the module exactly as
  // written here and does not pass through the encoding of AddParamString.
  command->RemoveParam(0);
  const std::uint8_t text[] = {'a', 0, 0x00, 0xD8, 'b', 0, 0x00, 0xDC, 0x3D, 0xD8, 0x00, 0xDE, 0x3D, 0xD8, 0, 0};
  command->AddParam(0, text, sizeof text);
  EXPECT_TRUE(chat->ProcessStreamCommand(command, world.session));
  world.Drain();
  ASSERT_EQ(window->messages.size(), 1u);
  // Each unpaired half gives one U+FFFD, also the last one, which is followed only by the
  // terminator. The cast needs a wchar_t wide enough for 0x1F600; with 16 bits the value would be
  // cut.
  EXPECT_EQ(window->messages[0].first, std::wstring(L"a\uFFFDb\uFFFD") + static_cast<wchar_t>(0x1F600) + L"\uFFFD");
}

TEST_F(ChatAndNudgeModuleTest, ChatWithoutWindowDropsTheMessageWithoutNotice) {
  const std::shared_ptr<CChatModuleBase> chat = Chat();
  // Drops the last strong reference, and the module then finds no receiver, so it does not keep
  // the window alive itself. A window that was set and is gone differs from one that has not come
  // yet: the message is dropped, not held.
  window.reset();
  LogCapture log;
  EXPECT_TRUE(chat->ProcessStreamCommand(Message(L"hi"), world.session));
  EXPECT_TRUE(log.Contains(L"CChatModuleBase::Received_ChatMessage: pReceiver is null", 300));
  EXPECT_TRUE(notifications->Notices().empty());
}

// The window is made on the main thread, which may come to it after the
// partner's first words: what came before its receiver is held (up to the
// cap; the rest dropped and counted) and handed over in order when the
// receiver is given, with its notices; a second receiver gets nothing again.
TEST_F(ChatAndNudgeModuleTest, ChatMessagesBeforeTheWindowAreHeldUntilItComes) {
  auto chat = std::make_shared<CChatModuleBase>(1, 0, world.session->GetModuleManager(), notifications);
  LogCapture log;
  // Two more than the cap: with 64 held, m0 to m63 are kept and m64 and m65 are dropped. The
  // dropped ones still count as handled, so ProcessStreamCommand returns true for them too.
  const std::size_t sent = CChatModuleBase::kHeldMessages + 2;
  std::vector<std::pair<std::wstring, std::wstring>> held;
  for (std::size_t i = 0; i < sent; ++i) {
    EXPECT_TRUE(chat->ProcessStreamCommand(Message(L"m" + std::to_wstring(i)), world.session));
    if (i < CChatModuleBase::kHeldMessages) held.emplace_back(L"m" + std::to_wstring(i), L"Ann");
  }
  // No notice is raised for a held message until it is handed over; otherwise the user would be
  // told of text that no window shows yet.
  EXPECT_TRUE(notifications->Notices().empty());
  EXPECT_FALSE(log.Contains(L"CChatModuleBase::Received_ChatMessage: pReceiver is null"));
  EXPECT_TRUE(log.Contains(
      L"CChatModuleBase::ReceivedChatMessage: no chat window yet, 64 messages held; later ones are dropped", 300));

  chat->SetChatUIReceiver(window);
  // The hand-over happens inside SetChatUIReceiver, so the messages are there without a drain.
  EXPECT_EQ(window->messages, held);
  EXPECT_EQ(notifications->Notices().size(), held.size());
  EXPECT_TRUE(log.Contains(L"CChatModuleBase::SetChatUIReceiver: 2 messages that came before the chat window were dropped",
                           300));
  EXPECT_TRUE(chat->ProcessStreamCommand(Message(L"later"), world.session));
  EXPECT_EQ(window->messages.back(), (std::pair<std::wstring, std::wstring>{L"later", L"Ann"}));

  const auto second = std::make_shared<RecordingChatWindow>();
  // The held messages were used up by the first hand-over, so a later receiver starts empty.
  chat->SetChatUIReceiver(second);
  EXPECT_TRUE(second->messages.empty());
}

// The partner decides how long a message is: what is held before the window
// comes is bounded in text as well as in messages.
TEST_F(ChatAndNudgeModuleTest, HeldChatMessagesAreBoundedInText) {
  auto chat = std::make_shared<CChatModuleBase>(1, 0, world.session->GetModuleManager(), notifications);
  LogCapture log;
  // With a cap of 1048576 characters this is 524289. The first fits; a second would make 1048578,
  // two over, so it and the third are dropped. "short" brings the total to 524294 and is still
  // held: a drop for size does not close the queue to smaller messages.
  const std::wstring big(CChatModuleBase::kHeldCharacters / 2 + 1, L'x');
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(chat->ProcessStreamCommand(Message(big), world.session));
  EXPECT_TRUE(chat->ProcessStreamCommand(Message(L"short"), world.session));
  EXPECT_TRUE(log.Contains(L"CChatModuleBase::ReceivedChatMessage: no chat window yet, at most 1048576 characters "
                           L"held; later messages are dropped",
                           300));

  chat->SetChatUIReceiver(window);
  ASSERT_EQ(window->messages.size(), 2u);
  EXPECT_EQ(window->messages[0].first, big);
  EXPECT_EQ(window->messages[1].first, L"short");
  EXPECT_TRUE(log.Contains(L"CChatModuleBase::SetChatUIReceiver: 2 messages that came before the chat window were dropped",
                           300));
}

// A message that comes while the held ones are handed over waits behind them.
TEST_F(ChatAndNudgeModuleTest, AMessageDuringTheHandOverComesAfterTheHeldOnes) {
  auto chat = std::make_shared<CChatModuleBase>(1, 0, world.session->GetModuleManager(), notifications);
  struct Receiver : oxremotesupport::IChatUIReceiver {
    void ReceivedChatMessage(const std::wstring& message, const std::wstring&) override {
      texts.push_back(message);
      // Only the first text triggers the callback. Without this condition "during" would trigger
      // itself again without end.
      if (texts.size() == 1) during();
    }
    std::function<void()> during;
    std::vector<std::wstring> texts;
  };
  const auto receiver = std::make_shared<Receiver>();
  // Runs inside the receiver's own call, so the module is entered again on the same thread in the
  // middle of the hand-over. A plain mutex held across the callback would lock up here, and direct
  // delivery would put "during" ahead of "two".
  receiver->during = [&] { chat->ProcessStreamCommand(Message(L"during"), world.session); };
  chat->ProcessStreamCommand(Message(L"one"), world.session);
  chat->ProcessStreamCommand(Message(L"two"), world.session);
  chat->SetChatUIReceiver(receiver);
  EXPECT_EQ(receiver->texts, (std::vector<std::wstring>{L"one", L"two", L"during"}));
}

TEST_F(ChatAndNudgeModuleTest, ChatWithoutSessionNamesThePartnerUnknown) {
  const std::shared_ptr<CChatModuleBase> chat = Chat();
  // Without a session there is nothing to ask for the name, so the localized placeholder is used.
  // The message itself is still shown.
  EXPECT_TRUE(chat->ProcessStreamCommand(Message(L"hi"), nullptr));
  ASSERT_EQ(window->messages.size(), 1u);
  EXPECT_EQ(window->messages[0].second, Text("IDS_UNKNOWN_REMOTE_PARTNER_NAME"));
}

// ProcessCommand takes a shared pointer, so the world's command is wrapped in one.
std::shared_ptr<oxhelper::BCommand> RS(std::uint8_t type) {
  return std::make_shared<oxhelper::BCommand>(RemoteSupportNegotiationWorld::RS(type));
}

TEST_F(ChatAndNudgeModuleTest, ANudgeNotifiesWithSoundAndTellsTheChatViewInAnyRunState) {
  const auto clock = std::make_shared<oxplatform::ManualClock>();
  const auto nudge =
      std::make_shared<CNudgeModule_Server>(1, 0, world.session->GetModuleManager(), notifications, clock);
  EXPECT_TRUE(nudge->ProcessCommand(RS(18), world.session));
  nudge->setRunState(oxremotesupport::RunState_Error, world.session);
  // A full second must pass, or the second nudge would be counted as a repeat and not shown. The
  // error state set just before shows that the run state does not matter here.
  clock->AdvanceMilliseconds(1000);
  EXPECT_TRUE(nudge->ProcessCommand(RS(18), world.session));
  EXPECT_FALSE(nudge->ProcessCommand(RS(17), world.session));

  const std::wstring text = Text("IDS_NUDGE_NOTIFICATION");
  EXPECT_EQ(notifications->Notices(), (std::vector<RecordingPlatformNotifications::Notice>{{text, 3}, {text, 3}}));
  ASSERT_EQ(messages.size(), 2u);
  for (const auto& message : messages) {
    EXPECT_EQ(message->GetString(oxshared::EventParam::MessageText), text);
    EXPECT_EQ(message->GetInt(oxshared::EventParam::SessionId), RemoteSupportNegotiationWorld::kSessionId);
    // Kind 2 marks a nudge among the remote-support messages; text received by the clipboard
    // module is announced with kind 0.
    EXPECT_EQ(message->GetInt(oxshared::EventParam::MessageKind), 2);
  }
}

// A partner's stream of nudges: one a second is shown (notice and chat-view
// line), the rest are counted and the count logged with the next one shown,
// or when the module goes.
TEST_F(ChatAndNudgeModuleTest, NudgesAreCoalescedToOneNoticeASecondAndTheRestCounted) {
  LogCapture log;
  const auto clock = std::make_shared<oxplatform::ManualClock>();
  auto nudge = std::make_shared<CNudgeModule_Server>(1, 0, world.session->GetModuleManager(), notifications, clock);
  for (int i = 0; i < 20000; ++i) {
    EXPECT_TRUE(nudge->ProcessCommand(RS(18), world.session));
    // The clock moves 1 ms after every 1000 nudges, so all 20000 fall within 20 ms. The first is
    // shown and 19999 are only counted.
    if (i % 1000 == 999) clock->AdvanceMilliseconds(1);
  }
  EXPECT_EQ(notifications->Notices().size(), 1u);
  EXPECT_EQ(messages.size(), 1u);
  // The count is not logged while it is still growing, only with the next nudge shown.
  EXPECT_FALSE(log.Contains(L"CNudgeModule_Server: 19999 nudges"));

  // The clock now stands 1020 ms after the start, more than a second past the first nudge.
  clock->AdvanceMilliseconds(1000);
  EXPECT_TRUE(nudge->ProcessCommand(RS(18), world.session));
  EXPECT_EQ(notifications->Notices().size(), 2u);
  EXPECT_EQ(messages.size(), 2u);
  EXPECT_TRUE(log.Contains(L"CNudgeModule_Server: 19999 nudges within a second of the last one shown were not shown",
                           200));

  // The clock has not moved since the last one shown, so these two are counted, and from zero
  // again: the next line says 2, not 20001.
  EXPECT_TRUE(nudge->ProcessCommand(RS(18), world.session));
  EXPECT_TRUE(nudge->ProcessCommand(RS(18), world.session));
  // This is the only reference, so the module is destroyed here and must log the count still open.
  // No notice is raised for it.
  nudge.reset();
  EXPECT_EQ(notifications->Notices().size(), 2u);
  EXPECT_TRUE(log.Contains(L"CNudgeModule_Server: 2 nudges within a second of the last one shown were not shown", 200));
}

}  // namespace
}  // namespace oxtest::chat_and_nudge_module_test
