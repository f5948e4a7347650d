#pragma once
// The program's wiring launched in this process, on recording stand-ins of the
// network side: the base of the tests that follow a person's road from the
// main screen through the screens the launch registers. `Launch` makes and
// launches the wiring and runs the main queue once; `TakeDownWiring` ends it
// and takes away what every launch registers (the main storyboard and its
// nibs), for the fixture's TearDown.
#include <gtest/gtest.h>

#include <memory>

#include "app/DeviceWiring.h"
#include "app/OXAppDelegate.h"
#include "core/settings/CEventHub.h"
#include "gui/dialogs/IpcDialogCommandHandler.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Storyboard.h"
#include "tests/support/RecordingNetworkSideChannel.h"
#include "tests/support/RecordingSessionManager.h"
#include "tests/support/UiDriver.h"

namespace oxtest {

class LaunchedWiringTest : public ::testing::Test {
 protected:
  oxapplication::DeviceWiring::Parameters Parameters() {
    oxapplication::DeviceWiring::Parameters parameters;
    parameters.sessionManager = sessions_;
    parameters.dialogHandler = handler_;
    parameters.eventHub = hub_;
    return parameters;
  }
  std::shared_ptr<oxplatform::NavigationController> Launch() {
    wiring_.Make(nullptr);
    EXPECT_TRUE(wiring_.Launch());
    driver_.Pump();
    return wiring_.Delegate().rootNavigationController();
  }
  void TakeDownWiring() {
    wiring_.TakeDown();
    driver_.Pump();
    oxplatform::Storyboard::unregisterStoryboard("MainView");
    for (const char* nib : {"KQMainViewController", "LogView", "LogView_iPad", "ChatView"}) {
      oxplatform::Nib::unregisterNib(nib);
    }
  }

  UiDriver driver_;
  std::shared_ptr<RecordingSessionManager> sessions_ = std::make_shared<RecordingSessionManager>();
  std::shared_ptr<oxshared::CEventHub> hub_ = std::make_shared<oxshared::CEventHub>();
  std::shared_ptr<RecordingNetworkSideChannel> channel_ = std::make_shared<RecordingNetworkSideChannel>();
  std::shared_ptr<oxgui::IpcDialogCommandHandler> handler_ = std::make_shared<oxgui::IpcDialogCommandHandler>(channel_);
  oxapplication::DeviceWiring wiring_{Parameters()};
};

}  // namespace oxtest
