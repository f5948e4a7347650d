/*
 * Puts view controllers into windows and containers and checks which calls reach them, in what
 * order, and how they are linked afterwards. Journaled writes its life cycle and segue
 * preparations into the one g_journal, so the entries of several controllers form a single
 * sequence. The fixture empties the journal before a test and afterwards resets the warning
 * reporter, the device profile and two registered names, which would otherwise outlive it. A test
 * builds a hierarchy, shows it, drives it by pushes, presentations, segues or the driver, and then
 * compares the journal and the links.
 */
#include "tests/support/UiDriver.h"

#include "platform/DeviceProfile.h"
#include "platform/PlatformException.h"
#include "platform/ui/ActivityViewController.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/TabBarController.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace oxtest::controller_test {

using namespace oxplatform;

PlatformStringRef S(const char* text) { return PlatformString::StringWithUtf8(text); }

// Every controller writes its life into one journal.
std::vector<std::string> g_journal;

class Journaled : public ViewController {
 public:
  // In name(std::move(name)) the outer name is the member and the inner one the parameter.
  explicit Journaled(std::string name, std::string nib = "") : ViewController(std::move(nib)), name(std::move(name)) {}
  void viewDidLoad() override { g_journal.push_back(name + " load"); }
  void viewWillAppear(bool) override { g_journal.push_back(name + " willAppear"); }
  void viewDidAppear(bool) override { g_journal.push_back(name + " didAppear"); }
  void viewWillDisappear(bool) override { g_journal.push_back(name + " willDisappear"); }
  void viewDidDisappear(bool) override { g_journal.push_back(name + " didDisappear"); }
  // The cast of the destination is unchecked, so a segue leaving a Journaled must lead to a
  // Journaled. The suffix " from self" is written only when the sender is this controller, which
  // lets a test see whether the sender was handed through.
  void prepareForSegue(StoryboardSegue& segue, const void* sender) override {
    g_journal.push_back(name + " prepare " + segue.identifier() + " to " +
                        static_cast<Journaled&>(*segue.destinationViewController()).name +
                        (sender == this ? " from self" : ""));
  }
  unsigned supportedInterfaceOrientations() const override {
    // A mask of 0 means the test has made no choice, and the base class answers by device: all but
    // upside down with the default profile, all on a tablet.
    return mask ? mask : ViewController::supportedInterfaceOrientations();
  }
  std::string name;
  unsigned mask = 0;
  // Null until a nib's builder fills it for its owner.
  std::shared_ptr<Label> outlet;
};

class ControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_journal.clear();
    // The reporter captures this fixture, so TearDown has to take it away again; a warning
    // reported later would write into a destroyed vector.
    SetPlatformWarningReporter([this](const std::string& text) { warnings_.push_back(text); });
  }
  void TearDown() override {
    SetPlatformWarningReporter(nullptr);
    // Some tests leave a tablet profile behind; without the reset the next test would run on a
    // tablet.
    ResetDeviceProfile();
    // This runs after every test here, including those that registered neither name.
    Storyboard::unregisterStoryboard("Main");
    Nib::unregisterNib("LogView");
  }
  // The root goes in before the window becomes visible. Callers keep the returned window in a
  // local so that it lives as long as the test needs its controllers on screen.
  std::shared_ptr<Window> Show(const std::shared_ptr<ViewController>& root) {
    auto window = std::make_shared<Window>();
    window->setRootViewController(root);
    window->makeKeyAndVisible();
    return window;
  }

  UiDriver driver_;
  std::vector<std::string> warnings_;
};

