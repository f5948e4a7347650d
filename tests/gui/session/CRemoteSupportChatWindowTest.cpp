#include "gui/session/CRemoteSupportChatWindow.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/commands/BCommand.h"
#include "core/runtime/Logging.h"
#include "platform/Application.h"
#include "tests/gui/session/ChatPanelWorld.h"
#include "tests/support/LogCapture.h"

namespace oxtest::remote_support_chat_window_test {

using namespace oxtest::chat_panel;
using Lines = std::vector<std::string>;

class CRemoteSupportChatWindowTest : public ::testing::Test {
 protected:
  std::shared_ptr<oxgui::CRemoteSupportChatWindow> ChatWindow() const { return world.panel->ChatWindow(); }
  // What the module hands the window off the main thread: a message of the partner.
  void PartnerSays(const std::shared_ptr<TestChatModule>& chat, const std::wstring& text) {
    oxhelper::BCommand message(oxremotesupport::CChatModuleBase::kCommandChatMessage, std::int32_t{0});
    message.AddParamString(oxremotesupport::CChatModuleBase::kParamText, text);
    OffMain([&] { chat->ReceivedChatMessage(message); });
    world.ui.Pump();
  }
  void ModuleState(std::int32_t type, std::uint32_t state) {
    OffMain([&] { world.manager->NotifyModuleStateChanged(type, state, nullptr); });
    world.ui.Pump();
  }

  ChatPanelWorld world;
};

// The session's display events become lines of the screen, on the main
// thread: the action text only for a received file (kind 3).
TEST_F(CRemoteSupportChatWindowTest, SessionEventsBecomeLinesOfTheScreen) {
  world.MakePanel();
  struct Case {
    std::int32_t kind;
    bool actionAsText;
    Lines shown;
  };
  const Case cases[] = {
      {3, true, {"event x | /home/u/Documents/f.txt | 3"}},
      {1, true, {"event x |  | 1"}},
      {2, true, {"event x |  | 2"}},
      // A screenshot request carries its action as a bool.
      {1, false, {"event x |  | 1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    auto properties = std::make_shared<oxshared::CEventProperties>();
    properties->SetInt(oxshared::EventParam::SessionId, ChatPanelWorld::kSession);
    properties->SetString(oxshared::EventParam::MessageText, L"x");
    properties->SetInt(oxshared::EventParam::MessageKind, c.kind);
    if (c.actionAsText) {
      properties->SetString(oxshared::EventParam::MessageAction, L"/home/u/Documents/f.txt");
    } else {
      properties->SetBool(oxshared::EventParam::MessageAction, true);
    }
    world.Fire(oxshared::EventRemoteSupportMessage, properties);
    EXPECT_EQ(world.Take(), c.shown);
  }
  // An event of no kind and no text is a line all the same.
  auto bare = std::make_shared<oxshared::CEventProperties>();
  bare->SetInt(oxshared::EventParam::SessionId, ChatPanelWorld::kSession);
  world.Fire(oxshared::EventRemoteSupportMessage, bare);
  EXPECT_EQ(world.Take(), Lines{"event  |  | 0"});
  EXPECT_TRUE(world.notifications->Notices().empty());
}

// The hub carries the lines of every session: a line that names another
// session, or none, neither shows in this window nor notifies (the one
// naming none is logged); one that names this session does.
TEST_F(CRemoteSupportChatWindowTest, AnotherSessionsEventsAreLeftAlone) {
  world.MakePanel();
  world.ui.EnterBackground();
  world.ui.Pump();
  struct Case {
    std::optional<std::int32_t> session;
    Lines shown;
  };
  const Case cases[] = {{ChatPanelWorld::kSession + 1, {}},
                        {ChatPanelWorld::kSession, {"event x |  | 0"}},
                        {std::nullopt, {}}};
  LogCapture log;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.session.value_or(-1));
    auto properties = std::make_shared<oxshared::CEventProperties>();
    properties->SetString(oxshared::EventParam::MessageText, L"x");
    properties->SetInt(oxshared::EventParam::MessageKind, 0);
    properties->SetBool(oxshared::EventParam::NotifyInBackground, true);
    if (c.session) properties->SetInt(oxshared::EventParam::SessionId, *c.session);
    const std::size_t before = world.notifications->Notices().size();
    world.Fire(oxshared::EventRemoteSupportMessage, properties);
    EXPECT_EQ(world.Take(), c.shown);
    EXPECT_EQ(world.notifications->Notices().size(), before + c.shown.size());
  }
  EXPECT_TRUE(log.Contains(L"CRemoteSupportChatWindow::HandleEvent: a session line that names no session is not shown",
                           300));
  oxplatform::Application::Shared().becomeActive();
  world.ui.Pump();
}

// An event that asks to notify raises a local notification only while the
// application is inactive or in the background, and only when it asks as a
// bool; the notification is raised on the thread of the event.
TEST_F(CRemoteSupportChatWindowTest, ANotifyingEventNotifiesOnlyOutOfTheForeground) {
  world.MakePanel();
  struct Case {
    const char* state;
    bool asBool;
    bool notified;
  };
  const Case cases[] = {{"active", true, false},     {"background", true, true},  {"inactive", true, true},
                        {"background", false, false}, {"active", false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.state) + (c.asBool ? " bool" : " int"));
    const std::string state = c.state;
    if (state == "background") world.ui.EnterBackground();
    if (state == "inactive") oxplatform::Application::Shared().resignActive();
    world.ui.Pump();
    auto properties = std::make_shared<oxshared::CEventProperties>();
    properties->SetInt(oxshared::EventParam::SessionId, ChatPanelWorld::kSession);
    properties->SetString(oxshared::EventParam::MessageText, L"x");
    properties->SetInt(oxshared::EventParam::MessageKind, 0);
    if (c.asBool) {
      properties->SetBool(oxshared::EventParam::NotifyInBackground, true);
    } else {
      properties->SetInt(oxshared::EventParam::NotifyInBackground, 1);
    }
    const std::size_t before = world.notifications->Notices().size();
    world.Fire(oxshared::EventRemoteSupportMessage, properties);
    EXPECT_EQ(world.Take(), Lines{"event x |  | 0"});
    const auto notices = world.notifications->Notices();
    ASSERT_EQ(notices.size(), before + (c.notified ? 1 : 0));
    if (c.notified) EXPECT_EQ(notices.back(), (RecordingPlatformNotifications::Notice{L"x", 0}));
    oxplatform::Application::Shared().becomeActive();
    world.ui.Pump();
  }
}

