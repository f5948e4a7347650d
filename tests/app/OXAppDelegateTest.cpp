#include "app/OXAppDelegate.h"

#include "app/DeviceWiring.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/runtime/LoadLocalizedString.h"
#include "core/runtime/Logging.h"
#include "core/runtime/StringConversion.h"
#include "core/settings/CEventHub.h"
#include "core/settings/OXNotificationCenter.h"
#include "gui/dialogs/IpcDialogCommandHandler.h"
#include "meetings/quorrel/CommonQuorrelParticipantManager.h"
#include "participants/ICommonParticipantManager.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/Window.h"
#include "tests/support/PromptRequests.h"
#include "tests/support/RecordingNetworkSideChannel.h"
#include "tests/support/RecordingSessionManager.h"
#include "tests/support/UiDriver.h"
#include "ui/chat/ChatViewController.h"
#include "ui/incoming/IncomingRemoteSupportSessionUIManager.h"
#include "ui/screens/KQMainViewController.h"
#include "ui/widgets/RSNavigationController.h"

namespace oxtest::ox_app_delegate_test {

std::string Utf8(const std::wstring& text) { return oxhelper::WStringToString(text); }
std::string Id(const char* id) { return Utf8(oxhelper::LoadLocalizedString(std::string_view(id))); }
std::string Text(const oxplatform::PlatformStringRef& text) { return text ? text->ToUtf8() : std::string("(nil)"); }

// The delegate as the application's wiring launches it, without a channel
// endpoint: its prompt answers over a recording channel, its notification
// centre follows a hub of the test's.
class OXAppDelegateTest : public ::testing::Test {
 protected:
  void SetUp() override { oxhelper::SetLogLevel(0); }
  void TearDown() override {
    wiring_.TakeDown();
    driver_.Pump();
    oxplatform::Storyboard::unregisterStoryboard("MainView");
    oxplatform::Nib::unregisterNib("KQMainViewController");
  }

  oxapplication::DeviceWiring::Parameters Parameters() {
    oxapplication::DeviceWiring::Parameters parameters;
    parameters.sessionManager = sessions_;
    parameters.panelMaker = RecordingPanelMaker(journal_);
    parameters.dialogHandler = handler_;
    parameters.eventHub = hub_;
    return parameters;
  }
  void Launch() {
    wiring_.Make(nullptr);
    ASSERT_TRUE(wiring_.Launch());
    driver_.Pump();
  }
  // The network side's prompt (command id 800 + n), then the main queue.
  void Request(int n, const std::wstring& partner) {
    SendPromptRequest(*handler_, n, partner);
    driver_.Pump();
  }
  std::vector<std::pair<int, int>> Answers() const { return PromptAnswers(*channel_); }
  std::string ShownMessage() const {
    const auto alert = driver_.TopAlert();
    return alert ? Text(alert->title()) + "/" + Text(alert->message()) : "none";
  }
  // The core's session-state event, fired on a network thread.
  void SessionState(std::int32_t session, std::int32_t state) {
    auto properties = std::make_shared<oxshared::CEventProperties>();
    properties->SetInt(1000, session);
    properties->SetInt(1028, state);
    std::thread network([&] { hub_->FireEvent(static_cast<oxshared::eEventType>(1041), properties); });
    network.join();
    driver_.Pump();
  }
  void Incoming(std::int32_t session) {
    std::thread network([&] { sessions_->signal(std::make_shared<RecordingIncomingEntry>(session, journal_)); });
    network.join();
    driver_.Pump();
  }

