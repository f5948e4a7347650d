/*
 * Tests the main screen directly through its outlets: the ID badge, the status view, the action
 * menu, the sharing of the ID and the life of the screen itself. A test builds the screen with
 * Show, writes settings through the world, and pumps the driver so that work handed to the main
 * thread runs before the outlets are read. Settings may also be written ahead of Show, in which
 * case the screen has to pick them up as it appears. Recording classes take the place of the
 * screens and view model that the menu leads to, so a test can see what was opened and what it was
 * given.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/runtime/Logging.h"
#include "core/runtime/NSStringTranslation.h"
#include "core/settings/ClientSettingsKeys.h"
#include "core/settings/SettingsChangeNotifier.h"
#include "core/settings/UserSettingsGUI.h"
#include "core/settings/UserSettingsInstance.h"
#include "core/settings/UserSettingsKeys.h"
#include "platform/AppHome.h"
#include "platform/Bundle.h"
#include "platform/ui/ActivityViewController.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/Window.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TemporaryBundle.h"
#include "tests/support/UiDriver.h"
#include "tests/ui/screens/MainScreenWorld.h"
#include "ui/screens/KQMainViewController.h"
#include "ui/widgets/RSNavigationController.h"

namespace oxtest::main_screen_test {

namespace {

using namespace oxplatform;
using oxgui::KQMainViewController;
namespace keys = oxshared::UserSettingsKeys;
namespace ck = oxclientbase::ClientSettingsKeys;
using ::testing::ElementsAre;

// A null text becomes "(nil)", which keeps it apart from an empty one and readable in a failed
// comparison.
std::string Text(const PlatformStringRef& text) { return text ? text->ToUtf8() : std::string("(nil)"); }

// A screen reached from the main screen: records what it was given.
class RecordingScreen : public ViewController,
                        public oxgui::ILocalFilesViewModelReceiver,
                        public oxgui::ILogFileViewer {
 public:
  void setViewModel(std::shared_ptr<oxgui::ILocalFilesViewModel> model) override { viewModel = std::move(model); }
  void setFilename(const std::string& name) override { filename = name; }
  std::shared_ptr<oxgui::ILocalFilesViewModel> viewModel;
  std::string filename;
};

// Keeps the path that the main screen passes to the view model maker, so the files test can
// compare it.
struct RecordingViewModel : oxgui::ILocalFilesViewModel {
  explicit RecordingViewModel(std::wstring path) : documentPath(std::move(path)) {}
  std::wstring documentPath;
};

// The main screen from its storyboard in the application's navigation
// controller, on the GUI's user settings with their notifications, with a
// string table of its own.
class MainScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    world.SetUp({{"IDS_KQ_MAIN_ID", "ID"},
                 {"IDS_CANCEL", "Cancel"},
                 {"IDS_KQ_FILES", "Files"},
                 {"IDS_KQ_OPTIONS", "Options"},
                 {"IDS_KQ_MAIN_HINT", "Give this ID to your supporter."},
                 {"IDS_KQ_SEND_ID", "Send ID"},
                 {"IDS_SEND_ID_MESSAGE", "My device ID is %1%."}});
    storyboard = world.storyboard;
    ASSERT_TRUE(storyboard);
    // The options screen's scene, as its package adds it.
    storyboard->addScene("Options", [this] {
      // The member is filled when the scene is made, so a test can tell from it that the options
      // were really opened.
      options = std::make_shared<RecordingScreen>();
      return options;
    });
    storyboard->addSegue("KQMainViewController", "showOptions", "Options", SegueKind::Show);
  }
  void TearDown() override {
    // The window is hidden and the queue pumped while the screen still exists; only then are the
    // references dropped, from the window inwards.
    if (window) window->setHidden(true);
    driver.Pump();
    window.reset();
    navigation.reset();
    screen.reset();
    // The storyboard and the maker are registered for the whole process, so they are undone here
    // even if a test stopped at a failed assertion.
    Storyboard::unregisterStoryboard("FTLocalFileList");
    KQMainViewController::SetLocalFilesViewModelMaker(nullptr);
    world.TearDown();
    // A report.txt left behind would add the Files action to the menu of a later run, which first
    // expects only two actions. Removing a path that does not exist is no error.
    std::filesystem::remove_all(AppHome::Documents() / "report.txt");
  }

  // Kept apart from SetUp so that a test can write settings before the screen exists.
  void Show() {
    screen = std::dynamic_pointer_cast<KQMainViewController>(storyboard->instantiateInitialViewController());
    ASSERT_TRUE(screen);
    navigation = NavigationController::withRootViewController<oxgui::RSNavigationController>(screen);
    window = std::make_shared<Window>();
    window->setRootViewController(navigation);
    window->makeKeyAndVisible();
    driver.Pump();
  }
  void Set(const wchar_t* key, const SettingsValue& value) { world.Set(key, value); }
  // Writes the three settings the badge depends on but does not pump, so with a screen already
  // showing the caller must pump before reading the badge.
  void Online(std::int32_t id) {
    Set(ck::ClientIdOfSession, id);
    Set(ck::Is_Logged_In, true);
    Set(ck::NetworkAvail, true);
  }
  std::string Badge() const { return Text(screen->m_IDLabel->idString()); }

  UiDriver driver;
  MainScreenWorld world;
  std::shared_ptr<Storyboard> storyboard;
  std::shared_ptr<RecordingScreen> options;
  std::shared_ptr<KQMainViewController> screen;
  std::shared_ptr<NavigationController> navigation;
  std::shared_ptr<Window> window;
};

TEST_F(MainScreenTest, TheStoryboardSetsTheOutletsAndTheScreenHidesTheBar) {
  Show();
  ASSERT_TRUE(screen->m_HintLabel && screen->m_IDLabel && screen->m_SendIDButton && screen->m_StatusContentContainer &&
              screen->m_StatusView && screen->m_StatusTextLabel && screen->m_OptionsButton);
  EXPECT_EQ(Text(screen->m_HintLabel->text()), "Give this ID to your supporter.");
  EXPECT_EQ(Text(screen->m_IDLabel->badgeString()), "ID");
  EXPECT_TRUE(navigation->isNavigationBarHidden());
  // The x position is derived from the width of the view: the button is 60 wide and ends at the
  // right edge, so the check holds for any screen size.
  EXPECT_EQ(screen->m_OptionsButton->frame(), (Rect{screen->view()->frame().width - 60, 30, 60, 30}));
  EXPECT_EQ(screen->m_OptionsButton->autoresizingMask(), 33u);
  ASSERT_EQ(screen->m_OptionsButton->items().size(), 1u);
  EXPECT_EQ(screen->m_OptionsButton->items()[0]->systemItem(), BarButtonSystemItem::Action);
  EXPECT_EQ(screen->supportedInterfaceOrientations(), 30u);
  EXPECT_EQ(screen->preferredStatusBarStyle(), 1);
}

TEST_F(MainScreenTest, TheBadgeShowsTheIdGroupedFromTheLeftOnlyWhenOnline) {
  Show();
  EXPECT_EQ(Badge(), "-");
  struct Case {
    bool loggedIn, network;
    std::int32_t id;
    std::string shown;
  };
  // Groups of three are counted from the left, so a ten-digit ID ends in a single digit. The
  // setting is a signed 32-bit integer but is shown as unsigned: -1294967296 + 4294967296 =
  // 3000000000, shown as "300 000 000 0". Without both login and network the badge shows a dash,
  // whatever the ID.
  const Case cases[] = {{true, true, 123456789, "123 456 789"},
                        {true, true, 1234567890, "123 456 789 0"},
                        {true, true, -1294967296, "300 000 000 0"},
                        {true, false, 123456789, "-"},
                        {false, true, 123456789, "-"},
                        {true, true, 42, "42"}};
  // The cases share one screen, so each also checks the change from the one before, such as from
  // offline back to "42".
  for (const Case& c : cases) {
    Set(ck::ClientIdOfSession, c.id);
    Set(ck::Is_Logged_In, c.loggedIn);
    Set(ck::NetworkAvail, c.network);
    driver.Pump();
    EXPECT_EQ(Badge(), c.shown) << c.id;
  }
}

TEST_F(MainScreenTest, HandOversRunInAnyOrderShowTheNewestSettings) {
  Online(111111111);
  Show();
  EXPECT_EQ(Badge(), "111 111 111");
  // Two writers on threads of their own; their hand-overs are held and then
  // run in reverse order: the badge still shows the settings as they are.
  std::vector<std::function<void()>> held;
  std::mutex heldMutex;
  // Replaces the way calls reach the main thread: they are collected here and not run. The lambda
  // refers to locals of this test, so the invoker has to be reset before they go out of scope.
  oxshared::SetMainThreadInvoker([&](std::function<void()> call) {
    std::lock_guard lock(heldMutex);
    held.push_back(std::move(call));
  });
  // Each writer is joined before the next one starts. That fixes the order of the writes, and only
  // the order of the hand-overs is turned round.
  std::thread first([&] { Set(ck::ClientIdOfSession, std::int32_t{222222222}); });
  first.join();
  std::thread second([&] { Set(ck::NetworkAvail, false); });
  second.join();
  oxshared::SetMainThreadInvoker(nullptr);
  // Each of the two writes must have produced exactly one hand-over.
  ASSERT_EQ(held.size(), 2u);
  // The call for the network runs first and the older call for the ID last. The badge must still
  // end as a dash, so the late call may not bring back an ID on the strength of the network state
  // at the time of its write.
  for (auto call = held.rbegin(); call != held.rend(); ++call) (*call)();
  EXPECT_EQ(Badge(), "-");
  std::thread third([&] { Set(ck::NetworkAvail, true); });
  third.join();
  driver.Pump();
  // The ID written while the hand-overs were held was not lost; it appears as soon as the network
  // is back.
  EXPECT_EQ(Badge(), "222 222 222");
}

TEST_F(MainScreenTest, TheStatusSetsColourAndTextAndIgnoresWhatItCannotRead) {
  Show();
  // Reads the colour afresh on each call, since the screen may replace it with every status.
  const auto colour = [&] { return screen->m_StatusView->backgroundColor(); };
  // The first entry of the list is the state as text, the second the text to show.
  Set(keys::CGSComplexStatus, std::vector<std::wstring>{L"1", L"x"});
  driver.Pump();
  ASSERT_TRUE(colour());
  EXPECT_EQ(*colour(), (Color{1, 210 / 255.0, 0, 1}));
  EXPECT_EQ(Text(screen->m_StatusTextLabel->text()), "x");

  // A list without a second entry changes the colour and leaves the earlier text standing.
  Set(keys::CGSComplexStatus, std::vector<std::wstring>{L"2"});
  driver.Pump();
  EXPECT_EQ(*colour(), (Color{205 / 255.0, 50 / 255.0, 50 / 255.0, 1}));
  EXPECT_EQ(Text(screen->m_StatusTextLabel->text()), "x");

  // Capturing starts after the readable statuses, so the message looked for below can only come
  // from the unreadable ones.
  LogCapture log;
  // The state must be a number as a whole: "1 " with its trailing space is refused just like "a",
  // and an empty list has no state at all. In each case both parts stay as they were, the colour
  // of state 2 and the text "x", even where a new text "y" came along.
  for (const std::vector<std::wstring>& unreadable :
       {std::vector<std::wstring>{L"a", L"y"}, std::vector<std::wstring>{L"", L"y"},
        std::vector<std::wstring>{L"1 ", L"y"}, std::vector<std::wstring>{}}) {
    Set(keys::CGSComplexStatus, unreadable);
    driver.Pump();
    EXPECT_EQ(*colour(), (Color{205 / 255.0, 50 / 255.0, 50 / 255.0, 1}));
    EXPECT_EQ(Text(screen->m_StatusTextLabel->text()), "x");
  }
  EXPECT_TRUE(log.Contains(L"KQMainViewController cannot parse status type", 200));

  Set(keys::CGSComplexStatus, std::vector<std::wstring>{L"0", L"Ready"});
  driver.Pump();
  EXPECT_EQ(*colour(), (Color{150 / 255.0, 215 / 255.0, 30 / 255.0, 1}));
  EXPECT_EQ(Text(screen->m_StatusTextLabel->text()), "Ready");
}

TEST_F(MainScreenTest, StatusKindsMapToTheirColours) {
  const oxgui::OXStatusColorForState colours;
  EXPECT_EQ(colours.getColorForState(0), colours.statusColors()[0]);
  EXPECT_EQ(colours.getColorForState(1), colours.statusColors()[1]);
  // Every state tried here other than 0 and 1, a negative one included, gets the third colour.
  for (long long other : {2LL, -1LL, 7LL}) EXPECT_EQ(colours.getColorForState(other), colours.statusColors()[2]);
}

TEST_F(MainScreenTest, TheActionMenuOffersOptionsAndFilesOnlyWithDocuments) {
  Show();
  ASSERT_TRUE(driver.TapBarItem(*screen->m_OptionsButton->items()[0]));
  driver.Pump();
  auto sheet = driver.TopAlert();
  ASSERT_TRUE(sheet);
  EXPECT_EQ(sheet->preferredStyle(), AlertControllerStyle::ActionSheet);
  EXPECT_EQ(sheet->title(), nullptr);
  // No document has been written yet, so there is no Files action.
  ASSERT_EQ(sheet->actions().size(), 2u);
  EXPECT_EQ(Text(sheet->actions()[0]->title()), "Cancel");
  EXPECT_EQ(sheet->actions()[0]->style(), AlertActionStyle::Cancel);
  EXPECT_EQ(Text(sheet->actions()[1]->title()), "Options");
  EXPECT_EQ(sheet->actions()[1]->style(), AlertActionStyle::Default);
  ASSERT_TRUE(sheet->popoverPresentationController());
  // The popover is anchored to the bar item that was tapped.
  EXPECT_EQ(sheet->popoverPresentationController()->barButtonItem(), screen->m_OptionsButton->items()[0]);

  ASSERT_TRUE(driver.TapAlertAction("Options"));
  driver.Pump();
  ASSERT_TRUE(options);
  EXPECT_EQ(navigation->topViewController(), options);
  // The main screen hides the bar for itself only: it is back for the pushed screen and hidden
  // again after the pop.
  EXPECT_FALSE(navigation->isNavigationBarHidden());
  navigation->popViewControllerAnimated(false);
  driver.Pump();
  EXPECT_TRUE(navigation->isNavigationBarHidden());

  // The temporary stream is destroyed at the end of this statement, so the file is written and
  // closed before the menu is built again.
  std::ofstream(AppHome::Documents() / "report.txt") << "x";
  std::shared_ptr<RecordingScreen> files;
  auto list = std::make_shared<Storyboard>("FTLocalFileList");
  list->addScene("list", [&] {
    files = std::make_shared<RecordingScreen>();
    return files;
  });
  list->setInitialScene("list");
  Storyboard::registerStoryboard(list);
  // The maker is called with the documents path; this one stores it in the model that the opened
  // screen receives.
  KQMainViewController::SetLocalFilesViewModelMaker(
      [](const std::wstring& path) { return std::make_shared<RecordingViewModel>(path); });
  screen->OnActionButton();
  driver.Pump();
  sheet = driver.TopAlert();
  ASSERT_TRUE(sheet);
  // Files now comes directly after Cancel, at the index that Options had before.
  ASSERT_EQ(sheet->actions().size(), 3u);
  EXPECT_EQ(Text(sheet->actions()[1]->title()), "Files");
  ASSERT_TRUE(driver.TapAlertAction("Files"));
  driver.Pump();
  ASSERT_TRUE(files);
  EXPECT_EQ(navigation->topViewController(), files);
  const auto model = std::dynamic_pointer_cast<RecordingViewModel>(files->viewModel);
  ASSERT_TRUE(model);
  // The path is handed over with a slash at its end.
  EXPECT_EQ(model->documentPath, AppHome::Documents().wstring() + L"/");
}

TEST_F(MainScreenTest, AScreenNobodyRegisteredIsLoggedAndNothingIsShown) {
  Show();
  LogCapture log;
  Storyboard::unregisterStoryboard("FTLocalFileList");
  screen->OpenFiles();
  screen->OpenLogfile();
  // Made without the storyboard, this controller has no showOptions segue to follow, so opening
  // the options fails as well.
  auto bare = std::make_shared<KQMainViewController>();
  bare->OpenOptions();
  driver.Pump();
  EXPECT_EQ(navigation->topViewController(), screen);
  // One name for each of the three failed attempts above: a storyboard for the files, the log
  // view, and the segue.
  for (const wchar_t* name : {L"FTLocalFileList", L"LogView", L"showOptions"}) {
    EXPECT_TRUE(log.Contains(std::wstring(L"KQMainViewController: no storyboard, nib or segue named ") + name, 300))
        << name;
  }
}

TEST_F(MainScreenTest, SendingTheIdSharesItUngrouped) {
  Online(1234567890);
  Show();
  ASSERT_TRUE(driver.TapButton(*screen->m_SendIDButton));
  driver.Pump();
  const auto share = std::dynamic_pointer_cast<ActivityViewController>(screen->presentedViewController());
  ASSERT_TRUE(share);
  ASSERT_EQ(share->activityItems().size(), 1u);
  ASSERT_TRUE(share->activityItems()[0].AsString());
  // The badge would show this ID as "123 456 789 0"; the message puts the bare digits in place of
  // %1%.
  EXPECT_EQ(*share->activityItems()[0].AsString(), "My device ID is 1234567890.");
  ASSERT_TRUE(share->popoverPresentationController());
  EXPECT_EQ(share->popoverPresentationController()->sourceView(), screen->view());
  // The popover points at the button, whose frame is given in the coordinates of the screen's
  // view.
  EXPECT_EQ(share->popoverPresentationController()->sourceRect(), screen->m_SendIDButton->frame());
  EXPECT_TRUE(share->completeByUser("copy", true));
}

TEST_F(MainScreenTest, TheBadgeDrawsItsTextsInPlace) {
  Online(123456789);
  Show();
  const auto badge = screen->m_IDLabel;
  const double width = badge->frame().width;
  // The context has to be released by hand. The text operations are copied out first, so they can
  // still be checked after the release.
  GraphicsContext* context = GraphicsContext::Create();
  badge->renderInContext(*context);
  std::vector<DrawOperation> texts;
  for (const DrawOperation& op : context->operations()) {
    if (op.kind == DrawOperation::Kind::DrawText) texts.push_back(op);
  }
  ContextRelease(context);
  ASSERT_EQ(texts.size(), 2u);
  // "ID" in the system font of 20 (10 per character, 24 high), white.
  EXPECT_EQ(Text(texts[0].text.text), "ID");
  // Two characters of 10 make a width of 20, and y is (50 - 8 - 24) / 2 + 4 = 13.
  EXPECT_EQ(texts[0].rect, (Rect{7, (50 - 8 - 24) / 2.0 + 4, 20, 24}));
  EXPECT_EQ(*texts[0].text.color, *WhiteColor());
  // The ID in bold 20 (11 per character), right-aligned 8 from the edge.
  EXPECT_EQ(Text(texts[1].text.text), "123 456 789");
  // Eleven characters, spaces included, of 11 each make 121. On a badge 300 wide the text would
  // start at 300 - 121 - 8 = 171.
  EXPECT_EQ(texts[1].rect, (Rect{width - 121 - 8, (50 - 8 - 24) / 2.0 + 4, 121, 24}));
  EXPECT_EQ(texts[1].text.alignment, TextAlignment::Right);
  EXPECT_EQ(*texts[1].text.color, *ColorWithRGB255(5, 100, 200));
  EXPECT_EQ(texts[1].text.fontName, "System-Bold");
}

TEST_F(MainScreenTest, AGoneScreenIgnoresLateNotifications) {
  Show();
  std::weak_ptr<KQMainViewController> weak = screen;
  window->setHidden(true);
  window.reset();
  navigation.reset();
  screen.reset();
  // Lets queued UI work finish and drop its references before the screen is expected to be gone.
  driver.Pump();
  EXPECT_TRUE(weak.expired());
  // Nothing is asserted after these writes; they only have to pass through without reaching the
  // destroyed screen.
  Online(5);
  Set(keys::CGSComplexStatus, std::vector<std::wstring>{L"1", L"late"});
  driver.Pump();
}

}  // namespace

}  // namespace oxtest::main_screen_test