TEST_F(ControllerTest, ANavigationStackMakesItsControllersAppearAndDisappearInTurn) {
  auto first = std::make_shared<Journaled>("first");
  auto second = std::make_shared<Journaled>("second");
  auto navigation = NavigationController::withRootViewController(first);
  EXPECT_TRUE(g_journal.empty());  // nothing loads before it is needed
  const auto window = Show(navigation);
  // The old top disappears completely before the new one even loads: "first didDisappear" stands
  // ahead of "second load" in the journal.
  navigation->pushViewController(second, true);
  EXPECT_EQ(navigation->topViewController(), second);
  EXPECT_EQ(second->navigationController(), navigation);
  EXPECT_EQ(navigation->popViewControllerAnimated(true), second);
  // second is pushed again after its pop and keeps its view, so the journal has "second load" only
  // once.
  navigation->pushViewController(second, false);
  // The result lists the controllers that were removed, here just the one above the root.
  EXPECT_EQ(navigation->popToRootViewControllerAnimated(false), (std::vector<std::shared_ptr<ViewController>>{second}));
  EXPECT_EQ(navigation->popViewControllerAnimated(false), nullptr);  // the root stays
  // The 20 entries add up as 3 for showing first, 5 for the first push with its load, and 4 each
  // for the pop, the second push and the pop to the root. The refused pop adds none. Animated and
  // plain changes write the same calls.
  EXPECT_THAT(g_journal, ::testing::ElementsAre(
                             "first load", "first willAppear", "first didAppear", "first willDisappear",
                             "first didDisappear", "second load", "second willAppear", "second didAppear",
                             "second willDisappear", "second didDisappear", "first willAppear", "first didAppear",
                             "first willDisappear", "first didDisappear", "second willAppear", "second didAppear",
                             "second willDisappear", "second didDisappear", "first willAppear", "first didAppear"));
  // first is already on the stack as its root, and the same controller cannot be on it twice.
  EXPECT_THROW(navigation->pushViewController(first, false), PlatformException);

  navigation->setNavigationBarHidden(true, false);
  EXPECT_TRUE(navigation->navigationBar()->isHidden());
  // This reports the animated argument of the latest change, not whether the bar is visible.
  EXPECT_FALSE(navigation->lastNavigationBarChangeAnimated());
  navigation->setNavigationBarHidden(false, true);
  EXPECT_TRUE(navigation->lastNavigationBarChangeAnimated());
  // The title is set after the controller is on screen, and the bar's top item must follow it.
  first->setTitle(S("Options"));
  EXPECT_EQ(navigation->navigationBar()->topItem()->title()->ToUtf8(), "Options");
  EXPECT_TRUE(NavigationBar::supportsBarTintColor());
  NavigationBar::SetBarTintColorSupportedForTesting(false);
  EXPECT_FALSE(NavigationBar::supportsBarTintColor());
  // The flag is static and TearDown does not touch it, so the test itself puts it back to true for
  // those that follow.
  NavigationBar::SetBarTintColorSupportedForTesting(true);
}

TEST_F(ControllerTest, OnePresentationPerControllerAndDismissalRemovesWhatIsAbove) {
  auto a = std::make_shared<Journaled>("a");
  const auto window = Show(a);
  auto b = std::make_shared<Journaled>("b");
  auto c = std::make_shared<Journaled>("c");
  auto d = std::make_shared<Journaled>("d");
  int completions = 0;
  EXPECT_TRUE(a->presentViewController(b, true, [&] { ++completions; }));
  // A second presentation from the same controller returns false and warns. Its completion is
  // dropped as well: after the pump the count is 1, not 2.
  EXPECT_FALSE(a->presentViewController(c, true, [&] { ++completions; }));  // refused
  ASSERT_EQ(warnings_.size(), 1u);
  EXPECT_THAT(warnings_[0], ::testing::HasSubstr("which already presents Journaled: refused"));
  EXPECT_EQ(completions, 0);  // the next pass
  // A completion is not called inside presentViewController but waits for the next pass, which
  // Pump runs.
  driver_.Pump();
  EXPECT_EQ(completions, 1);
  // From here the chain is a, b, c, d, each presenting the next.
  EXPECT_TRUE(b->presentViewController(c, false));
  EXPECT_TRUE(c->presentViewController(d, false));
  EXPECT_EQ(c->presentingViewController(), b);

  // With nothing above it, d passes the dismissal on to its presenter c, which then has no
  // presentation left.
  d->dismissViewControllerAnimated(false);  // presents nothing: it goes
  EXPECT_EQ(c->presentedViewController(), nullptr);
  // The dismissal cleared the links on both sides, so the same d can be presented again.
  EXPECT_TRUE(c->presentViewController(d, false));
  // Dismissing removes what is above the receiver and leaves the receiver itself: c and d go,
  // while b stays presented by a.
  b->dismissViewControllerAnimated(false, [&] { ++completions; });  // presents c: c and d go
  EXPECT_EQ(b->presentedViewController(), nullptr);
  EXPECT_EQ(d->presentingViewController(), nullptr);
  EXPECT_EQ(a->presentedViewController(), b);
  driver_.Pump();
  EXPECT_EQ(completions, 2);
  a->dismissViewControllerAnimated(false);
  EXPECT_EQ(a->presentedViewController(), nullptr);
  // d went away twice: once by its own dismissal, once when b removed everything above it.
  EXPECT_EQ(std::count(g_journal.begin(), g_journal.end(), "d didDisappear"), 2);
}

