/*
 * Drives alerts, action sheets and windows through UiDriver, which taps, types and dumps the
 * visible interface as text. The fixture can put up an alert window above the normal level, whose
 * root controller presents the alerts, and handlers write to a journal or a string what they saw
 * when they ran. Windows and controllers live as long as a test holds them, so each test keeps its
 * own in variables.
 */
#include "tests/support/UiDriver.h"

#include "platform/DeviceProfile.h"
#include "platform/PlatformException.h"
#include "platform/ui/Toolbar.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace oxtest::alert_test {

using namespace oxplatform;
using ::testing::HasSubstr;

PlatformStringRef S(const char* text) { return PlatformString::StringWithUtf8(text); }
std::string Text(const PlatformStringRef& text) { return text ? text->ToUtf8() : std::string("(nil)"); }

class AlertTest : public ::testing::Test {
 protected:
  // The device profile is shared by the whole process, and one test turns it into a tablet's.
  void TearDown() override { ResetDeviceProfile(); }

  // A window one level above the normal one with a root controller, as an
  // alert presenter makes it.
  void MakeAlertWindow() {
    alertWindow_ = std::make_shared<Window>();
    alertWindow_->setWindowLevel(Window::kNormalLevel + 1);
    root_ = std::make_shared<ViewController>();
    alertWindow_->setRootViewController(root_);
    alertWindow_->setHidden(false);
  }
  // The handler notes what the root presents at the moment it runs, which shows whether the alert
  // was gone by then. It keeps the journal by reference and the title as a bare pointer, so the
  // journal must outlive the alert and titles should be literals.
  std::shared_ptr<AlertController> Alert(const char* title, std::vector<std::string>& journal) {
    auto alert = AlertController::alertControllerWithTitle(S(title), S("message"), AlertControllerStyle::Alert);
    alert->addAction(AlertAction::actionWithTitle(S("OK"), AlertActionStyle::Default, [this, &journal, title](
                                                                                           AlertAction&) {
      const auto shown = root_->presentedViewController();
      journal.push_back(std::string(title) + " handler: root presents " + (shown ? Text(shown->title()) : "nothing"));
    }));
    return alert;
  }

  UiDriver driver_;
  std::shared_ptr<Window> alertWindow_;
  std::shared_ptr<ViewController> root_;
};

TEST_F(AlertTest, ATapDismissesTheAlertBeforeItsHandlerRuns) {
  MakeAlertWindow();
  std::vector<std::string> journal;
  auto a1 = Alert("A1", journal);
  ASSERT_TRUE(root_->presentViewController(a1, true));
  EXPECT_EQ(driver_.TopAlert(), a1);
  EXPECT_TRUE(driver_.TapAlertAction("OK"));
  EXPECT_EQ(journal, (std::vector<std::string>{"A1 handler: root presents nothing"}));

  // Stacked: the second alert is presented on the first.
  a1 = Alert("A1", journal);
  auto a2 = Alert("A2", journal);
  ASSERT_TRUE(root_->presentViewController(a1, true));
  ASSERT_TRUE(a1->presentViewController(a2, true));
  EXPECT_EQ(driver_.TopAlert(), a2);
  EXPECT_TRUE(driver_.TapAlertAction("OK"));
  // Tapping dismisses only the alert on top: A2 is gone when its handler runs, but the root still
  // presents A1.
  EXPECT_EQ(journal.back(), "A2 handler: root presents A1");
  EXPECT_EQ(driver_.TopAlert(), a1);
  EXPECT_TRUE(driver_.TapAlertAction("OK"));
  EXPECT_EQ(journal.back(), "A1 handler: root presents nothing");
  EXPECT_FALSE(driver_.TopAlert());
}