  UiDriver driver_;
  SessionJournal journal_;
  std::shared_ptr<RecordingSessionManager> sessions_ = std::make_shared<RecordingSessionManager>();
  std::shared_ptr<oxshared::CEventHub> hub_ = std::make_shared<oxshared::CEventHub>();
  std::shared_ptr<RecordingNetworkSideChannel> channel_ = std::make_shared<RecordingNetworkSideChannel>();
  std::shared_ptr<oxgui::IpcDialogCommandHandler> handler_ = std::make_shared<oxgui::IpcDialogCommandHandler>(channel_);
  oxapplication::DeviceWiring wiring_{Parameters()};
  oxapplication::OXAppDelegate& delegate_ = wiring_.Delegate();
};

// The main screen stands in the key window under a navigation controller;
// the prompt asks over it and answers; the hub's session states reach the
// session screens' control through the notification centre.
TEST_F(OXAppDelegateTest, LaunchShowsTheMainScreenAndWiresThePromptAndTheSessionScreens) {
  Launch();
  const auto window = oxplatform::Window::keyWindow();
  ASSERT_TRUE(window);
  EXPECT_EQ(window, delegate_.window());
  const auto navigation = std::dynamic_pointer_cast<oxgui::RSNavigationController>(window->rootViewController());
  ASSERT_TRUE(navigation);
  EXPECT_EQ(navigation, delegate_.rootNavigationController());
  EXPECT_TRUE(std::dynamic_pointer_cast<oxgui::KQMainViewController>(navigation->topViewController()));

  Request(1, L"Ann");
  EXPECT_NE(ShownMessage().find("Ann"), std::string::npos) << driver_.Dump();
  EXPECT_EQ(ShownMessage().rfind(Id("IDS_KQ_ALLOW_REMOTE_SUPPORT") + "/", 0), 0u);
  ASSERT_TRUE(driver_.TapAlertAction(Id("IDS_FT_ALLOW")));
  driver_.Pump();
  EXPECT_EQ(Answers(), (std::vector<std::pair<int, int>>{{801, 0}}));
  EXPECT_EQ(ShownMessage(), "none");

  Incoming(7);
  SessionState(7, 2);
  SessionState(7, 32);
  EXPECT_EQ(journal_.Take(), (std::vector<std::string>{"asked", "panel for 7", "open 1", "close 1"}));
  EXPECT_EQ(delegate_.sessionUIController()->ControllerCount(), 0u);
}

// At termination a pending prompt is answered 1 and taken off the screen (a
// login waiting for it ends), kind 0 is no longer shown (a later prompt is
// answered 1 at once: nobody could see it), and the hub and the session
// manager are let go.
TEST_F(OXAppDelegateTest, TerminationAnswersThePendingPromptAndLetsGoOfHubAndSessions) {
  Launch();
  const std::shared_ptr<oxgui::OXMacEventHandler> hubHandler = wiring_.NotificationCenter()->eventHubHandler();
  EXPECT_GT(hub_->CountRegistrations(hubHandler.get()), 0u);
  EXPECT_EQ(sessions_->signal.num_slots(), 1u);
  Request(1, L"Ann");
  ASSERT_NE(ShownMessage(), "none");

  wiring_.TakeDown();
  driver_.Pump();
  EXPECT_EQ(Answers(), (std::vector<std::pair<int, int>>{{801, 1}}));
  EXPECT_EQ(ShownMessage(), "none");
  EXPECT_EQ(oxplatform::Window::keyWindow(), nullptr);
  EXPECT_EQ(hub_->CountRegistrations(hubHandler.get()), 0u);
  EXPECT_EQ(sessions_->signal.num_slots(), 0u);

  Request(2, L"Eve");
  EXPECT_EQ(ShownMessage(), "none");
  EXPECT_EQ(Answers(), (std::vector<std::pair<int, int>>{{801, 1}, {802, 1}}));
}

// Without a panel maker of its own the launch makes the program's panel:
// the session's chat screen is pushed over the main screen when the session
// is set up and popped when it has ended.
TEST_F(OXAppDelegateTest, TheProgramsPanelPushesTheChatScreenForTheSessionAndPopsIt) {
  oxapplication::DeviceWiring::Parameters parameters = Parameters();
  parameters.panelMaker = nullptr;
  oxapplication::DeviceWiring wiring(parameters);
  wiring.Make(nullptr);
  ASSERT_TRUE(wiring.Launch());
  driver_.Pump();
  const auto navigation = wiring.Delegate().rootNavigationController();
  ASSERT_TRUE(navigation);
  Incoming(7);
  SessionState(7, 2);
  const auto chat = std::dynamic_pointer_cast<oxgui::ChatViewController>(navigation->topViewController());
  ASSERT_TRUE(chat) << driver_.Dump();
  EXPECT_EQ(navigation->viewControllers().size(), 2u);
  EXPECT_FALSE(chat->isChatPossible());
  SessionState(7, 32);
  EXPECT_TRUE(std::dynamic_pointer_cast<oxgui::KQMainViewController>(navigation->topViewController()))
      << driver_.Dump();
  EXPECT_EQ(navigation->viewControllers().size(), 1u);
  wiring.TakeDown();
  driver_.Pump();
}

// Nobody can see the screens (a headless program): no prompt is made, and the
// network side's prompt is answered as denied at once instead of leaving
// the login waiting; the main screen is there all the same.
TEST(OXAppDelegateHeadless, ThePromptIsAnsweredAsDeniedAtOnce) {
  oxhelper::SetLogLevel(0);
  UiDriver driver;
  SessionJournal journal;
  auto channel = std::make_shared<RecordingNetworkSideChannel>();
  auto handler = std::make_shared<oxgui::IpcDialogCommandHandler>(channel);
  oxapplication::DeviceWiring::Parameters parameters;
  parameters.dialogHandler = handler;
  parameters.askTheUser = false;
  oxapplication::DeviceWiring wiring(parameters);
  wiring.Make(nullptr);
  ASSERT_TRUE(wiring.Launch());
  driver.Pump();
  EXPECT_FALSE(wiring.Delegate().remoteSupportDialog());
  ASSERT_TRUE(wiring.Delegate().window());

  SendPromptRequest(*handler, 1, L"Ann");
  driver.Pump();
  EXPECT_EQ(driver.TopAlert(), nullptr);
  EXPECT_EQ(PromptAnswers(*channel), (std::vector<std::pair<int, int>>{{801, 1}}));

  wiring.TakeDown();
  driver.Pump();
  oxplatform::Storyboard::unregisterStoryboard("MainView");
  oxplatform::Nib::unregisterNib("KQMainViewController");
}

// The wiring gives the connection parameters of meetings of the newer
// generation (kinds 2 to 4) their participant manager, and takes the maker
// away again when the GUI goes.
TEST(OXAppDelegateMeetingManagers, TheWiringRegistersTheMeetingGenerationsParticipantManagerMaker) {
  class Owner : public oxshared::IParticipantManagerOwner {
   public:
    std::int32_t GetSessionID() const override { return 5; }
    std::int32_t GetConnectionType() const override { return 3; }
    bool IsDirectConnection() const override { return false; }
    std::wstring GetPartnerText() const override { return L""; }
    std::wstring GetSessionIdentifierText() const override { return L"m00-000-005"; }
  };
  UiDriver driver;
  auto owner = std::make_shared<Owner>();
  auto channel = std::make_shared<RecordingNetworkSideChannel>();
  oxapplication::DeviceWiring::Parameters parameters;
  parameters.dialogHandler = std::make_shared<oxgui::IpcDialogCommandHandler>(channel);
  parameters.askTheUser = false;
  oxapplication::DeviceWiring wiring(parameters);
  EXPECT_EQ(oxshared::CreateCommonParticipantManager(3, owner, channel), nullptr);
  wiring.Make(nullptr);
  EXPECT_TRUE(std::dynamic_pointer_cast<oxshared::quorrel::CommonQuorrelParticipantManager>(
      oxshared::CreateCommonParticipantManager(3, owner, channel)));
  wiring.TakeDown();
  driver.Pump();
  EXPECT_EQ(oxshared::CreateCommonParticipantManager(3, owner, channel), nullptr);
}

}  // namespace oxtest::ox_app_delegate_test
