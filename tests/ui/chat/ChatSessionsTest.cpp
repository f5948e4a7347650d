// The program's chat screen in two remote-support sessions, one after the
// other, each flooded by its partner (3,000 messages of 493 characters)
// through the session's chat module, chat window and panel: while a session
// runs its screen keeps within its bounds; when the session ends, its screen
// and everything it kept go with it, and the next session's screen starts
// empty.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/commands/BCommand.h"
#include "core/runtime/NSStringTranslation.h"
#include "platform/Bundle.h"
#include "platform/DeviceProfile.h"
#include "platform/ui/Storyboard.h"
#include "tests/gui/session/ChatPanelWorld.h"
#include "ui/chat/ChatCell.h"
#include "ui/chat/ChatViewController.h"

namespace oxtest::chat_sessions_test {

namespace {

using namespace oxtest::chat_panel;
using oxgui::ChatViewController;

class ChatSessionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    oxplatform::SetDeviceProfile(oxplatform::DefaultDeviceProfile());
    oxhelper::ResetTranslationForTesting();
    oxhelper::SetBundleForTranslation(oxplatform::Bundle::mainBundle());
    oxgui::RegisterChatViewNib();
  }
  void TearDown() override {
    oxplatform::Nib::unregisterNib("ChatView");
    oxhelper::ResetTranslationForTesting();
    oxplatform::ResetDeviceProfile();
  }
};

// The partner's chat message as the session hands it to the module.
oxhelper::BCommand Message(const std::wstring& text) {
  oxhelper::BCommand command(oxremotesupport::CChatModuleBase::kCommandChatMessage, std::int32_t{0});
  command.AddParamString(oxremotesupport::CChatModuleBase::kParamText, text);
  return command;
}

}  // namespace

TEST_F(ChatSessionsTest, EachSessionsFloodIsBoundedAndGoesWithItsSession) {
  constexpr int kMessages = 3000;
  const std::wstring text(489, L'x');
  for (int session = 1; session <= 2; ++session) {
    SCOPED_TRACE(session);
    std::weak_ptr<ChatViewController> screen;
    std::weak_ptr<oxgui::CRemoteSupportChatWindow> window;
    std::weak_ptr<oxremotesupport::CChatModuleBase> module;
    {
      ChatPanelWorld world;
      oxgui::CRemoteSupportChatWindow::Collaborators collaborators = world.Collaborators();
      collaborators.screenMaker = [&screen](const std::weak_ptr<oxgui::IRemoteSupportChatWindow>& chatWindow) {
        const std::shared_ptr<ChatViewController> made = ChatViewController::initWithChatWindow(chatWindow);
        screen = made;
        return std::shared_ptr<oxgui::IChatScreen>(made);
      };
      const std::shared_ptr<TestChatModule> chat = world.AddChatModule();
      module = chat;
      world.panel = oxgui::CRemoteSupportServerPaneliOS::Create(world.entry, world.navigation, collaborators);
      window = world.panel->ChatWindow();
      world.Open();
      world.Start(chat);
      ASSERT_FALSE(screen.expired());
      EXPECT_EQ(screen.lock()->entryCount(), 0u) << "an earlier session's lines";

      OffMain([&] {
        for (int i = 0; i < kMessages; ++i) chat->ReceivedChatMessage(Message(text + std::to_wstring(1000 + i)));
      });
      world.ui.Pump();
      {
        const std::shared_ptr<ChatViewController> shown = screen.lock();
        ASSERT_TRUE(shown);
        EXPECT_EQ(shown->entryCount(), ChatViewController::kMaxEntries);
        EXPECT_LE(shown->keptBytes(), ChatViewController::kMaxKeptBytes);
        const auto* last = dynamic_cast<oxgui::ChatCell*>(shown->entryAt(shown->entryCount() - 1).get());
        ASSERT_TRUE(last);
        EXPECT_EQ(last->messageView->text()->ToUtf8(),
                  std::string(489, 'x') + std::to_string(1000 + kMessages - 1));
      }

      // The session ends: the panel closes, the chat screen leaves the stack.
      world.State(ChatPanelWorld::kSession, 32);
      EXPECT_EQ(world.Stack(), (std::vector<std::string>{"root"}));
      EXPECT_TRUE(world.panel->IsClosed());
      // What the screen kept went with it, while the session's entry, its
      // module manager and the main screen are still there.
      EXPECT_TRUE(window.expired()) << "the session's chat window stays";
      EXPECT_TRUE(screen.expired()) << "the session's chat screen stays";
    }
    EXPECT_TRUE(module.expired()) << "the session's chat module stays";
  }
}

}  // namespace oxtest::chat_sessions_test