TEST_F(AlertTest, ADisabledActionCannotBeTappedAndTheAlertStays) {
  MakeAlertWindow();
  std::vector<std::string> journal;
  auto alert = Alert("A", journal);
  alert->actions()[0]->setEnabled(false);
  ASSERT_TRUE(root_->presentViewController(alert, false));
  // A refused tap returns false, runs no handler and leaves the alert presented.
  EXPECT_FALSE(alert->tapAction(alert->actions()[0]));
  EXPECT_TRUE(journal.empty());
  EXPECT_EQ(root_->presentedViewController(), alert);
  // Same title, but never added to this alert, so the title alone does not make an action
  // tappable.
  auto foreign = AlertAction::actionWithTitle(S("OK"), AlertActionStyle::Default, nullptr);
  EXPECT_FALSE(alert->tapAction(foreign));
  const std::string dump = driver_.Dump();
  // MakeAlertWindow sets the level to kNormalLevel + 1, which the dump prints as 1.
  EXPECT_THAT(dump, HasSubstr("level=1"));
  EXPECT_THAT(dump, HasSubstr("alert \"A\" \"message\" [OK (default, disabled)]"));
}

TEST_F(AlertTest, TextFieldsAreSetUpByHandlersAndTypedInto) {
  MakeAlertWindow();
  auto alert = AlertController::alertControllerWithTitle(S("Password"), nullptr, AlertControllerStyle::Alert);
  alert->addTextFieldWithConfigurationHandler([](TextField& field) {
    field.setSecureTextEntry(true);
    field.setText(S("pre"));
  });
  std::string received;
  // Captures the alert by reference; a copied shared pointer would make the alert hold itself
  // through its own action and never be freed.
  alert->addAction(AlertAction::actionWithTitle(S("OK"), AlertActionStyle::Default, [&](AlertAction&) {
    received = Text(alert->textFields()[0]->text());
  }));
  alert->addAction(AlertAction::actionWithTitle(S("Cancel"), AlertActionStyle::Cancel, nullptr));
  // An alert takes one Cancel action at most; the second is refused with an exception.
  EXPECT_THROW(alert->addAction(AlertAction::actionWithTitle(S("Also cancel"), AlertActionStyle::Cancel, nullptr)),
               PlatformException);
  ASSERT_TRUE(root_->presentViewController(alert, true));
  ASSERT_EQ(alert->textFields().size(), 1u);
  EXPECT_TRUE(alert->textFields()[0]->isSecureTextEntry());
  EXPECT_TRUE(driver_.TypeText(*alert->textFields()[0], "word"));
  // Seven stars stand for "preword": typing adds "word" to the "pre" set by the configuration
  // handler and does not replace it.
  EXPECT_THAT(driver_.Dump(), HasSubstr("text=\"*******\""));  // typed text never shows
  EXPECT_TRUE(driver_.TapAlertAction("OK"));
  EXPECT_EQ(received, "preword");
}

TEST_F(AlertTest, ASheetPointsAtItsAnchorAndRaisesOnATabletWithoutOne) {
  auto window = std::make_shared<Window>();
  auto root = std::make_shared<ViewController>();
  window->setRootViewController(root);
  window->makeKeyAndVisible();
  auto sheet = AlertController::alertControllerWithTitle(nullptr, nullptr, AlertControllerStyle::ActionSheet);
  sheet->addAction(AlertAction::actionWithTitle(S("Cancel"), AlertActionStyle::Cancel, nullptr));
  sheet->addAction(AlertAction::actionWithTitle(S("Delete"), AlertActionStyle::Destructive, nullptr));
  // Text fields belong to the Alert style; a sheet raises even when the handler is null.
  EXPECT_THROW(sheet->addTextFieldWithConfigurationHandler(nullptr), PlatformException);

  DeviceProfile tablet = DefaultDeviceProfile();
  tablet.idiom = UserInterfaceIdiom::Pad;
  SetDeviceProfile(tablet);
  // On the Pad idiom a sheet needs an anchor. The failed attempt leaves nothing presented, and the
  // same sheet can be presented once its popover has a bar button item.
  EXPECT_THROW(root->presentViewController(sheet, true), PlatformException);
  EXPECT_FALSE(root->presentedViewController());
  auto item = BarButtonItem::itemWithSystemItem(BarButtonSystemItem::Action);
  ASSERT_TRUE(sheet->popoverPresentationController());
  sheet->popoverPresentationController()->setBarButtonItem(item);
  EXPECT_TRUE(root->presentViewController(sheet, true));
  EXPECT_EQ(sheet->popoverPresentationController()->barButtonItem(), item);
  EXPECT_THAT(driver_.Dump(), HasSubstr("action sheet \"\" \"\" [Cancel (cancel)] [Delete (destructive)]"));
  EXPECT_TRUE(driver_.TapAlertAction("Cancel"));
  EXPECT_FALSE(root->presentedViewController());
}