TEST_F(ControllerTest, AChildPresentsThroughItsTopMostParent) {
  auto child = std::make_shared<Journaled>("child");
  auto navigation = NavigationController::withRootViewController(child);
  const auto window = Show(navigation);
  auto sheet = std::make_shared<Journaled>("sheet");
  // The child sits inside a navigation controller, so the presentation is recorded there: the
  // sheet names navigation as its presenter. Asking the child for its presented controller still
  // finds the sheet.
  EXPECT_TRUE(child->presentViewController(sheet, false));
  EXPECT_EQ(navigation->presentedViewController(), sheet);
  EXPECT_EQ(child->presentedViewController(), sheet);
  EXPECT_EQ(sheet->presentingViewController(), navigation);
  EXPECT_EQ(navigation->visibleViewController(), sheet);
  // The dismissal takes the same way up: the child asks, and the sheet goes from navigation.
  child->dismissViewControllerAnimated(false);
  EXPECT_EQ(navigation->visibleViewController(), child);
}

TEST_F(ControllerTest, StoryboardsNibsAndSeguesRegisteredInCode) {
  auto storyboard = std::make_shared<Storyboard>("Main");
  // A scene is an identifier and a factory; segues refer to scenes by these identifiers.
  storyboard->addScene("first", [] { return std::make_shared<Journaled>("first"); });
  storyboard->addScene("second", [] { return std::make_shared<Journaled>("second"); });
  storyboard->setInitialScene("first");
  storyboard->addSegue("first", "showSecond", "second", SegueKind::Show);
  storyboard->addSegue("first", "presentSecond", "second", SegueKind::Present);
  Storyboard::registerStoryboard(storyboard);

  // Unknown storyboards and unknown scenes give null rather than an exception, so callers have to
  // test the result.
  EXPECT_FALSE(Storyboard::storyboardWithName("Absent"));
  const auto loaded = Storyboard::storyboardWithName("Main");
  ASSERT_TRUE(loaded);
  EXPECT_FALSE(loaded->instantiateViewControllerWithIdentifier("absent"));
  auto first = std::dynamic_pointer_cast<Journaled>(loaded->instantiateInitialViewController());
  ASSERT_TRUE(first);
  EXPECT_EQ(first->storyboardIdentifier(), "first");
  auto navigation = NavigationController::withRootViewController(first);
  const auto window = Show(navigation);
  // Showing the controllers has already written load and appear entries; without clearing, front()
  // below would not be the preparation.
  g_journal.clear();
  // An unknown segue fails before prepareForSegue is called, which the empty journal shows.
  EXPECT_FALSE(first->performSegueWithIdentifier("absent", first.get()));
  EXPECT_TRUE(g_journal.empty());
  EXPECT_TRUE(first->performSegueWithIdentifier("showSecond", first.get()));
  // The preparation comes ahead of whatever the push writes, so the source can still set up the
  // destination before it loads.
  EXPECT_EQ(g_journal.front(), "first prepare showSecond to second from self");
  EXPECT_EQ(std::dynamic_pointer_cast<Journaled>(navigation->topViewController())->name, "second");
  navigation->popViewControllerAnimated(false);
  EXPECT_TRUE(first->performSegueWithIdentifier("presentSecond", nullptr));
  // first is a child of navigation, so the controller presented by its segue is found on
  // navigation.
  EXPECT_EQ(std::dynamic_pointer_cast<Journaled>(navigation->presentedViewController())->name, "second");

  // The builder receives the owner, fills its outlet and returns the root view. The cast is
  // unchecked, so this nib may only be loaded by a Journaled.
  Nib::registerNib("LogView", [](ViewController& owner) {
    auto view = std::make_shared<View>(Rect{0, 0, 320, 480});
    auto label = std::make_shared<Label>();
    view->addSubview(label);
    static_cast<Journaled&>(owner).outlet = label;
    return view;
  });
  EXPECT_TRUE(Nib::exists("LogView"));
  EXPECT_FALSE(Nib::exists("LogView_iPad"));
  auto fromNib = std::make_shared<Journaled>("log", "LogView");
  // Asking for the view is what runs the builder, so the outlet must be read after this line.
  EXPECT_EQ(fromNib->view()->frame(), (Rect{0, 0, 320, 480}));
  ASSERT_TRUE(fromNib->outlet);
  EXPECT_EQ(fromNib->outlet->superview(), fromNib->view());
}

