// The options screen and the legal notices, reached from the main screen as
// a user does: Options on the main screen's menu, then the rows.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/settings/ClientSettingsKeys.h"
#include "core/settings/GlobalSettingsKeys.h"
#include "platform/DeviceProfile.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/Window.h"
#include "tests/support/UiDriver.h"
#include "tests/ui/screens/MainScreenWorld.h"
#include "ui/screens/KQAdvancedOptionsController.h"
#include "ui/screens/KQCopyrightViewController.h"
#include "ui/screens/KQMainViewController.h"
#include "ui/support/TextFilePage.h"
#include "ui/widgets/RSNavigationController.h"
#include "ui/widgets/UINavigationBarInsets.h"

namespace oxtest::advanced_options_test {
namespace {

using namespace oxplatform;
using oxgui::KQAdvancedOptionsController;
using oxgui::KQCopyrightViewController;
using oxgui::KQMainViewController;
namespace ck = oxclientbase::ClientSettingsKeys;

// Null shows as "(nil)" and so stays distinct from an empty text.
std::string Text(const PlatformStringRef& text) { return text ? text->ToUtf8() : std::string("(nil)"); }

// The log viewer as its maker makes it: records the name it is given.
class RecordingLogViewer : public ViewController, public oxgui::ILogFileViewer {
 public:
  using ViewController::ViewController;
  // Stores the name only and reads no file, so the test sees exactly what the options screen
  // passed on.
  void setFilename(const std::string& name) override { filename = name; }
  std::string filename;
};

class AdvancedOptionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // No texts for the rows: their ids show.
    world.SetUp({{"IDS_KQ_OPTIONS", "Options"}, {"IDS_CANCEL", "Cancel"}});
    // The options screen comes from this storyboard, so it must be registered before a test opens
    // that screen.
    oxgui::RegisterSettingsStoryboard();
    // The values are stored before the screen is opened, because the rows read them once, on
    // loading. UDP starts as on, which the switch tests count on.
    world.Set(oxhelper::GlobalSettingsKeys::Version, std::wstring(L"15.2.1"));
    world.Set(ck::ClientIdOfSession, static_cast<std::int32_t>(1234567890));
    world.Set(ck::useUDP, true);
  }
  void TearDown() override {
    if (window) window->setHidden(true);
    driver.Pump();
    window.reset();
    navigation.reset();
    // The maker is static and may hold a lambda that refers to a test's local vector. Clearing it
    // here covers a test that an ASSERT ended early; a later test would otherwise call into a dead
    // variable.
    KQMainViewController::SetLogViewControllerMaker(nullptr);
    Nib::unregisterNib("LogView");
    oxgui::UnregisterSettingsStoryboard();
    world.TearDown();
  }
  // The main screen, then Options from its menu.
  std::shared_ptr<KQAdvancedOptionsController> OpenOptions() {
    // Returns null if the tap leads to some other screen, so callers test the result before using
    // it. The queue is pumped after each step, so that the menu is up before it is tapped and the
    // push is done before the top controller is read.
    auto main = std::dynamic_pointer_cast<KQMainViewController>(world.storyboard->instantiateInitialViewController());
    navigation = NavigationController::withRootViewController<oxgui::RSNavigationController>(main);
    window = std::make_shared<Window>();
    window->setRootViewController(navigation);
    window->makeKeyAndVisible();
    driver.Pump();
    main->OnActionButton();
    driver.Pump();
    // EXPECT and not ASSERT: GoogleTest's ASSERT macros return without a value and so cannot be
    // used in a function that returns one.
    EXPECT_TRUE(driver.TapAlertAction("Options"));
    driver.Pump();
    return std::dynamic_pointer_cast<KQAdvancedOptionsController>(navigation->topViewController());
  }
  // Tells a cell that has no detail label, "(none)", from one whose label is empty. A null text
  // counts as empty here, unlike in Text.
  std::string Detail(const std::shared_ptr<TableViewCell>& cell) {
    if (!cell->detailTextLabel()) return "(none)";
    const PlatformStringRef text = cell->detailTextLabel()->text();
    return text ? text->ToUtf8() : std::string();
  }

