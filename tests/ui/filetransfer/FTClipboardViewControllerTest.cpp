/*
 * Checks the clipboard bar as a child of a container screen in a shown window, with taps and
 * rotations sent through a UiDriver. A test changes the shared clipboard or the view model's
 * action, and the bar is expected to pick the change up by itself, so the checks read its label
 * and button title straight afterwards. Show has to come before any tap, because it builds the
 * container and the window that the bar lives in. Taps are judged by their effect: delegate
 * counters, a log line, or the screen the container ends up presenting.
 */
#include "ui/filetransfer/FTClipboardViewController.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "core/runtime/NSStringTranslation.h"
#include "platform/Bundle.h"
#include "platform/DeviceProfile.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/Window.h"
#include "tests/support/LogCapture.h"
#include "tests/support/UiDriver.h"
#include "ui/filetransfer/FTClipboard.h"
#include "ui/filetransfer/FTRemoteClipboardViewModel.h"

namespace oxtest::ft_clipboard_view_controller_test {

namespace {

using namespace oxplatform;
using oxgui::FTClipboard;
using oxgui::FTClipboardViewController;
using oxgui::FTClipboardViewModel;
using oxgui::FTRemoteClipboardViewModel;
using oxgui::FTURL;

// A null string becomes "(nil)", so a title that was never set can't pass for an empty one. The
// checks against "" below rely on that difference.
std::string Text(const PlatformStringRef& text) { return text ? text->ToUtf8() : std::string("(nil)"); }

// Counts calls instead of setting flags, so that a single tap delivered twice fails a check for 1.
class RecordingDelegate : public oxgui::FTClipboardViewControllerDelegate {
 public:
  void transferFiles() override { ++transfers; }
  void showOtherSide() override { ++otherSides; }
  int transfers = 0;
  int otherSides = 0;
};

// Implements neither operation.
class SilentDelegate : public oxgui::FTClipboardViewControllerDelegate {};

// Adds nothing to the interface: the connect test needs just an object whose address it can
// compare.
class Factories : public oxgui::FTConnectViewModelFactoriesInterface {};

// Target of the showConnect segue. It has to be a screen, to be presented, and a receiver, to be
// given the factories; it keeps them so that the test can compare the pointer.
class ConnectScreen : public ViewController, public oxgui::FTConnectViewModelFactoriesReceiver {
 public:
  void setViewModelFactories(std::shared_ptr<oxgui::FTConnectViewModelFactoriesInterface> given) override {
    factories = std::move(given);
  }
  std::shared_ptr<oxgui::FTConnectViewModelFactoriesInterface> factories;
};

// The bar embedded at the bottom of a screen in a shown window, on a phone
// 414 points wide (regular width in landscape), with the product's texts.
class FTClipboardViewControllerTest : public ::testing::Test {
 protected:
  // Translation and device profile are set through free functions and outlive a test object, so
  // they are brought to a known state here and put back in TearDown.
  void SetUp() override {
    oxhelper::ResetTranslationForTesting();
    oxhelper::SetBundleForTranslation(Bundle::mainBundle());
    DeviceProfile profile;
    profile.screen.width = 414;
    profile.screen.height = 736;
    SetDeviceProfile(profile);
  }
  // The window is hidden and the driver pumped while container and window still exist, so work set
  // off by hiding finds its objects alive. The storyboard name is dropped after each test,
  // including those that never registered it.
  void TearDown() override {
    if (window) window->setHidden(true);
    driver.Pump();
    window.reset();
    container.reset();
    Nib::unregisterNib(FTClipboardViewController::kNibName);
    Storyboard::unregisterStoryboard("FTClipboardTest");
    oxhelper::ResetTranslationForTesting();
    ResetDeviceProfile();
  }

  // Puts the model into the bar before asking for its view, so the first display already has data.
  // Without a bar argument a plain one is made; the connect test passes one that came from a
  // storyboard, since a segue needs that origin. A second call replaces the fixture's container
  // and window, so the earlier window should be hidden first.
  std::shared_ptr<FTClipboardViewController> Show(std::shared_ptr<FTClipboardViewModel> model,
                                                  std::shared_ptr<FTClipboardViewController> bar = nullptr) {
    if (!bar) bar = std::make_shared<FTClipboardViewController>();
    bar->viewModel = std::move(model);
    container = std::make_shared<ViewController>();
    // The containment calls go in the platform's order: add the child, add its view, then tell the
    // child that the move is complete.
    container->addChildViewController(bar);
    container->view()->addSubview(bar->view());
    bar->didMoveToParentViewController(container.get());
    window = std::make_shared<Window>();
    window->setRootViewController(container);
    window->makeKeyAndVisible();
    driver.Pump();
    return bar;
  }

