/*
 * Shows the clipboard bar on a page and checks it from the outside: the label with the number of
 * files, and a click on its button that must reach the delegate. The fixture fills a clipboard
 * with two remote files, gives it to the bar through a view model and puts the bar into a window.
 * The test then opens the page, waits for the label and clicks. The click arrives through the main
 * queue, so the queue has to run before the delegate's count can change.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "core/runtime/NSStringTranslation.h"
#include "platform/Bundle.h"
#include "platform/MainQueue.h"
#include "platform/Screen.h"
#include "platform/ui/Window.h"
#include "tests/support/ScreenPageFixture.h"
#include "ui/filetransfer/FTClipboard.h"
#include "ui/filetransfer/FTClipboardViewController.h"
#include "ui/filetransfer/FTRemoteClipboardViewModel.h"

namespace oxtest::ft_clipboard_screen_page_test {

namespace {

using namespace oxplatform;

class OtherSide : public oxgui::FTClipboardViewControllerDelegate {
 public:
  void showOtherSide() override { ++shown; }
  int shown = 0;
};

// The clipboard bar at the bottom of a partner list's screen, over a
// clipboard of two partner addresses, on the page.
class FTClipboardScreenPageTest : public ScreenPageTest {
 protected:
  void SetUp() override {
    ScreenPageTest::SetUp();
    // The base fixture may have skipped the test or failed. The members then stay null, which is
    // why TearDown checks the window before using it.
    if (IsSkipped() || HasFatalFailure()) return;
    oxhelper::ResetTranslationForTesting();
    oxhelper::SetBundleForTranslation(Bundle::mainBundle());
    clipboard->addFileToClipboard(oxgui::FTURL::remoteURLWithPath("C:/Data/a.txt"));
    clipboard->addFileToClipboard(oxgui::FTURL::remoteURLWithPath("C:/Data/b.txt"));
    bar = std::make_shared<oxgui::FTClipboardViewController>();
    // The view model and the delegate are in place before view() is first asked for below, so the
    // bar has its data when its view appears.
    bar->viewModel = std::make_shared<oxgui::FTRemoteClipboardViewModel>(clipboard, nullptr);
    bar->setDelegate(delegate);
    screen = std::make_shared<ViewController>();
    screen->addChildViewController(bar);
    const Rect bounds = Screen::mainScreen().bounds();
    // Puts the bar along the bottom edge at a height of 44; on a screen 800 high it starts at 756.
    bar->view()->setFrame({0, bounds.height - 44, bounds.width, 44});
    screen->view()->addSubview(bar->view());
    // Completes the containment: the child controller is added first, then its view, and only then
    // is the child told about its parent.
    bar->didMoveToParentViewController(screen.get());
    window = std::make_shared<Window>();
    window->setRootViewController(screen);
    window->makeKeyAndVisible();
    ui.Pump();
  }
  void TearDown() override {
    if (window) window->setHidden(true);
    ui.Pump();
    window.reset();
    screen.reset();
    bar.reset();
    ScreenPageTest::TearDown();
    // The nib registration is shared and outlives the fixture, so it is removed once the bar is
    // released.
    Nib::unregisterNib(oxgui::FTClipboardViewController::kNibName);
    oxhelper::ResetTranslationForTesting();
  }

  std::shared_ptr<oxgui::FTClipboard> clipboard = std::make_shared<oxgui::FTClipboard>();
  std::shared_ptr<OtherSide> delegate = std::make_shared<OtherSide>();
  std::shared_ptr<oxgui::FTClipboardViewController> bar;
  std::shared_ptr<ViewController> screen;
  std::shared_ptr<Window> window;
};

TEST_F(FTClipboardScreenPageTest, TheBarShowsTheCountAndReceiveAndAClickReachesTheOtherSide) {
  ASSERT_TRUE(OpenPage());
  // The number in the label comes from the two addresses added in SetUp; change them together.
  ASSERT_TRUE(WaitShown("label", "2 files selected"));
  Shot("clipboard-bar");
  ASSERT_TRUE(ClickButton("Receive"));
  EXPECT_TRUE(RunMainQueueUntil([&] { return delegate->shown == 1; }, std::chrono::seconds(30)));
  EXPECT_EQ(delegate->shown, 1);
}

}  // namespace
}  // namespace oxtest::ft_clipboard_screen_page_test