// A chat module there at the window's making gets the window as its
// receiver at once; the partner's messages reach the screen on the main
// thread, the user's reach the module, and the user's close ends the
// session through the panel.
TEST_F(CRemoteSupportChatWindowTest, AChatModuleFoundAtOnceCarriesMessagesBothWays) {
  const auto chat = world.AddChatModule();
  world.MakePanel();
  EXPECT_FALSE(ChatWindow()->IsListeningToModuleStates());
  EXPECT_EQ(ChatWindow()->ChatModule(), chat);
  PartnerSays(chat, L"hi");
  EXPECT_EQ(world.Take(), Lines{"message hi from "});

  oxhelper::SetLogLevel(70);
  LogCapture log;
  world.screen->chatWindow.lock()->SendChatMessage(L"hello");
  EXPECT_TRUE(log.Contains(L"5 characters sent", 70));
  world.screen->chatWindow.lock()->CloseSession();
  EXPECT_EQ(world.Take(), Lines{"end 1"});
}

// Without the chat module at its making, the window waits for it: the
// session's running state (4) of its own session finds it; the module's start
// (type 3, state 8), told once, makes chatting possible and ends the
// listening. Other types and states change nothing.
TEST_F(CRemoteSupportChatWindowTest, AChatModuleThatComesLaterIsFoundAtRunningAndItsStartMakesChatPossible) {
  world.MakePanel();
  EXPECT_TRUE(ChatWindow()->IsListeningToModuleStates());
  const auto chat = world.AddChatModule();
  world.State(ChatPanelWorld::kSession + 1, 4);
  world.State(ChatPanelWorld::kSession, 2);
  EXPECT_EQ(ChatWindow()->ChatModule(), nullptr);
  world.State(ChatPanelWorld::kSession, 4);
  EXPECT_EQ(ChatWindow()->ChatModule(), chat);
  PartnerSays(chat, L"hi");
  EXPECT_EQ(world.Take(), Lines{"message hi from "});

  ModuleState(3, 16);
  ModuleState(4, 8);
  ModuleState(3, 4);
  EXPECT_TRUE(world.Take().empty());
  EXPECT_TRUE(ChatWindow()->IsListeningToModuleStates());
  world.Start(chat);
  EXPECT_EQ(world.Take(), Lines{"chat possible"});
  EXPECT_FALSE(ChatWindow()->IsListeningToModuleStates());
  ModuleState(3, 8);
  EXPECT_TRUE(world.Take().empty()) << "the window left the manager's listeners";
}