  // Declared first and so destroyed last, after the window and the controllers that use it.
  MainScreenWorld world;
  UiDriver driver;
  std::shared_ptr<NavigationController> navigation;
  std::shared_ptr<Window> window;
};

TEST_F(AdvancedOptionsTest, OptionsShowsTheFiveRowsReadWhenTheScreenLoaded) {
  const auto screen = OpenOptions();
  ASSERT_TRUE(screen);
  EXPECT_EQ(Text(screen->title()), "Options");
  EXPECT_FALSE(screen->navigationItem()->leftBarButtonItem()) << "the bar's standard back button";
  TableView& table = *screen->optionsTableView;
  EXPECT_EQ(table.style(), TableViewStyle::Grouped);
  EXPECT_EQ(table.separatorStyle(), TableViewCellSeparatorStyle::SingleLine);
  EXPECT_EQ(table.contentInset(), oxgui::UINavigationBarInsets::getInsetsForNavigationAndStatusBar(
                                      screen->interfaceOrientation()));
  ASSERT_EQ(table.numberOfSections(), 3u);
  EXPECT_EQ(table.numberOfRowsInSection(0), 3u);
  EXPECT_EQ(table.numberOfRowsInSection(1), 1u);
  EXPECT_EQ(table.numberOfRowsInSection(2), 1u);
  // Section 3 is one past the last. The screen answers it with no rows, no cell and no height
  // instead of reaching beyond its prepared cells.
  EXPECT_EQ(screen->tableViewNumberOfRowsInSection(table, 3), 0u);
  EXPECT_FALSE(screen->tableViewCellForRowAtIndexPath(table, {3, 0}));
  EXPECT_EQ(screen->tableViewHeightForRowAtIndexPath(table, {3, 0}), 0);
  EXPECT_EQ(screen->tableViewHeightForRowAtIndexPath(table, {0, 0}), 44);

  struct Row {
    IndexPath at;
    const char* text;
    std::string detail;
    TableViewCellStyle style;
    TableViewCellAccessoryType accessory;
    TableViewCellSelectionStyle selection;
  };
  using A = TableViewCellAccessoryType;
  using Sel = TableViewCellSelectionStyle;
  // Rows that lead to another screen have the disclosure arrow and can be selected; the others
  // have neither. The UDP row has the Default style and therefore no detail label.
  const Row rows[] = {
      {{0, 0}, "IDS_KQ_VERSION", "15.2.1", TableViewCellStyle::Value1, A::None, Sel::None},
      {{0, 1}, "IDS_KQ_OX_ID", "1234567890", TableViewCellStyle::Value1, A::None, Sel::None},
      {{0, 2}, "IDS_OPT_COPYRIGHT", "", TableViewCellStyle::Value1, A::DisclosureIndicator, Sel::Default},
      {{1, 0}, "IDS_ADV_UDP", "(none)", TableViewCellStyle::Default, A::None, Sel::None},
      {{2, 0}, "IDS_KQ_LOGFILES", "", TableViewCellStyle::Value1, A::DisclosureIndicator, Sel::Default},
  };
  // Tags count on across the sections instead of restarting: the version row has 0, the UDP row 3
  // and the log row 4.
  int tag = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    // The data source is asked directly and must return the very cell the table already shows, so
    // a call may not build a new one.
    const auto cell = screen->tableViewCellForRowAtIndexPath(table, row.at);
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell, table.cellForRowAtIndexPath(row.at)) << "the prepared cell is the one shown";
    EXPECT_EQ(Text(cell->textLabel()->text()), row.text);
    EXPECT_EQ(Detail(cell), row.detail);
    EXPECT_EQ(cell->style(), row.style);
    EXPECT_EQ(cell->accessoryType(), row.accessory);
    EXPECT_EQ(cell->selectionStyle(), row.selection);
    EXPECT_EQ(cell->reuseIdentifier(), "");
    EXPECT_EQ(cell->tag(), tag++);
  }
  const auto udp = table.cellForRowAtIndexPath({1, 0});
  // The switch is the row's accessory view, which is why the accessory type above is None.
  EXPECT_EQ(udp->accessoryView(), screen->udpSwitch);
  EXPECT_TRUE(screen->udpSwitch->isOn());

  // The first row shows below the navigation bar, not under it.
  const auto bar = navigation->navigationBar();
  // Both rectangles are converted with the same null view, which puts them into one coordinate
  // system; the bounds alone could not be compared. A row that starts exactly where the bar ends
  // passes.
  const Rect barAt = bar->convertRectToView(bar->bounds(), nullptr);
  const auto version = table.cellForRowAtIndexPath({0, 0});
  const Rect versionAt = version->convertRectToView(version->bounds(), nullptr);
  EXPECT_GE(versionAt.y, barAt.maxY()) << "the bar ends at " << barAt.maxY();

  // Read once: a later change does not show.
  world.Set(oxhelper::GlobalSettingsKeys::Version, std::wstring(L"16.0.0"));
  driver.Pump();
  EXPECT_EQ(Detail(table.cellForRowAtIndexPath({0, 0})), "15.2.1");
}