// A segue of its own class: made by its factory each time, prepared by the
// source, then it runs its own perform (nothing is pushed or presented for it).
TEST_F(ControllerTest, ACustomSegueRunsItsOwnPerformAfterThePreparation) {
  class JournaledSegue : public StoryboardSegue {
   public:
    using StoryboardSegue::StoryboardSegue;
    // The base perform is not called, so this entry in the journal is all that the segue does.
    void perform() override {
      g_journal.push_back("perform " + identifier() + " to " +
                          static_cast<Journaled&>(*destinationViewController()).name);
    }
  };
  auto storyboard = std::make_shared<Storyboard>("Main");
  storyboard->addScene("first", [] { return std::make_shared<Journaled>("first"); });
  storyboard->addScene("second", [] { return std::make_shared<Journaled>("second"); });
  storyboard->setInitialScene("first");
  int made = 0;
  // Here a factory takes the place of a SegueKind. It captures made by reference, so the segue may
  // only run while this test's locals exist, although the registration lasts until TearDown.
  storyboard->addSegue("first", "custom", "second",
                       [&made](std::string identifier, std::shared_ptr<ViewController> source,
                               std::shared_ptr<ViewController> destination) -> std::shared_ptr<StoryboardSegue> {
                         ++made;
                         return std::make_shared<JournaledSegue>(std::move(identifier), std::move(source),
                                                                 std::move(destination));
                       });
  Storyboard::registerStoryboard(storyboard);
  auto first = std::dynamic_pointer_cast<Journaled>(storyboard->instantiateInitialViewController());
  ASSERT_TRUE(first);
  const auto window = Show(first);
  g_journal.clear();
  EXPECT_TRUE(first->performSegueWithIdentifier("custom", first.get()));
  EXPECT_TRUE(first->performSegueWithIdentifier("custom", nullptr));
  EXPECT_EQ(made, 2);
  // Each run writes its preparation and then its perform. The second run has a null sender and so
  // lacks "from self".
  EXPECT_EQ(g_journal, (std::vector<std::string>{"first prepare custom to second from self", "perform custom to second",
                                                 "first prepare custom to second", "perform custom to second"}));
  EXPECT_FALSE(first->presentedViewController());
}

