#pragma once
// What a remote-support panel and its chat window need around them in a
// test: the main-thread hand-over on the test's thread, a hub of the test's
// own, a recording chat screen, the session's entry and a module manager of
// the test's own (found for the session's ID only) with the modules the test
// puts in, all writing to one journal (lines made off the main thread are
// marked). Events and module changes are raised on a thread of their own, as
// the network side raises them. Header-only and free of the test framework.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/runtime/CFRefHolder.h"
#include "core/runtime/StringConversion.h"
#include "core/settings/CEventHub.h"
#include "core/settings/EventTypes.h"
#include "core/settings/EventValues.h"
#include "gui/services/IChatScreen.h"
#include "gui/services/MainThreadCallSetup.h"
#include "gui/session/CRemoteSupportChatWindow.h"
#include "gui/session/CRemoteSupportServerPaneliOS.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"
#include "remotesupport/CChatModuleBase.h"
#include "remotesupport/ClipboardModule_Server.h"
#include "remotesupport/ModuleRunStateTypeHelper.h"
#include "remotesupport/RSModuleManager_Server.h"
#include "tests/remotesupport/RecordingPlatformNotifications.h"
#include "tests/support/RecordingSessionManager.h"
#include "tests/support/UiDriver.h"

namespace oxtest::chat_panel {

inline std::string Utf8(const oxplatform::PlatformStringRef& text) { return text ? text->ToUtf8() : "(nil)"; }

// The chat screen's calls, each a line of the journal.
class RecordingChatScreen : public oxgui::IChatScreen {
 public:
  RecordingChatScreen(SessionJournal& journal, std::weak_ptr<oxgui::IRemoteSupportChatWindow> chatWindow)
      : chatWindow(std::move(chatWindow)),
        journal_(journal),
        controller_(std::make_shared<oxplatform::ViewController>()) {}
  void ReceivedChatMessage(const oxplatform::PlatformStringRef& text,
                           const oxplatform::PlatformStringRef& partnerName) override {
    journal_.Add("message " + Utf8(text) + " from " + Utf8(partnerName));
  }
  void DisplayEvent(const oxplatform::PlatformStringRef& text, const oxplatform::PlatformStringRef& action,
                    int type) override {
    journal_.Add("event " + Utf8(text) + " | " + Utf8(action) + " | " + std::to_string(type));
  }
  void setChatIsPossible(bool possible) override { journal_.Add(possible ? "chat possible" : "chat not possible"); }
  std::shared_ptr<oxplatform::ViewController> viewController() override { return controller_; }

  const std::weak_ptr<oxgui::IRemoteSupportChatWindow> chatWindow;

 private:
  SessionJournal& journal_;
  const std::shared_ptr<oxplatform::ViewController> controller_;
};

// A manager of the test's own whose modules the test puts in.
class TestModuleManager : public oxremotesupport::RSModuleManager_Server {
 public:
  using RSModuleManager_Server::RSModuleManager_Server;
  using RSModuleManager_Base::InsertModule;
};

// The chat module without a session: it runs through its states all the same.
class TestChatModule : public oxremotesupport::CChatModuleBase {
 public:
  TestChatModule(std::weak_ptr<oxremotesupport::RSModuleManager_Base> manager,
                 std::shared_ptr<oxshared::IPlatformNotifications> notifications)
      : CChatModuleBase(1, 0, std::move(manager), std::move(notifications)) {}
  bool init(const SessionPtr&) override { return true; }
};

// Runs the work on a thread of its own and waits for it.
inline void OffMain(const std::function<void()>& work) { std::thread(work).join(); }

struct ChatPanelWorld {
  static constexpr std::int32_t kSession = 4711;

  ChatPanelWorld() {
    oxgui::InstallMainThreadCall();
    root = std::make_shared<oxplatform::ViewController>();
    navigation = oxplatform::NavigationController::withRootViewController<oxplatform::NavigationController>(root);
    window = std::make_shared<oxplatform::Window>();
    window->setRootViewController(navigation);
    window->makeKeyAndVisible();
  }
  ~ChatPanelWorld() {
    panel.reset();
    ui.Pump();
    if (window) window->setHidden(true);
    window.reset();
    navigation.reset();
    ui.Pump();
    oxgui::ResetMainThreadCall();
  }
  ChatPanelWorld(const ChatPanelWorld&) = delete;
  ChatPanelWorld& operator=(const ChatPanelWorld&) = delete;

