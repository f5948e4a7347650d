/*
 * Checks a set of small widgets and helpers: bar items, labels, backgrounds, navigation and tab
 * bar controllers, and functions that pick names, fonts, insets and times. Many results depend on
 * process-wide settings such as the device profile and the status bar, so the tests set these
 * before they build or ask the object, and the fixture resets several of them afterwards. Taps go
 * through the UI driver to a counting target. Drawing is checked by rendering into a context and
 * reading back the operations it recorded.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/DeviceProfile.h"
#include "platform/PlatformException.h"
#include "platform/ui/Drawing.h"
#include "platform/ui/Window.h"
#include "tests/support/UiDriver.h"
#include "ui/widgets/KQBackgroundView.h"
#include "ui/widgets/NoteLabel.h"
#include "ui/widgets/OXTableViewCell.h"
#include "ui/widgets/RSNoteLabel.h"
#include "ui/widgets/OXBackgroundView.h"
#include "ui/widgets/OXBarButtonItem.h"
#include "ui/widgets/OXBarButtonItemContainer.h"
#include "ui/widgets/OXTabBarController.h"
#include "ui/widgets/RSNavigationController.h"
#include "ui/widgets/StringFormatters.h"
#include "ui/widgets/UIColorKindquay.h"
#include "ui/widgets/UILabelFontThatFit.h"
#include "ui/widgets/UINavigationBarInsets.h"
#include "ui/widgets/UIStoryboardAdaptive.h"

namespace oxtest::widgets_test {

namespace {

using namespace oxplatform;
using oxgui::OXBarButtonItem;

PlatformStringRef S(const char* text) { return PlatformString::StringWithUtf8(text); }

// Receiver for the bar items' actions. Its counter shows that a tap arrived, and that it arrived
// once.
struct Target {
  void Act() { ++calls; }
  int calls = 0;
};

// Starts from the default profile and replaces only the idiom, screen size and system version.
// Tests that need a tablet take such a profile and overwrite the idiom.
DeviceProfile Phone(double width, double height, const std::string& version = "9.3.2") {
  DeviceProfile profile = DefaultDeviceProfile();
  profile.idiom = UserInterfaceIdiom::Phone;
  profile.screen.width = width;
  profile.screen.height = height;
  profile.systemVersion = version;
  return profile;
}

class WidgetsTest : public ::testing::Test {
 protected:
  // These settings belong to the process, not to the fixture. A tablet profile or a recording
  // factory left in place would change the results of later tests.
  void TearDown() override {
    ResetDeviceProfile();
    Application::Shared().setStatusBarHidden(false);
    NavigationBar::SetBarTintColorSupportedForTesting(true);
    oxgui::OXTabBarController::SetTabBarItemFactory(nullptr);
  }
  UiDriver driver;
  // Owned by the fixture, so it is alive whenever an item made in a test calls it.
  std::shared_ptr<Target> target = std::make_shared<Target>();
};

TEST_F(WidgetsTest, SystemItemsForTheirStylesAndAnUndefinedStyleRaises) {
  struct Case {
    int style;
    BarButtonSystemItem item;
  };
  for (const Case& c : {Case{3, BarButtonSystemItem::Trash}, Case{4, BarButtonSystemItem::Action},
                        Case{5, BarButtonSystemItem::Stop}}) {
    const auto item = OXBarButtonItem::initWithOXStyle(c.style, target, &Target::Act);
    EXPECT_EQ(item->systemItem(), c.item);
    EXPECT_EQ(*item->tintColor(), *WhiteColor());
  }
  try {
    // Style 7 has no system item. The exception carries the number in its reason, and FAIL() is
    // reached only when nothing was thrown.
    OXBarButtonItem::initWithOXStyle(7, target, &Target::Act);
    FAIL() << "no exception";
  } catch (const PlatformException& e) {
    EXPECT_EQ(e.name(), "OXBarButtonItem: systemItemStyle is not defined");
    EXPECT_EQ(e.reason(), "systemItemStyle is 7");
  }
}

TEST_F(WidgetsTest, TitledItemsByStyle) {
  // With a title, style 1 gives no item at all, so a caller has to be ready for null.
  EXPECT_EQ(OXBarButtonItem::initWithTitle(S("Back"), 1, target, &Target::Act), nullptr);
  for (int style : {0, 2}) {
    const auto item = OXBarButtonItem::initWithTitle(S("Done"), style, target, &Target::Act);
    EXPECT_EQ(item->title()->ToUtf8(), "Done");
    EXPECT_EQ(item->style(), BarButtonItemStyle::Plain);
    EXPECT_EQ(item->customView(), nullptr);
  }
  // Unlike styles 0 and 2, style 6 wraps a button as the custom view, so title, font and colour
  // are read from the button and not from the item.
  const auto custom = OXBarButtonItem::initWithTitle(S("Go"), 6, target, &Target::Act);
  const auto button = std::dynamic_pointer_cast<Button>(custom->customView());
  ASSERT_TRUE(button);
  EXPECT_EQ(button->titleForState(ControlState::kNormal)->ToUtf8(), "Go");
  EXPECT_EQ(button->titleFont()->pointSize(), 12);
  EXPECT_EQ(*button->titleColorForState(ControlState::kNormal), *WhiteColor());
  EXPECT_FALSE(button->adjustsImageWhenHighlighted());
  // The tap lands on the inner button and must still reach the target given to the item.
  EXPECT_TRUE(driver.TapBarItem(*custom));
  EXPECT_EQ(target->calls, 1);
}

TEST_F(WidgetsTest, ImageItemsAreSizedByTheirImages) {
  const ImageRef image = Image::imageWithSize({30, 20}, "icon");
  const ImageRef background = Image::imageWithSize({50, 33}, "bg");
  struct Case {
    std::shared_ptr<BarButtonItem> item;
    Size size;
  };
  // The width is the image's plus 24: 30 + 24 = 54, or 24 with no image. The height is 40 in the
  // form without a background; in the other it is the background's, 33 here, and 0 when that is
  // null. The background's own width of 50 plays no part.
  const Case cases[] = {
      {OXBarButtonItem::initWithBarButtonItemWithImage(nullptr, nullptr, target, &Target::Act), {24, 40}},
      {OXBarButtonItem::initWithBarButtonItemWithImage(image, image, target, &Target::Act), {54, 40}},
      {OXBarButtonItem::initWithBarButtonItemWithImage(image, image, background, background, target, &Target::Act),
       {54, 33}},
      {OXBarButtonItem::initWithBarButtonItemWithImage(image, image, nullptr, nullptr, target, &Target::Act), {54, 0}},
  };
  for (const Case& c : cases) {
    const auto button = std::dynamic_pointer_cast<Button>(c.item->customView());
    ASSERT_TRUE(button);
    EXPECT_EQ(button->frame(), (Rect{0, 0, c.size.width, c.size.height}));
    EXPECT_FALSE(button->adjustsImageWhenHighlighted());
    EXPECT_TRUE(driver.TapBarItem(*c.item));
  }
  // One tap for each of the four items, including the one whose button has no height.
  EXPECT_EQ(target->calls, 4);
}

TEST_F(WidgetsTest, BarInsetsFollowOrientationScreenStatusBarAndSystem) {
  struct Case {
    const char* name;
    DeviceProfile profile;
    InterfaceOrientation orientation;
    bool statusBarHidden;
    double top;
  };
  DeviceProfile tablet = Phone(768, 1024);
  tablet.idiom = UserInterfaceIdiom::Pad;
  // A hidden status bar takes 20 points off the phone's landscape inset: 52 becomes 32. The
  // 414-point phone and the tablet keep the portrait value of 64 in landscape, and system 6.1
  // needs no inset at all.
  const Case cases[] = {
      {"phone landscape", Phone(375, 667), InterfaceOrientation::LandscapeLeft, false, 52},
      {"414-point phone landscape", Phone(414, 736), InterfaceOrientation::LandscapeRight, false, 64},
      {"status bar hidden", Phone(375, 667), InterfaceOrientation::LandscapeLeft, true, 32},
      {"system 6.1", Phone(375, 667, "6.1"), InterfaceOrientation::LandscapeLeft, false, 0},
      {"portrait", Phone(375, 667), InterfaceOrientation::Portrait, false, 64},
      {"tablet landscape", tablet, InterfaceOrientation::LandscapeLeft, false, 64},
  };
  for (const Case& c : cases) {
    SetDeviceProfile(c.profile);
    // The orientation goes both to the application and, below, to the function as an argument, so
    // the two agree in every row.
    Application::Shared().setStatusBarOrientation(c.orientation);
    Application::Shared().setStatusBarHidden(c.statusBarHidden);
    const EdgeInsets insets = oxgui::UINavigationBarInsets::getInsetsForNavigationAndStatusBar(c.orientation);
    EXPECT_EQ(insets, (EdgeInsets{c.top, 0, 0, 0})) << c.name;
  }
}

TEST_F(WidgetsTest, NamesExtendedForTheDevice) {
  DeviceProfile tablet = Phone(768, 1024);
  tablet.idiom = UserInterfaceIdiom::Pad;
  struct Case {
    DeviceProfile profile;
    std::string nib, image;
  };
  // The image suffix belongs to the 568-point screen only and goes in before the first dot, so
  // "a.b.png" becomes "a-568h.b.png". The tablet suffix applies to nib names and leaves image
  // names alone.
  const Case cases[] = {{Phone(320, 568), "LogView", "a-568h.b.png"},
                        {Phone(375, 667), "LogView", "a.b.png"},
                        {tablet, "LogView_iPad", "a.b.png"}};
  for (const Case& c : cases) {
    SetDeviceProfile(c.profile);
    EXPECT_EQ(oxgui::StringFormatters::extendStringWithDeviceIdentifier("LogView"), c.nib);
    EXPECT_EQ(oxgui::StringFormatters::extendStringForImageResWithDeviceIdentifier("a.b.png"), c.image);
  }
  // Back to the 568-point screen, where a suffix would be due: a name with no dot has no place for
  // it and comes back unchanged.
  SetDeviceProfile(Phone(320, 568));
  EXPECT_EQ(oxgui::StringFormatters::extendStringForImageResWithDeviceIdentifier("nodot"), "nodot");
}

TEST_F(WidgetsTest, TheFittingFontIsTheLargestThatFitsOrTheMinimum) {
  auto label = std::make_shared<Label>(Rect{0, 0, 100, 40});
  label->setText(S("abc"));
  struct Case {
    double minimum, maximum, height, size;
  };
  // In the first row the minimum exceeds the maximum, and the minimum of 12 wins. Height 20 allows
  // 16 out of the range 10 to 20. Height 5 fits none, which gives the minimum of 10, and height
  // 100 fits all, which gives the maximum of 20.
  for (const Case& c : {Case{12, 10, 100, 12}, Case{10, 20, 20, 16}, Case{10, 20, 5, 10}, Case{10, 20, 100, 20}}) {
    // The rectangle passed in sets the limit, not the label's own frame: the same label and range
    // give 16 for height 20 and 20 for height 100.
    oxgui::UILabelFontThatFit::setFontThatFitsWithMin(*label, c.minimum, c.maximum, Rect{0, 0, 100, c.height});
    EXPECT_EQ(label->font()->fontName(), "System");
    EXPECT_EQ(label->font()->pointSize(), c.size) << c.minimum << " " << c.maximum << " " << c.height;
  }
}

TEST_F(WidgetsTest, StoryboardsChosenByDeviceAndTheGrey) {
  // The plain name is registered too, so the checks below show that the device's variant is
  // preferred over it.
  for (const char* name : {"Board", "Board_iPhone", "Board_iPad"}) {
    Storyboard::registerStoryboard(std::make_shared<Storyboard>(name));
  }
  DeviceProfile tablet = Phone(768, 1024);
  tablet.idiom = UserInterfaceIdiom::Pad;
  SetDeviceProfile(tablet);
  EXPECT_EQ(oxgui::UIStoryboardAdaptive::adaptiveStoryboardWithName("Board")->name(), "Board_iPad");
  SetDeviceProfile(Phone(375, 667));
  EXPECT_EQ(oxgui::UIStoryboardAdaptive::adaptiveStoryboardWithName("Board")->name(), "Board_iPhone");
  // A name with no registered storyboard gives null instead of an exception.
  EXPECT_EQ(oxgui::UIStoryboardAdaptive::adaptiveStoryboardWithName("None"), nullptr);
  // The registry outlives the test, so the three names are taken out again.
  for (const char* name : {"Board", "Board_iPhone", "Board_iPad"}) Storyboard::unregisterStoryboard(name);
  EXPECT_EQ(*oxgui::UIColorKindquay::KQGrayColor(), (Color{70 / 255.0, 70 / 255.0, 70 / 255.0, 1}));
}

TEST_F(WidgetsTest, LabelsCellsAndControllersKeepTheirLook) {
  DeviceProfile tablet = Phone(768, 1024);
  tablet.idiom = UserInterfaceIdiom::Pad;
  // The top inset depends on the device: 2 on the phone, 5 on the tablet. The profile is therefore
  // set before each label is built.
  for (const auto& [profile, top] : {std::pair{Phone(375, 667), 2.0}, std::pair{tablet, 5.0}}) {
    SetDeviceProfile(profile);
    auto note = std::make_shared<oxgui::RSNoteLabel>(Rect{0, 0, 200, 100});
    EXPECT_EQ(note->textInset(), (EdgeInsets{top, 10, 20, 5}));
    ASSERT_EQ(note->subviews().size(), 1u);
    EXPECT_EQ(note->subviews()[0]->frame(), (Rect{0, 0, 200, 100}));
    note->setText(S("Hint"));
    // Create() returns a raw pointer that the caller must give back with ContextRelease() once the
    // operations have been read.
    GraphicsContext* context = GraphicsContext::Create();
    note->renderInContext(*context);
    // Guards against an empty pass: without a text operation the checks in the loop would never
    // run.
    bool drawn = false;
    for (const DrawOperation& op : context->operations()) {
      if (op.kind != DrawOperation::Kind::DrawText) continue;
      drawn = true;
      // Vertically centred inside the inset rectangle.
      EXPECT_EQ(op.rect.x, 10);
      // The label is 100 high with a bottom inset of 20, so the text must end at or above 80.
      EXPECT_LE(op.rect.y + op.rect.height, 100 - 20);
      EXPECT_GE(op.rect.y, top);
    }
    ContextRelease(context);
    EXPECT_TRUE(drawn);
  }
  oxgui::NoteLabel plain;
  EXPECT_EQ(plain.font()->fontName(), "HelveticaNeue-Light");
  EXPECT_EQ(plain.font()->pointSize(), 17);
  EXPECT_EQ(*plain.textColor(), *WhiteColor());
  oxgui::OXTableViewCell cell(TableViewCellStyle::Default, "cell");
  EXPECT_EQ(*cell.backgroundColor(), *ClearColor());
  oxgui::OXBarButtonItemContainer container(Rect{0, 0, 60, 30});
  EXPECT_FALSE(container.isOpaque());
  EXPECT_TRUE(container.isTranslucent());
  EXPECT_EQ(*container.backgroundColor(), *ClearColor());
}

TEST_F(WidgetsTest, CorePointsInTimeBecomeWholeSecondsSince1970) {
  using boost::posix_time::ptime;
  const ptime epoch(boost::gregorian::date(1970, 1, 1));
  // 1.999999 seconds become 1: the fraction is cut off, not rounded.
  EXPECT_EQ(oxgui::StringFormatters::PTimeToSystemTime(epoch + boost::posix_time::microseconds(1999999)), 1);
  EXPECT_EQ(oxgui::StringFormatters::PTimeToSystemTime(epoch + boost::posix_time::seconds(86400)), 86400);
  // A default ptime is not a date at all. It maps to 0, the same value as the epoch itself, so the
  // result alone cannot tell the two apart.
  EXPECT_EQ(oxgui::StringFormatters::PTimeToSystemTime(ptime()), 0);
  EXPECT_TRUE(oxgui::StringFormatters::PTimeToDateString(epoch, DateFormatterStyle::Short, DateFormatterStyle::None));
}

TEST_F(WidgetsTest, NavigationBarsAreWhite) {
  for (bool supported : {true, false}) {
    // Chosen before the controller exists. With support the white goes to barTintColor; without it
    // barTintColor stays null and tintColor takes the white.
    NavigationBar::SetBarTintColorSupportedForTesting(supported);
    auto navigation = NavigationController::withRootViewController<oxgui::RSNavigationController>(
        std::make_shared<ViewController>());
    // Asks for the view first, so that whatever the controller does as its view loads has happened
    // before the bar is read.
    navigation->view();
    const auto bar = navigation->navigationBar();
    EXPECT_EQ(bar->barTintColor() != nullptr, supported);
    if (supported) EXPECT_EQ(*bar->barTintColor(), *WhiteColor());
    if (!supported) EXPECT_EQ(*bar->tintColor(), *WhiteColor());
  }
}

TEST_F(WidgetsTest, BackgroundsFollowTheOrientationAndDrawTheGradient) {
  auto background = std::make_shared<oxgui::OXBackgroundView>(Rect{0, 0, 320, 480});
  EXPECT_EQ(background->backgroundView()->frame(), (Rect{0, 0, 320, 480}));
  // Landscape, portrait and landscape again, so the content mode has to change in both directions
  // and cannot just keep its first value.
  for (auto [orientation, mode] : {std::pair{InterfaceOrientation::LandscapeLeft, ContentMode::Left},
                                   std::pair{InterfaceOrientation::Portrait, ContentMode::Top},
                                   std::pair{InterfaceOrientation::LandscapeRight, ContentMode::Left}}) {
    Application::Shared().setStatusBarOrientation(orientation);
    // Called directly because only the application's orientation changed, not the view's frame.
    background->layoutSubviews();
    EXPECT_EQ(background->backgroundView()->contentMode(), mode);
  }

  auto gradient = std::make_shared<oxgui::KQBackgroundView>(Rect{0, 0, 100, 200});
  GraphicsContext* context = GraphicsContext::Create();
  gradient->renderInContext(*context);
  bool drawn = false;
  for (const DrawOperation& op : context->operations()) {
    if (op.kind != DrawOperation::Kind::LinearGradient) continue;
    drawn = true;
    // The gradient runs down the middle of the view: x is half the width of 100, and y goes from 0
    // to the full height of 200.
    EXPECT_EQ(op.start, (Point{50, 0}));
    EXPECT_EQ(op.end, (Point{50, 200}));
    ASSERT_EQ(op.gradient.colors.size(), 2u);
    EXPECT_EQ(*op.gradient.colors[0], *ColorWithRGB255(5, 100, 200));
    EXPECT_EQ(*op.gradient.colors[1], *ColorWithRGB255(20, 165, 250));
  }
  ContextRelease(context);
  EXPECT_TRUE(drawn);
}

// Item factory and transition manager of a tab bar user.
struct RecordingFactory : oxgui::TabBarItemFactory {
  // The type is kept as the new item's tag, so a later rebuild that reads the tags of replaced
  // items still finds the same types. The title "new N" tells a rebuilt item from the one the test
  // set.
  std::shared_ptr<TabBarItem> createTabBarButtomItemWithType(int type, const TraitCollection&) override {
    types.push_back(type);
    return std::make_shared<TabBarItem>(PlatformString::StringWithUtf8("new " + std::to_string(type)), nullptr,
                                        type);
  }
  std::vector<int> types;
};
// Both vectors grow together in one call, so equal indexes describe the same segue.
struct RecordingTransitions : oxgui::TransitionBaseProtocol {
  void transitionWithSegue(StoryboardSegue& segue, const void* sender) override {
    segues.push_back(segue.identifier());
    senders.push_back(sender);
  }
  std::vector<std::string> segues;
  std::vector<const void*> senders;
};

TEST_F(WidgetsTest, TheTabBarControllerRebuildsItsItemsAndHandsSeguesOn) {
  auto factory = std::make_shared<RecordingFactory>();
  // Installed before the controller is made, so that the first build of the items already goes
  // through it.
  oxgui::OXTabBarController::SetTabBarItemFactory(factory);
  auto tabs = std::make_shared<oxgui::OXTabBarController>();
  auto first = std::make_shared<ViewController>();
  auto second = std::make_shared<ViewController>();
  first->setTabBarItem(std::make_shared<TabBarItem>(S("one"), nullptr, 3));
  second->setTabBarItem(std::make_shared<TabBarItem>(S("two"), nullptr, 5));
  tabs->setViewControllers({first, second});
  auto window = std::make_shared<Window>();
  window->setRootViewController(tabs);
  window->makeKeyAndVisible();
  driver.Pump();
  EXPECT_FALSE(tabs->tabBar()->isTranslucent());
  // The tags 3 and 5 of the original items arrive as types, in the order of the controllers and
  // once each.
  EXPECT_EQ(factory->types, (std::vector<int>{3, 5}));
  EXPECT_EQ(second->tabBarItem()->title()->ToUtf8(), "new 5");
  // A mask with one bit per orientation: 2 is portrait alone. On the tablet, further down, 30 is 2
  // + 4 + 8 + 16, all four orientations.
  EXPECT_EQ(tabs->supportedInterfaceOrientations(), 2u);

  tabs->willTransitionToTraitCollection(TraitCollection{});
  EXPECT_EQ(factory->types.size(), 2u) << "rebuilt later, on the main queue";
  driver.Pump();
  EXPECT_EQ(factory->types, (std::vector<int>{3, 5, 3, 5}));

  auto transitions = std::make_shared<RecordingTransitions>();
  tabs->setTransitionManager(transitions);
  StoryboardSegue segue("next", tabs, first);
  int sender = 0;
  tabs->prepareForSegue(segue, &sender);
  // Unwinding has no sender to pass on, so the manager gets null for it, after the real pointer
  // from prepareForSegue.
  tabs->unwindShowTabBarController(segue);
  EXPECT_EQ(transitions->segues, (std::vector<std::string>{"next", "next"}));
  EXPECT_EQ(transitions->senders, (std::vector<const void*>{&sender, nullptr}));

  DeviceProfile tablet = Phone(768, 1024);
  tablet.idiom = UserInterfaceIdiom::Pad;
  // The same controller answers differently after the change, so the mask is worked out from the
  // current profile at each call and not fixed at creation.
  SetDeviceProfile(tablet);
  EXPECT_EQ(tabs->supportedInterfaceOrientations(), 30u);
  window->setHidden(true);
}

}  // namespace

}  // namespace oxtest::widgets_test