// An embed segue runs as its source loads: prepared first, then the
// destination is a child with its view filling the source's container, all
// before the source's viewDidLoad; performing it by hand is refused.
TEST_F(ControllerTest, AnEmbedSegueMakesItsDestinationAChildWhenTheSourceLoads) {
  class Holder : public Journaled {
   public:
    using Journaled::Journaled;
    void loadView() override {
      // The base class has to make the view first, because view() below needs one to add the slot
      // to.
      Journaled::loadView();
      slot = std::make_shared<View>(Rect{10, 20, 100, 44});
      view()->addSubview(slot);
    }
    std::shared_ptr<View> containerViewForEmbedSegue(const std::string& identifier) override {
      // Only embedBar goes into the slot. Other identifiers get the base class's answer, which
      // places embedOther's view directly in the holder's own view, as checked below.
      return identifier == "embedBar" ? slot : ViewController::containerViewForEmbedSegue(identifier);
    }
    std::shared_ptr<View> slot;
  };
  auto storyboard = std::make_shared<Storyboard>("Main");
  storyboard->addScene("holder", [] { return std::make_shared<Holder>("holder"); });
  storyboard->addScene("bar", [] { return std::make_shared<Journaled>("bar"); });
  storyboard->addScene("other", [] { return std::make_shared<Journaled>("other"); });
  storyboard->setInitialScene("holder");
  storyboard->addSegue("holder", "embedBar", "bar", SegueKind::Embed);
  storyboard->addSegue("holder", "embedOther", "other", SegueKind::Embed);
  Storyboard::registerStoryboard(storyboard);
  const auto holder = std::dynamic_pointer_cast<Holder>(storyboard->instantiateInitialViewController());
  ASSERT_TRUE(holder);
  EXPECT_TRUE(holder->childViewControllers().empty());  // nothing before the view loads
  // No window is involved: asking for the view loads it, so the journal has load entries but no
  // appearances.
  holder->view();
  // The embeds run one after the other in the order they were added, each prepared and loaded
  // before the next begins. The holder's own load comes last, so its viewDidLoad can count on both
  // children being there.
  EXPECT_EQ(g_journal, (std::vector<std::string>{"holder prepare embedBar to bar", "bar load",
                                                 "holder prepare embedOther to other", "other load", "holder load"}));
  ASSERT_EQ(holder->childViewControllers().size(), 2u);
  const auto bar = holder->childViewControllers()[0];
  EXPECT_EQ(bar->parentViewController(), holder);
  EXPECT_EQ(bar->view()->superview(), holder->slot);
  // The child takes the slot's size but not its origin: a slot at 10, 20 of 100 × 44 gives 0, 0,
  // 100 × 44 in the slot's own coordinates.
  EXPECT_EQ(bar->view()->frame(), (Rect{0, 0, 100, 44}));
  EXPECT_EQ(holder->childViewControllers()[1]->view()->superview(), holder->view());

  g_journal.clear();
  // The refusal comes before any preparation, and no third child is made.
  EXPECT_FALSE(holder->performSegueWithIdentifier("embedBar", nullptr));
  EXPECT_TRUE(g_journal.empty());
  EXPECT_EQ(holder->childViewControllers().size(), 2u);
}