TEST_F(AdvancedOptionsTest, TheSwitchFlipsTheStoredValue) {
  const auto screen = OpenOptions();
  ASSERT_TRUE(screen);
  Switch& udp = *screen->udpSwitch;
  ASSERT_TRUE(driver.ToggleSwitch(udp));
  EXPECT_FALSE(udp.isOn());
  EXPECT_FALSE(world.settings->GetBool(ck::useUDP));
  ASSERT_TRUE(driver.ToggleSwitch(udp));
  EXPECT_TRUE(udp.isOn());
  EXPECT_TRUE(world.settings->GetBool(ck::useUDP));

  // The stored value changed behind the switch's back: a change flips what
  // is stored, and the switch shows it.
  world.Set(ck::useUDP, false);
  // The switch showed on while the store held false. The toggle flips the store from false to true
  // and sets the switch to match. Storing the switch's own new position would have written false.
  ASSERT_TRUE(driver.ToggleSwitch(udp));
  EXPECT_TRUE(world.settings->GetBool(ck::useUDP));
  EXPECT_TRUE(udp.isOn());
}

TEST_F(AdvancedOptionsTest, TappingARowWithoutAScreenOnlyDeselectsIt) {
  const auto screen = OpenOptions();
  ASSERT_TRUE(screen);
  // These are the version, the ID and the UDP row, the three without a disclosure arrow.
  for (const IndexPath at : {IndexPath{0, 0}, IndexPath{0, 1}, IndexPath{1, 0}}) {
    ASSERT_TRUE(driver.SelectRow(*screen->optionsTableView, at));
    driver.Pump();
    // The selection is cleared again, so no row stays highlighted after the tap.
    EXPECT_FALSE(screen->optionsTableView->indexPathForSelectedRow());
    EXPECT_EQ(navigation->topViewController(), screen);
  }
  EXPECT_TRUE(screen->udpSwitch->isOn()) << "the UDP row itself changes nothing";
}

TEST_F(AdvancedOptionsTest, TheLogRowShowsTheLogViewerWithTheLogFile) {
  std::vector<std::string> nibs;
  // The recording viewer is built with this nib name, so the nib has to exist before the viewer is
  // pushed and its view is needed.
  Nib::registerNib("LogView", [](ViewController&) { return std::make_shared<View>(Rect{0, 0, 320, 480}); });
  // The maker keeps a reference to the vector, so it must not be called after this test has ended.
  KQMainViewController::SetLogViewControllerMaker([&nibs](const std::string& nib) {
    nibs.push_back(nib);
    return std::make_shared<RecordingLogViewer>(nib);
  });
  const auto screen = OpenOptions();
  ASSERT_TRUE(screen);
  ASSERT_TRUE(driver.SelectRow(*screen->optionsTableView, {2, 0}));
  driver.Pump();
  const auto log = std::dynamic_pointer_cast<RecordingLogViewer>(navigation->topViewController());
  ASSERT_TRUE(log);
  EXPECT_EQ(log->filename, "logfile");
  // One entry means that one tap made one viewer.
  EXPECT_EQ(nibs, std::vector<std::string>{"LogView"});
  EXPECT_FALSE(screen->optionsTableView->indexPathForSelectedRow());

  // Without a maker the row shows nothing.
  navigation->popViewControllerAnimated(false);
  driver.Pump();
  KQMainViewController::SetLogViewControllerMaker(nullptr);
  ASSERT_TRUE(driver.SelectRow(*screen->optionsTableView, {2, 0}));
  driver.Pump();
  EXPECT_EQ(navigation->topViewController(), screen);
}