  oxgui::CRemoteSupportChatWindow::Collaborators Collaborators() {
    oxgui::CRemoteSupportChatWindow::Collaborators collaborators;
    collaborators.screenMaker = [this](const std::weak_ptr<oxgui::IRemoteSupportChatWindow>& chatWindow) {
      screen = std::make_shared<RecordingChatScreen>(journal, chatWindow);
      return screen;
    };
    collaborators.hub = hub;
    collaborators.notifications = notifications;
    // Held weakly, as the registry's managers go with their sessions.
    collaborators.moduleManagers = [weak = std::weak_ptr<TestModuleManager>(manager)](std::int32_t sessionId) {
      return sessionId == kSession ? std::shared_ptr<oxremotesupport::RSModuleManager_Base>(weak.lock()) : nullptr;
    };
    return collaborators;
  }
  // The panel of the session, made as the prompt's controller makes it.
  void MakePanel() { panel = oxgui::CRemoteSupportServerPaneliOS::Create(entry, navigation, Collaborators()); }
  void Open() {
    panel->Open();
    ui.Pump();
  }

  std::shared_ptr<TestChatModule> AddChatModule() {
    auto chat = std::make_shared<TestChatModule>(manager, notifications);
    manager->InsertModule(oxremotesupport::CChatModuleBase::kModuleType, chat);
    return chat;
  }
  std::shared_ptr<oxremotesupport::ClipboardModule_Server> AddClipboardModule() {
    auto clipboard = std::make_shared<oxremotesupport::ClipboardModule_Server>(3, 0, manager);
    manager->InsertModule(oxremotesupport::ClipboardModule_Server::kModuleType, clipboard);
    return clipboard;
  }
  // The module's way to started (initialised first), as the session takes it, off the main thread.
  void Start(const std::shared_ptr<TestChatModule>& chat) {
    OffMain([&] {
      chat->setRunState(oxremotesupport::RunState_Initialized, nullptr);
      chat->setRunState(oxremotesupport::RunState_Started, nullptr);
    });
    ui.Pump();
  }

  // Fires the event on the hub, off the main thread, then runs the main queue.
  void Fire(oxshared::eEventType type, const std::shared_ptr<oxshared::CEventProperties>& properties) {
    OffMain([&] { hub->FireEvent(type, properties); });
    ui.Pump();
  }
  void State(std::int32_t sessionId, std::int32_t state) {
    auto properties = std::make_shared<oxshared::CEventProperties>();
    properties->SetInt(oxshared::EventParam::SessionId, sessionId);
    properties->SetInt(oxshared::EventParam::StatefulSessionState, state);
    Fire(oxshared::EventStatefulSessionStateChanged, properties);
  }

  std::vector<std::string> Take() { return journal.Take(); }
  std::vector<std::string> Stack() const {
    std::vector<std::string> shown;
    for (const auto& controller : navigation->viewControllers()) {
      shown.push_back(controller == root ? "root" : screen && controller == screen->viewController() ? "chat" : "?");
    }
    return shown;
  }

  UiDriver ui;
  SessionJournal journal;
  std::shared_ptr<oxshared::CEventHub> hub = std::make_shared<oxshared::CEventHub>();
  std::shared_ptr<RecordingPlatformNotifications> notifications = std::make_shared<RecordingPlatformNotifications>();
  std::shared_ptr<TestModuleManager> manager = std::make_shared<TestModuleManager>(kSession);
  std::shared_ptr<RecordingIncomingEntry> entry = std::make_shared<RecordingIncomingEntry>(kSession, journal);
  std::shared_ptr<oxplatform::ViewController> root;
  std::shared_ptr<oxplatform::NavigationController> navigation;
  std::shared_ptr<oxplatform::Window> window;
  std::shared_ptr<RecordingChatScreen> screen;
  std::shared_ptr<oxgui::CRemoteSupportServerPaneliOS> panel;
};

}  // namespace oxtest::chat_panel