// A scene whose factory takes the initial controller of another storyboard
// (a storyboard reference): the controller stays that storyboard's, so its
// own segues are found there.
TEST_F(ControllerTest, AControllerFromAReferencedStoryboardKeepsItsSegues) {
  auto settings = std::make_shared<Storyboard>("Referenced");
  settings->addScene("options", [] { return std::make_shared<Journaled>("options"); });
  settings->addScene("legal", [] { return std::make_shared<Journaled>("legal"); });
  settings->addSegue("options", "showLegal", "legal", SegueKind::Show);
  settings->setInitialScene("options");
  Storyboard::registerStoryboard(settings);
  auto main = std::make_shared<Storyboard>("Referencing");
  main->addScene("home", [] { return std::make_shared<Journaled>("home"); });
  // The lookup happens when the scene is instantiated, not when it is added. "Referenced" must
  // therefore be registered by the time showOptions runs, since an absent name gives a null
  // storyboard.
  main->addScene("Referenced", [] { return Storyboard::storyboardWithName("Referenced")->instantiateInitialViewController(); });
  main->addSegue("home", "showOptions", "Referenced", SegueKind::Show);
  Storyboard::registerStoryboard(main);

  // This storyboard has no initial scene set, so home is asked for by its identifier.
  auto home = main->instantiateViewControllerWithIdentifier("home");
  auto navigation = NavigationController::withRootViewController(home);
  const auto window = Show(navigation);
  ASSERT_TRUE(home->performSegueWithIdentifier("showOptions", nullptr));
  const auto options = navigation->topViewController();
  EXPECT_EQ(std::dynamic_pointer_cast<Journaled>(options)->name, "options");
  // Passing through the other storyboard's scene does not relabel the controller: it keeps
  // settings as its storyboard and "options" as its identifier, not "Referenced".
  EXPECT_EQ(options->storyboard(), settings);
  EXPECT_EQ(options->storyboardIdentifier(), "options");
  // Only settings defines showLegal, so its success shows that the segue was looked up in the
  // controller's own storyboard.
  ASSERT_TRUE(options->performSegueWithIdentifier("showLegal", nullptr));
  EXPECT_EQ(std::dynamic_pointer_cast<Journaled>(navigation->topViewController())->name, "legal");
  // TearDown does not know these two names, so they are removed here.
  Storyboard::unregisterStoryboard("Referenced");
  Storyboard::unregisterStoryboard("Referencing");
}

TEST_F(ControllerTest, ATabBarControllerShowsOneChildAndItsItems) {
  auto one = std::make_shared<Journaled>("one");
  auto two = std::make_shared<Journaled>("two");
  auto tabs = std::make_shared<TabBarController>();
  tabs->setViewControllers({one, two});
  const auto window = Show(tabs);
  // The first controller is selected without being asked for, and only the selected child appears.
  EXPECT_EQ(tabs->selectedViewController(), one);
  EXPECT_TRUE(one->isAppeared());
  EXPECT_FALSE(two->isAppeared());
  tabs->setSelectedIndex(1);
  EXPECT_FALSE(one->isAppeared());
  EXPECT_TRUE(two->isAppeared());
  // The item is replaced while the bar already shows it. The bar must take the new one at the same
  // index and keep it as the selected item.
  two->setTabBarItem(std::make_shared<TabBarItem>(S("Files"), nullptr, 4));
  ASSERT_EQ(tabs->tabBar()->items().size(), 2u);
  EXPECT_EQ(tabs->tabBar()->items()[1]->tag(), 4);
  EXPECT_EQ(tabs->tabBar()->selectedItem(), tabs->tabBar()->items()[1]);
  EXPECT_EQ(two->tabBarController(), tabs);
}

TEST_F(ControllerTest, OrientationsSizeClassesAndRotationFollowTheDevice) {
  auto root = std::make_shared<Journaled>("root");
  const auto window = Show(root);
  EXPECT_EQ(root->supportedInterfaceOrientations(), InterfaceOrientationMask::kAllButUpsideDown);
  EXPECT_EQ(root->traitCollection().horizontalSizeClass, SizeClass::Compact);
  EXPECT_EQ(root->traitCollection().verticalSizeClass, SizeClass::Regular);
  // The mask is read at the moment of rotation. Portrait alone refuses landscape, and the status
  // bar's orientation does not change either.
  root->mask = InterfaceOrientationMask::kPortrait;
  EXPECT_FALSE(driver_.Rotate(InterfaceOrientation::LandscapeLeft));
  EXPECT_EQ(Application::Shared().statusBarOrientation(), InterfaceOrientation::Portrait);
  root->mask = InterfaceOrientationMask::kAll;
  EXPECT_TRUE(driver_.Rotate(InterfaceOrientation::LandscapeRight));
  EXPECT_EQ(root->interfaceOrientation(), InterfaceOrientation::LandscapeRight);
  EXPECT_EQ(root->traitCollection().verticalSizeClass, SizeClass::Compact);
  // The window turns with the device, so its width is now the longer side, 667 by 375.
  EXPECT_EQ(window->frame(), (Rect{0, 0, 667, 375}));

  DeviceProfile tablet = DefaultDeviceProfile();
  // Only the idiom differs from the default profile, so the changed answers below come from it
  // alone.
  tablet.idiom = UserInterfaceIdiom::Pad;
  SetDeviceProfile(tablet);
  auto other = std::make_shared<ViewController>();
  EXPECT_EQ(other->supportedInterfaceOrientations(), InterfaceOrientationMask::kAll);
  EXPECT_EQ(other->traitCollection().horizontalSizeClass, SizeClass::Regular);
}