TEST_F(AlertTest, TheApplicationKnowsItsWindowsOnlyWhileTheirHoldersKeepThem) {
  auto main = std::make_shared<Window>();
  main->setRootViewController(std::make_shared<ViewController>());
  main->makeKeyAndVisible();
  MakeAlertWindow();
  // Both windows are visible, but only the first was made key, and showing the second with
  // setHidden does not change that.
  EXPECT_EQ(Window::windows(), (std::vector<std::shared_ptr<Window>>{main, alertWindow_}));  // by level
  EXPECT_EQ(Window::keyWindow(), main);
  std::weak_ptr<Window> alertWindow = alertWindow_;
  alertWindow_.reset();
  root_.reset();
  // Neither the list of windows nor the root controller keeps a window alive; dropping the last
  // outside pointer removes it from windows().
  EXPECT_TRUE(alertWindow.expired());
  EXPECT_EQ(Window::windows(), (std::vector<std::shared_ptr<Window>>{main}));
  // Being the key window does not keep it alive either, so keyWindow() is then null.
  main.reset();
  EXPECT_FALSE(Window::keyWindow());
  EXPECT_TRUE(Window::windows().empty());
}

// A screen with one bar button that opens a sheet; choosing "Options" there is recorded in chosen.
class MenuScreen : public ViewController {
 public:
  void viewDidLoad() override {
    toolbar = std::make_shared<Toolbar>(Rect{view()->bounds().width - 60, 30, 60, 30});
    auto item = BarButtonItem::itemWithSystemItem(BarButtonSystemItem::Action);
    // shared_from_this gives a pointer to the base class, hence the cast. It requires that a
    // shared pointer already owns the screen, so it must be created as with make_shared.
    item->setTarget(std::static_pointer_cast<MenuScreen>(shared_from_this()), &MenuScreen::OnActionButton);
    toolbar->setItems({item});
    view()->addSubview(toolbar);
  }
  void OnActionButton() {
    auto sheet = AlertController::alertControllerWithTitle(nullptr, nullptr, AlertControllerStyle::ActionSheet);
    sheet->addAction(AlertAction::actionWithTitle(S("Options"), AlertActionStyle::Default, [this](AlertAction&) {
      chosen = "Options";
    }));
    // The anchor is set before presenting, so the sheet can also be shown on a tablet, where it
    // would raise without one.
    sheet->popoverPresentationController()->setBarButtonItem(toolbar->items()[0]);
    presentViewController(sheet, true);
  }
  std::shared_ptr<Toolbar> toolbar;
  std::string chosen;
};

TEST_F(AlertTest, TheDriverTapsABarItemThenTheSheetItOpens) {
  auto window = std::make_shared<Window>();
  auto screen = std::make_shared<MenuScreen>();
  window->setRootViewController(screen);
  window->makeKeyAndVisible();
  // The toolbar is made in viewDidLoad, so the view must be loaded before the next line reaches
  // into it.
  driver_.Pump();
  EXPECT_TRUE(driver_.TapBarItem(*screen->toolbar->items()[0]));
  // The bar's left edge is the view's width less 60, so 315 means a view 375 wide.
  EXPECT_THAT(driver_.Dump(), HasSubstr("Toolbar (315, 30, 60, 30) [BarButtonItem system=9]"));
  EXPECT_TRUE(driver_.TapAlertAction("Options"));
  EXPECT_EQ(screen->chosen, "Options");
}

}  // namespace oxtest::alert_test