  UiDriver driver;
  // Shared with the view models of a test. Changing it directly stands for marking files elsewhere
  // in the program.
  std::shared_ptr<FTClipboard> clipboard = std::make_shared<FTClipboard>();
  std::shared_ptr<ViewController> container;
  std::shared_ptr<Window> window;
};

// Nothing calls the bar between a change and the check, so the label has to follow the count on
// its own: 0, 1, 2, and back to 0. Zero takes the plural form.
TEST_F(FTClipboardViewControllerTest, TheCountLabelUsesTheSingularForOneAndThePluralOtherwise) {
  const auto bar = Show(std::make_shared<FTClipboardViewModel>(clipboard));
  EXPECT_EQ(Text(bar->itemCountLabel->text()), "0 files selected");
  clipboard->addFileToClipboard(FTURL::localURLWithPath("/a"));
  EXPECT_EQ(Text(bar->itemCountLabel->text()), "1 file selected");
  clipboard->addFileToClipboard(FTURL::localURLWithPath("/b"));
  EXPECT_EQ(Text(bar->itemCountLabel->text()), "2 files selected");
  // The reset button empties the clipboard.
  ASSERT_TRUE(driver.TapButton(*bar->resetButton));
  EXPECT_EQ(clipboard->itemCount(), 0u);
  EXPECT_EQ(Text(bar->itemCountLabel->text()), "0 files selected");
}

// Widths are passed in by hand, without turning the device. Actions 3 and 4 read the same at both
// widths, while 0 and 6, on either side of the titled range 1 to 5, give an empty title instead of
// a missing one.
TEST_F(FTClipboardViewControllerTest, TheTitleFollowsTheActionAndTheWidthClass) {
  const auto model = std::make_shared<FTRemoteClipboardViewModel>(clipboard, nullptr);
  const auto bar = Show(model);
  const TraitCollection compact{UserInterfaceIdiom::Phone, SizeClass::Compact, SizeClass::Regular};
  const TraitCollection regular{UserInterfaceIdiom::Phone, SizeClass::Regular, SizeClass::Compact};
  const struct {
    std::uint32_t action;
    const char* compact;
    const char* regular;
  } cases[] = {
      {0, "", ""},
      {1, "Send", "Send to partner"},
      {2, "Receive", "Receive from partner"},
      {3, "Drop here", "Drop here"},
      {4, "Drop here", "Drop here"},
      {5, "Connect", "Connect to partner"},
      {6, "", ""},
  };
  for (const auto& c : cases) {
    model->setButtonAction(c.action);  // retitles with the current (compact) width
    EXPECT_EQ(Text(bar->clipboardCopyPasteButton->titleForState(ControlState::kNormal)), c.compact) << c.action;
    bar->updateButtonTitleWithTraitCollection(regular);
    EXPECT_EQ(Text(bar->clipboardCopyPasteButton->titleForState(ControlState::kNormal)), c.regular) << c.action;
    // Going back to compact shows that the short title is restored, for example "Send to partner"
    // to "Send" for action 1.
    bar->updateButtonTitleWithTraitCollection(compact);
    EXPECT_EQ(Text(bar->clipboardCopyPasteButton->titleForState(ControlState::kNormal)), c.compact) << c.action;
  }
}

// Here neither the action nor the width is set by the test: the action comes from the kind of
// entries in the clipboard, the width from real rotations.
TEST_F(FTClipboardViewControllerTest, PartnerEntriesOnAPartnerListAreReceivedAndTheTitleTurnsWithTheDevice) {
  const auto bar = Show(std::make_shared<FTRemoteClipboardViewModel>(clipboard, nullptr));
  EXPECT_EQ(Text(bar->clipboardCopyPasteButton->titleForState(ControlState::kNormal)), "");
  clipboard->addFileToClipboard(FTURL::remoteURLWithPath("C:/a"));
  clipboard->addFileToClipboard(FTURL::remoteURLWithPath("C:/b"));
  EXPECT_EQ(bar->viewModel->buttonAction(), 2u);
  EXPECT_EQ(Text(bar->clipboardCopyPasteButton->titleForState(ControlState::kNormal)), "Receive");
  // Turning the 414 by 736 screen gives a width of 736 points, which counts as regular; the bar
  // must retitle itself on that change.
  ASSERT_TRUE(driver.Rotate(InterfaceOrientation::LandscapeLeft));
  EXPECT_EQ(bar->traitCollection().horizontalSizeClass, SizeClass::Regular);
  EXPECT_EQ(Text(bar->clipboardCopyPasteButton->titleForState(ControlState::kNormal)), "Receive from partner");
  ASSERT_TRUE(driver.Rotate(InterfaceOrientation::Portrait));
  EXPECT_EQ(Text(bar->clipboardCopyPasteButton->titleForState(ControlState::kNormal)), "Receive");
  // After a reset the action stays 2.
  clipboard->resetClipboard();
  EXPECT_EQ(bar->viewModel->buttonAction(), 2u);
  EXPECT_EQ(Text(bar->clipboardCopyPasteButton->titleForState(ControlState::kNormal)), "Receive");
}

TEST_F(FTClipboardViewControllerTest, ATapDoesWhatTheActionSaysAndOnlyWhatTheDelegateImplements) {
  const auto model = std::make_shared<FTRemoteClipboardViewModel>(clipboard, nullptr);
  const auto bar = Show(model);
  const auto delegate = std::make_shared<RecordingDelegate>();
  // The bar doesn't keep its delegate alive, so the test holds it in a local variable for as long
  // as calls are expected.
  bar->setDelegate(delegate);
  // Actions 1 and 2 ask for the other side, 3 and 4 start a transfer, 0 and 6 do neither. Action 5
  // is left to the next test because it goes through a segue instead of the delegate.
  const struct {
    std::uint32_t action;
    int otherSides, transfers;
  } cases[] = {{0, 0, 0}, {1, 1, 0}, {2, 1, 0}, {3, 0, 1}, {4, 0, 1}, {6, 0, 0}};
  for (const auto& c : cases) {
    // Cleared for each row, so the expected numbers are per tap and not running totals.
    delegate->otherSides = delegate->transfers = 0;
    model->setButtonAction(c.action);
    ASSERT_TRUE(driver.TapButton(*bar->clipboardCopyPasteButton)) << c.action;
    EXPECT_EQ(delegate->otherSides, c.otherSides) << c.action;
    EXPECT_EQ(delegate->transfers, c.transfers) << c.action;
  }
  // A delegate that implements neither, and one that has gone: nothing.
  const auto silent = std::make_shared<SilentDelegate>();
  bar->setDelegate(silent);
  // Actions 1 to 4 cover both delegate operations. The calls land in the interface's own defaults,
  // so the check is that the tap goes through.
  for (std::uint32_t action = 1; action <= 4; ++action) {
    model->setButtonAction(action);
    EXPECT_TRUE(driver.TapButton(*bar->clipboardCopyPasteButton));
  }
  bar->setDelegate(std::make_shared<RecordingDelegate>());  // released at once
  // The temporary delegate died at the end of the statement above. A null here shows that the bar
  // holds it weakly; the tap that follows, with action 4 still set, must cope with that.
  EXPECT_EQ(bar->delegate(), nullptr);
  EXPECT_TRUE(driver.TapButton(*bar->clipboardCopyPasteButton));
  EXPECT_EQ(container->presentedViewController(), nullptr);
}

// A bar made directly belongs to no storyboard, so the segue can't be found and the tap leaves a
// log line. The second half repeats the tap on a bar instantiated from a storyboard, where the
// segue exists.
TEST_F(FTClipboardViewControllerTest, ConnectRunsTheSegueThatHandsOnTheFactoriesOrSaysThereIsNone) {
  const auto model = std::make_shared<FTRemoteClipboardViewModel>(clipboard, nullptr);
  {
    const auto bar = Show(model);
    model->setButtonAction(5);
    LogCapture log;
    ASSERT_TRUE(driver.TapButton(*bar->clipboardCopyPasteButton));
    EXPECT_TRUE(log.Contains(L"FTClipboardViewController: no segue showConnect", 300));
    EXPECT_EQ(container->presentedViewController(), nullptr);
    // The first window is taken down before the second Show replaces it, so the two never compete
    // for the driver's taps.
    window->setHidden(true);
    driver.Pump();
  }
  auto storyboard = std::make_shared<Storyboard>("FTClipboardTest");
  storyboard->addScene("bar", [] { return std::make_shared<FTClipboardViewController>(); });
  storyboard->addScene("connect", [] { return std::make_shared<ConnectScreen>(); });
  storyboard->addSegue("bar", "showConnect", "connect", SegueKind::Present);
  Storyboard::registerStoryboard(storyboard);
  const auto bar = std::dynamic_pointer_cast<FTClipboardViewController>(
      storyboard->instantiateViewControllerWithIdentifier("bar"));
  ASSERT_TRUE(bar);
  // Must be set before the tap, as the factories are handed on while the segue runs.
  bar->connectViewModelFactories = std::make_shared<Factories>();
  Show(model, bar);
  // The model still carries action 5 from the first half, so it isn't set again.
  ASSERT_TRUE(driver.TapButton(*bar->clipboardCopyPasteButton));
  // The presented screen is found on the container and not on the bar, which is just an embedded
  // child.
  const auto connect = std::dynamic_pointer_cast<ConnectScreen>(container->presentedViewController());
  ASSERT_TRUE(connect);
  EXPECT_EQ(connect->factories, bar->connectViewModelFactories);
}

}  // namespace
}  // namespace oxtest::ft_clipboard_view_controller_test