TEST_F(ControllerTest, AShareSheetPointsAtItsAnchorAndATabletRefusesOneWithout) {
  auto root = std::make_shared<Journaled>("root");
  const auto window = Show(root);
  std::vector<std::string> finished;
  auto share = std::make_shared<ActivityViewController>(std::vector<Object>{Object("1234567890")});
  // The entry would end in "while shown" if the sheet were still presented when the handler ran.
  // The expected "mail done" therefore also shows that the sheet is gone by then.
  share->setCompletionWithItemsHandler([&](const std::string& type, bool completed) {
    finished.push_back(type + (completed ? " done" : " cancelled") +
                       (root->presentedViewController() ? " while shown" : ""));
  });
  ASSERT_TRUE(share->popoverPresentationController());
  share->popoverPresentationController()->setSourceView(root->view());
  // An anchor is a view and a rectangle, both set before presenting.
  share->popoverPresentationController()->setSourceRect({10, 20, 30, 40});
  EXPECT_TRUE(root->presentViewController(share, true));
  EXPECT_EQ(*share->activityItems()[0].AsString(), "1234567890");
  EXPECT_TRUE(share->completeByUser("mail", true));
  EXPECT_EQ(finished, (std::vector<std::string>{"mail done"}));

  DeviceProfile tablet = DefaultDeviceProfile();
  tablet.idiom = UserInterfaceIdiom::Pad;
  SetDeviceProfile(tablet);
  auto unanchored = std::make_shared<ActivityViewController>(std::vector<Object>{Object("x")});
  // The missing anchor is reported by an exception, not by a false result, and root is left
  // presenting nothing.
  EXPECT_THROW(root->presentViewController(unanchored, true), PlatformException);
  EXPECT_EQ(root->presentedViewController(), nullptr);

  DeviceProfile noPopovers = tablet;
  noPopovers.popoverPresentation = false;
  SetDeviceProfile(noPopovers);
  // A device without popovers gives null here even with the tablet idiom, so callers must test the
  // pointer before setting an anchor.
  EXPECT_EQ(std::make_shared<ActivityViewController>(std::vector<Object>{})->popoverPresentationController(),
            nullptr);
}

class LifeCycle : public ApplicationDelegate {
 public:
  void applicationDidEnterBackground(Application&) override { calls.push_back("background"); }
  void applicationDidBecomeActive(Application&) override { calls.push_back("active"); }
  std::vector<std::string> calls;
};

TEST_F(ControllerTest, TheDriverSendsTheApplicationToTheBackgroundAndBack) {
  auto delegate = std::make_shared<LifeCycle>();
  // The delegate goes in before the driver acts, so that both changes of state reach it.
  Application::Shared().setDelegate(delegate);
  driver_.EnterBackground();
  EXPECT_EQ(Application::Shared().applicationState(), ApplicationState::Background);
  driver_.EnterForeground();
  EXPECT_EQ(Application::Shared().applicationState(), ApplicationState::Active);
  EXPECT_EQ(delegate->calls, (std::vector<std::string>{"background", "active"}));
}

}  // namespace oxtest::controller_test
