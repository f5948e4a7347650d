// The chat screen on the screens page: a person reads the partner's message,
// types a message into the field with the page's typing and sends it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "platform/MainQueue.h"
#include "tests/support/ScreenPageFixture.h"
#include "tests/ui/chat/ChatScreenWorld.h"

namespace oxtest::chat_screen_page_test {

namespace {

using namespace oxplatform;

std::string Number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.15g", value);
  return text;
}

// The page's selector of the element drawn at the view's place.
std::string At(const std::string& tag, View& view) {
  const Rect at = view.convertRectToView(view.bounds(), nullptr);
  return tag + "[data-frame=\"" + Number(at.x) + "," + Number(at.y) + "," + Number(at.width) + "," +
         Number(at.height) + "\"]";
}

class ChatScreenPageTest : public ScreenPageTest {
 protected:
  void SetUp() override {
    ScreenPageTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    world.SetUp();
    world.Push();
    ui.Pump();
    world.screen->setChatIsPossible(true);
    ui.Pump();
  }
  void TearDown() override {
    if (world.screen) world.TearDown();
    ScreenPageTest::TearDown();
  }
  ChatScreenWorld world;
};

}  // namespace

TEST_F(ChatScreenPageTest, APersonReadsThePartnerAndTypesAndSendsAMessage) {
  world.screen->ReceivedChatMessage(PlatformString::StringWithUtf8("Hello from the partner"),
                                    PlatformString::StringWithUtf8("Ann"));
  ui.Pump();
  ASSERT_TRUE(OpenPage());
  ASSERT_TRUE(WaitShown("textview", "Hello from the partner"));
  ASSERT_TRUE(WaitShown("bar", ChatScreenWorld::Tlc("IDS_KQ_CHAT")));

  const std::string field = "[data-kind=\"field\"][data-typing=\"true\"]";
  ASSERT_TRUE(browser->WaitFor(field));
  ASSERT_TRUE(browser->Type(field, "Hi Ann")) << browser->error();
  ASSERT_TRUE(RunMainQueueUntil([&] { return world.screen->messageTextField->text()->ToUtf8() == "Hi Ann"; },
                                std::chrono::seconds(20)))
      << world.screen->messageTextField->text()->ToUtf8();
  ui.Pump();
  const std::string send = At("button", *world.screen->messageTextField->rightActionButton()) + ":not([disabled])";
  ASSERT_TRUE(browser->WaitFor(send)) << browser->error();
  ASSERT_TRUE(browser->Click(send)) << browser->error();
  ASSERT_TRUE(RunMainQueueUntil([&] { return !world.chatWindow->sent.empty(); }, std::chrono::seconds(20)));
  EXPECT_EQ(world.chatWindow->sent, std::vector<std::wstring>{L"Hi Ann"});
  ASSERT_TRUE(WaitShown("textview", "Hi Ann"));
  Shot("chat");
}

}  // namespace oxtest::chat_screen_page_test