// In the program the partner subscribes the modules after the session's
// running state: a window made before them finds no module at running and
// finds it at its start, so that the partner's messages reach the screen
// and the user's reach the partner.
TEST_F(CRemoteSupportChatWindowTest, AChatModuleMadeAfterTheRunningStateIsFoundAtItsStart) {
  world.MakePanel();
  world.State(ChatPanelWorld::kSession, 4);
  const auto chat = world.AddChatModule();
  EXPECT_EQ(ChatWindow()->ChatModule(), nullptr);
  world.Start(chat);
  EXPECT_EQ(world.Take(), Lines{"chat possible"});
  EXPECT_EQ(ChatWindow()->ChatModule(), chat);
  PartnerSays(chat, L"hi");
  EXPECT_EQ(world.Take(), Lines{"message hi from "});
}

// Without a chat module the user's message goes nowhere; without the panel
// the close does nothing; the window gone, the hub no longer reaches it.
TEST_F(CRemoteSupportChatWindowTest, WhatIsGoneIsLeftAlone) {
  world.AddChatModule();
  world.MakePanel();
  std::shared_ptr<oxgui::CRemoteSupportChatWindow> window = ChatWindow();
  const oxshared::IEventHandler* handler = window.get();
  EXPECT_EQ(world.hub->CountRegistrations(handler), 1u);
  // The module goes with its manager, the panel with the prompt's reference.
  world.manager.reset();
  world.panel.reset();
  oxhelper::SetLogLevel(70);
  LogCapture log;
  window->SendChatMessage(L"hello");
  EXPECT_FALSE(log.Contains(L"characters sent"));
  window->CloseSession();
  EXPECT_TRUE(world.Take().empty());

  const std::weak_ptr<oxgui::CRemoteSupportChatWindow> weak = window;
  window.reset();
  EXPECT_TRUE(weak.expired());
  EXPECT_EQ(world.hub->CountRegistrations(handler), 0u);
  world.Fire(oxshared::EventRemoteSupportMessage, std::make_shared<oxshared::CEventProperties>());
  EXPECT_TRUE(world.Take().empty());
}

// A window that goes off the main thread (a hub call held it last) hands
// its screen to the main thread, which alone may release it.
TEST_F(CRemoteSupportChatWindowTest, TheScreenGoesOnTheMainThreadWhereverTheWindowGoes) {
  struct Screen : RecordingChatScreen {
    Screen(SessionJournal& journal, std::weak_ptr<oxgui::IRemoteSupportChatWindow> chatWindow)
        : RecordingChatScreen(journal, std::move(chatWindow)), log(journal) {}
    ~Screen() override { log.Add("screen gone"); }
    SessionJournal& log;
  };
  oxgui::CRemoteSupportChatWindow::Collaborators collaborators = world.Collaborators();
  collaborators.screenMaker = [this](const std::weak_ptr<oxgui::IRemoteSupportChatWindow>& chatWindow) {
    return std::make_shared<Screen>(world.journal, chatWindow);
  };
  std::shared_ptr<oxgui::CRemoteSupportChatWindow> window = oxgui::CRemoteSupportChatWindow::Create({}, collaborators);
  std::thread([held = std::move(window)]() mutable { held.reset(); }).join();
  EXPECT_TRUE(world.Take().empty());
  world.ui.Pump();
  EXPECT_EQ(world.Take(), Lines{"screen gone"});
}

}  // namespace oxtest::remote_support_chat_window_test
