#include "gui/session/CRemoteSupportServerPaneliOS.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/commands/BCommand.h"
#include "gui/platform/CClipboard.h"
#include "platform/Pasteboard.h"
#include "tests/gui/session/ChatPanelWorld.h"

namespace oxtest::remote_support_server_panel_test {

using namespace oxtest::chat_panel;
using Lines = std::vector<std::string>;
using Stack = std::vector<std::string>;

class CRemoteSupportServerPanelTest : public ::testing::Test {
 protected:
  // The user's next screen over the chat (the log viewer, say).
  void PushAnotherScreen() {
    world.navigation->pushViewController(std::make_shared<oxplatform::ViewController>(), false);
    world.ui.Pump();
  }

  ChatPanelWorld world;
};

// Open pushes the chat screen and bridges the clipboard: the partner's text
// reaches the pasteboard; the session's teardown (8) of its own session
// closes the panel: the bar hidden, back at the main screen, the chat window
// and the clipboard dropped. Another session's end leaves it open; the
// session's later end (32) and the prompt's close pop nothing more.
TEST_F(CRemoteSupportServerPanelTest, OpenPushesTheChatAndTheSessionsEndPopsItOnce) {
  const auto clipboard = world.AddClipboardModule();
  world.MakePanel();
  EXPECT_EQ(world.panel->GetSessionId(), ChatPanelWorld::kSession);
  EXPECT_EQ(world.Stack(), (Stack{"root"}));
  world.Open();
  EXPECT_EQ(world.Stack(), (Stack{"root", "chat"}));
  ASSERT_NE(world.panel->Clipboard(), nullptr);
  oxhelper::BCommand text(oxremotesupport::ClipboardModule_Server::kCommandClipboard, std::int32_t{0});
  text.AddParamString(oxremotesupport::ClipboardModule_Server::kParamText, L"from Ann");
  OffMain([&] { clipboard->Received_Clipboard(text, nullptr); });
  EXPECT_EQ(oxplatform::Pasteboard::generalPasteboard().string()->ToUtf8(), "from Ann");

  world.State(ChatPanelWorld::kSession + 1, 16);
  world.State(ChatPanelWorld::kSession, 4);
  EXPECT_EQ(world.Stack(), (Stack{"root", "chat"}));
  EXPECT_FALSE(world.panel->IsClosed());

  world.State(ChatPanelWorld::kSession, 8);
  EXPECT_EQ(world.Stack(), (Stack{"root"}));
  EXPECT_TRUE(world.navigation->isNavigationBarHidden());
  EXPECT_TRUE(world.navigation->lastNavigationBarChangeAnimated());
  EXPECT_TRUE(world.panel->IsClosed());
  EXPECT_EQ(world.panel->ChatWindow(), nullptr);
  EXPECT_EQ(world.panel->Clipboard(), nullptr);
  EXPECT_TRUE(world.screen->chatWindow.expired());

  PushAnotherScreen();
  world.State(ChatPanelWorld::kSession, 32);
  world.panel->CloseOnMainThread();
  world.ui.Pump();
  EXPECT_EQ(world.Stack(), (Stack{"root", "?"})) << "closed twice";
}

// The session's entry taken out before the session's end (the network side
// ended it first): the panel has no session any more, no state change
// matches it, and the prompt's close (at 32) closes it once.
TEST_F(CRemoteSupportServerPanelTest, APanelWhoseEntryWentIsClosedByThePromptOnce) {
  world.MakePanel();
  world.Open();
  world.entry.reset();
  EXPECT_EQ(world.panel->GetSessionId(), -1);
  world.State(ChatPanelWorld::kSession, 8);
  world.State(-1, 16);
  EXPECT_EQ(world.Stack(), (Stack{"root", "chat"}));
  // The prompt's controller closes from the main thread: at once.
  world.panel->CloseOnMainThread();
  EXPECT_EQ(world.Stack(), (Stack{"root"}));
  PushAnotherScreen();
  world.panel->CloseOnMainThread();
  world.ui.Pump();
  EXPECT_EQ(world.Stack(), (Stack{"root", "?"}));
}

// A close asked for off the main thread runs there later, holding the panel
// until it ran, even when its last owner let it go meanwhile.
TEST_F(CRemoteSupportServerPanelTest, ACloseFromAnotherThreadRunsOnTheMainThreadAndKeepsThePanel) {
  world.MakePanel();
  world.Open();
  const std::weak_ptr<oxgui::CRemoteSupportServerPaneliOS> weak = world.panel;
  OffMain([panel = world.panel] { panel->CloseOnMainThread(); });
  world.panel.reset();
  EXPECT_FALSE(weak.expired());
  EXPECT_EQ(world.Stack(), (Stack{"root", "chat"}));
  world.ui.Pump();
  EXPECT_EQ(world.Stack(), (Stack{"root"}));
  EXPECT_TRUE(weak.expired());
}

// The user's "IDS_CLOSE" on the chat screen ends the session (reason 1)
// through the panel; with the entry gone it does nothing.
TEST_F(CRemoteSupportServerPanelTest, TheUsersCloseEndsTheSessionWhileItsEntryLives) {
  world.MakePanel();
  world.Open();
  world.Take();
  world.screen->chatWindow.lock()->CloseSession();
  EXPECT_EQ(world.Take(), Lines{"end 1"});
  world.entry.reset();
  world.screen->chatWindow.lock()->CloseSession();
  EXPECT_TRUE(world.Take().empty());
}

// The chat module there but not started: the screen shows chatting off
// until the module starts. Found at running before the open, the window
// listens once: one start, one call.
TEST_F(CRemoteSupportServerPanelTest, OpeningBeforeTheChatStartsShowsItOffUntilTheStart) {
  world.MakePanel();
  const auto chat = world.AddChatModule();
  world.State(ChatPanelWorld::kSession, 4);
  world.Open();
  EXPECT_EQ(world.Take(), Lines{"chat not possible"});
  EXPECT_TRUE(world.panel->ChatWindow()->IsListeningToModuleStates());
  world.Start(chat);
  EXPECT_EQ(world.Take(), Lines{"chat possible"});
  EXPECT_FALSE(world.panel->ChatWindow()->IsListeningToModuleStates());
}

// The screen is made with chatting off. A panel that opens after the chat
// module started stops listening at once: no start will come any more, so
// it tells the screen that chatting is possible now.
TEST_F(CRemoteSupportServerPanelTest, APanelOpenedAfterTheChatStartedMakesChattingPossible) {
  const auto chat = world.AddChatModule();
  world.Start(chat);
  world.MakePanel();
  world.Open();
  EXPECT_EQ(world.Take(), Lines{"chat possible"});
  EXPECT_FALSE(world.panel->ChatWindow()->IsListeningToModuleStates());
}

// The panel opens once: a second open pushes nothing more (the toolkit
// refuses a controller already on the stack). An open queued before a close
// that ran first (the session ended before the main thread got to the open)
// pushes no screen over the main screen.
TEST_F(CRemoteSupportServerPanelTest, OnlyTheFirstOpenBeforeTheCloseOpens) {
  world.AddChatModule();
  world.MakePanel();
  world.Open();
  world.Open();
  EXPECT_EQ(world.Stack(), (Stack{"root", "chat"}));
  EXPECT_EQ(world.Take(), Lines{"chat not possible"});

  world.MakePanel();
  world.panel->CloseOnMainThread();
  world.Open();
  EXPECT_EQ(world.Stack(), (Stack{"root"}));
  EXPECT_TRUE(world.Take().empty());
}

}  // namespace oxtest::remote_support_server_panel_test
