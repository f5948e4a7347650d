#pragma once
// What the chat screen needs around it in a test: the product's English
// texts, its nib, a chat window that records the screen's calls, and the
// screen pushed on the application's navigation controller in a shown
// window. SetUp and TearDown run on the test's main thread.
#include "core/runtime/NSStringTranslation.h"
#include "gui/services/IRemoteSupportChatWindow.h"
#include "platform/Bundle.h"
#include "platform/DeviceProfile.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/Window.h"
#include "ui/chat/ChatViewController.h"
#include "ui/widgets/RSNavigationController.h"

#include <memory>
#include <string>
#include <vector>

namespace oxtest {

class RecordingChatWindow : public oxgui::IRemoteSupportChatWindow {
 public:
  void SendChatMessage(const std::wstring& text) override { sent.push_back(text); }
  void CloseSession() override { ++closes; }
  std::vector<std::wstring> sent;
  int closes = 0;
};

struct ChatScreenWorld {
  // A phone of the width and height unless a profile is given.
  void SetUp(double width = 320, double height = 568) {
    oxplatform::DeviceProfile profile = oxplatform::DefaultDeviceProfile();
    profile.screen.width = width;
    profile.screen.height = height;
    oxplatform::SetDeviceProfile(profile);
    oxhelper::ResetTranslationForTesting();
    oxhelper::SetBundleForTranslation(oxplatform::Bundle::mainBundle());
    oxgui::RegisterChatViewNib();
    chatWindow = std::make_shared<RecordingChatWindow>();
    screen = oxgui::ChatViewController::initWithChatWindow(chatWindow);
    root = std::make_shared<oxplatform::ViewController>();
    navigation = oxplatform::NavigationController::withRootViewController<oxgui::RSNavigationController>(root);
    window = std::make_shared<oxplatform::Window>();
    window->setRootViewController(navigation);
    window->makeKeyAndVisible();
  }
  void Push() { navigation->pushViewController(screen, true); }
  void TearDown() {
    if (window) window->setHidden(true);
    window.reset();
    navigation.reset();
    screen.reset();
    oxplatform::Nib::unregisterNib("ChatView");
    oxhelper::ResetTranslationForTesting();
    oxplatform::ResetDeviceProfile();
  }
  static std::string Tlc(const char* id) { return oxhelper::TLC(id)->ToUtf8(); }

  std::shared_ptr<RecordingChatWindow> chatWindow;
  std::shared_ptr<oxgui::ChatViewController> screen;
  std::shared_ptr<oxplatform::ViewController> root;
  std::shared_ptr<oxplatform::NavigationController> navigation;
  std::shared_ptr<oxplatform::Window> window;
};

}  // namespace oxtest