TEST_F(AdvancedOptionsTest, TheLegalNoticesShowTheTextEscapedWhileTheIndicatorTurns) {
  // The file is written before the row is tapped, because the legal page takes its text when it
  // loads.
  world.texts.WriteFile("copyright.txt", "Legal a<b & c\n");
  const auto screen = OpenOptions();
  ASSERT_TRUE(screen);
  ASSERT_TRUE(driver.SelectRow(*screen->optionsTableView, {0, 2}));
  driver.Pump();
  const auto legal = std::dynamic_pointer_cast<KQCopyrightViewController>(navigation->topViewController());
  ASSERT_TRUE(legal);
  EXPECT_EQ(Text(legal->title()), "IDS_KQ_COPYRIGHT_TITLE");
  EXPECT_FALSE(legal->navigationItem()->leftBarButtonItem());
  WebView& web = *legal->m_WebView;
  // The markup characters are escaped on the way into the page, "a<b & c" becoming "a&lt;b &amp;
  // c", and the web view displays the original text again.
  EXPECT_EQ(Text(web.html()), oxgui::TextFilePage::Head(false) + "Legal a&lt;b &amp; c\n" + oxgui::TextFilePage::Tail());
  EXPECT_NE(Text(web.html()).find("initial-scale=0.5"), std::string::npos);
  EXPECT_EQ(web.pageText(), "Legal a<b & c\n");
  EXPECT_FALSE(web.baseURL());
  EXPECT_TRUE(web.scalesPageToFit());
  EXPECT_FALSE(legal->m_ActivityView) << "gone once the page loaded";

  // Called by hand, because the real load was over before the test could look at the indicator.
  legal->webViewDidStartLoad(web);
  ASSERT_TRUE(legal->m_ActivityView);
  const Rect area = web.bounds();
  // A square of 40 points around the middle of the web view: 20 is half its side.
  EXPECT_EQ(legal->m_ActivityView->frame(), (Rect{area.midX() - 20, area.midY() - 20, 40, 40}));
  EXPECT_EQ(legal->m_ActivityView->activityIndicatorViewStyle(), ActivityIndicatorViewStyle::Gray);
  EXPECT_TRUE(legal->m_ActivityView->isAnimating());
  EXPECT_EQ(legal->m_ActivityView->superview().get(), &web);
  // Keeps the indicator alive after the screen lets go of it, to show that it was also stopped and
  // taken out of the web view.
  const auto indicator = legal->m_ActivityView;
  legal->webViewDidFinishLoad(web);
  EXPECT_FALSE(legal->m_ActivityView);
  EXPECT_FALSE(indicator->isAnimating());
  EXPECT_FALSE(indicator->superview());

  legal->onBackButton();
  driver.Pump();
  EXPECT_EQ(navigation->topViewController(), screen);
}

TEST_F(AdvancedOptionsTest, WithoutTheFileTheLegalNoticesAreHeadAndTailAndATabletStartsAtFullScale) {
  DeviceProfile tablet = DefaultDeviceProfile();
  tablet.idiom = UserInterfaceIdiom::Pad;
  // Set before the controller exists, since the page picks its scale from the profile while it
  // loads.
  SetDeviceProfile(tablet);
  EXPECT_EQ(KQCopyrightViewController::CopyrightPage(true), oxgui::TextFilePage::Head(true) + oxgui::TextFilePage::Tail());
  // Shown as the window's root without the main screen, so the page must not depend on a
  // navigation controller.
  auto legal = std::make_shared<KQCopyrightViewController>();
  window = std::make_shared<Window>();
  window->setRootViewController(legal);
  window->makeKeyAndVisible();
  driver.Pump();
  EXPECT_NE(Text(legal->m_WebView->html()).find("initial-scale=1.0"), std::string::npos);
  // The profile is global and would turn the following tests into tablet tests. No ASSERT stands
  // before this line that could skip it.
  SetDeviceProfile(DefaultDeviceProfile());
}

}  // namespace
}  // namespace oxtest::advanced_options_test
