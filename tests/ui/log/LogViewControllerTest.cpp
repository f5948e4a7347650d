/*
 * Drives the log viewer in a shown window and checks which file it picks, the page it builds from
 * it, and its delete, copy and mail actions. The fixture puts the logger and the viewer on the
 * same home log file. A page test first writes the bytes, then calls Show, which names the file,
 * pushes the screen and pumps the driver until the page has loaded; bytes written later are not on
 * that page. Settings, window and navigation belong to the fixture, so a second Show in one test
 * replaces the window of the first.
 */
#include "ui/log/LogViewController.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/runtime/CLogging.h"
#include "core/runtime/Logging.h"
#include "core/runtime/NSStringTranslation.h"
#include "core/settings/ClientSettingsKeys.h"
#include "core/settings/UserSettingsGUI.h"
#include "platform/Application.h"
#include "platform/Bundle.h"
#include "platform/DeviceProfile.h"
#include "platform/Pasteboard.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/Window.h"
#include "tests/support/ApplicationRecording.h"
#include "tests/support/HomeLogFile.h"
#include "tests/support/RequiredTool.h"
#include "tests/support/UiDriver.h"
#include "tests/support/FileBytes.h"
#include "ui/support/TextFilePage.h"
#include "ui/log/KQLogViewController.h"

namespace oxtest::log_view_controller_test {

namespace {

using namespace oxplatform;
using oxgui::KQLogViewController;
using oxgui::LogViewController;
namespace fs = std::filesystem;

// A null text becomes "(nil)", so a check against "" fails when the text is missing rather than
// empty.
std::string Text(const PlatformStringRef& text) { return text ? text->ToUtf8() : std::string("(nil)"); }
std::string Tlc(const char* id) { return Text(oxhelper::TLC(id)); }

// Binary mode keeps line ends and invalid UTF-8 as given. The stream is a temporary, so it is
// closed at the end of the statement and the bytes are in the file when this returns.
void Write(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The log viewer of a file under the application's navigation controller in
// a shown window, the logger writing into the home's log file, the English
// texts of the product.
class LogViewControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The translation state is global: it is cleared first, then bound to the main bundle, so that
    // no earlier test's texts answer the lookups here.
    oxhelper::ResetTranslationForTesting();
    oxhelper::SetBundleForTranslation(Bundle::mainBundle());
    // Show builds its screens with the nib name "LogView", so the nibs have to be registered
    // before any test calls it.
    oxgui::RegisterLogViewNibs();
    logFile.emplace();
    directory = logFile->directory();
    logPath = logFile->path();
    oldPath = logFile->oldPath();
    settings = oxgui::UserSettingsGUI::Create();
    // The mail test finds this number again in the subject, as "(ID 123456789)".
    settings->SetProperty(oxclientbase::ClientSettingsKeys::ClientIdOfSession, SettingsValue(std::int32_t{123456789}), true,
                          oxhelper::ChangedByUser);
  }
  // The window is hidden and the queue pumped while the screens still exist; only then are window,
  // navigation and log file released. The device profile is reset here because two tests leave a
  // changed one behind, a tablet and a device without mail.
  void TearDown() override {
    if (window) window->setHidden(true);
    driver.Pump();
    window.reset();
    navigation.reset();
    logFile.reset();
    oxplatform::Nib::unregisterNib("LogView");
    oxplatform::Nib::unregisterNib("LogView_iPad");
    oxhelper::ResetTranslationForTesting();
    ResetDeviceProfile();
  }

  // Screen may be any viewer with the same constructor; the bar test passes KQLogViewController to
  // get the product's own bar.
  template <class Screen = LogViewController>
  std::shared_ptr<Screen> Show(const std::string& name) {
    auto screen = std::make_shared<Screen>("LogView", settings);
    // The name is set before the push, so the view already has its file when it loads.
    screen->setFilename(name);
    // An empty root lies under the viewer, which gives the back button a screen to return to.
    auto root = std::make_shared<ViewController>();
    navigation = NavigationController::withRootViewController(root);
    window = std::make_shared<Window>();
    window->setRootViewController(navigation);
    window->makeKeyAndVisible();
    navigation->pushViewController(screen, false);
    driver.Pump();
    return screen;
  }

  // The log file holds the bytes.
  void WriteLog(const std::string& bytes) { logFile->Replace(bytes); }

  UiDriver driver;
  // Optional, so that SetUp decides when the log file comes into being and TearDown when it goes,
  // after the screens that read it.
  std::optional<HomeLogFile> logFile;
  std::shared_ptr<oxgui::UserSettingsGUI> settings;
  fs::path directory;
  fs::path logPath;
  fs::path oldPath;
  std::shared_ptr<NavigationController> navigation;
  std::shared_ptr<Window> window;
};

// The entries of a zip archive as Python's zipfile reads them: "name size" a line.
std::string ZipEntries(const fs::path& archive) {
  // The script is written beside the archive, so the archive's directory must be writable. testzip
  // returns None when every entry's checksum is right; otherwise the assert ends the script.
  const fs::path script = archive.parent_path() / "entries.py";
  Write(script,
        "import sys, zipfile\n"
        "with zipfile.ZipFile(sys.argv[1]) as z:\n"
        "    assert z.testzip() is None\n"
        "    for i in z.infolist(): print(i.filename, len(z.read(i)))\n");
  // Error output is merged into the result, so a Python failure shows up as text that differs from
  // the expected entries.
  return ToolOutput("python3 '" + script.string() + "' '" + archive.string() + "' 2>&1");
}

}  // namespace

TEST_F(LogViewControllerTest, TheFileFollowsTheNameAndTheLogger) {
  // This viewer is never shown: the path depends on the name alone and needs no loaded view.
  LogViewController viewer("LogView");
  viewer.setFilename("logfile");
  EXPECT_EQ(viewer.getFilePath(), logPath);
  viewer.setFilename("connections");
  // Both sides are normalized, so a doubled separator or a "." in the path makes no difference.
  EXPECT_EQ(viewer.getFilePath().lexically_normal(), (directory / "Connections.txt").lexically_normal());
  viewer.setFilename("legal");
  EXPECT_EQ(viewer.getFilePath(), Bundle::mainBundle()->pathForResource("copyright", "txt"));
  // Without this check the comparison above would also pass if the resource were missing and both
  // paths were empty.
  EXPECT_FALSE(viewer.getFilePath().empty());
  // The order counts: the current log comes first, the old one second, and the zip keeps that
  // order.
  EXPECT_EQ(viewer.getLogFilePaths(), (std::vector<fs::path>{logPath, oldPath}));
}

TEST_F(LogViewControllerTest, TheBarHoldsDeleteOnlyForTheLogAndTheConnections) {
  struct Case {
    const char* name;
    size_t items;
  };
  for (const Case c : {Case{"logfile", 3}, Case{"connections", 3}, Case{"copyright", 2}}) {
    const auto screen = Show(c.name);
    const auto& items = screen->navigationItem()->rightBarButtonItems();
    ASSERT_EQ(items.size(), c.items) << c.name;
    // The index walks the bar. With three items it passes delete at 0, mail at 1 and copy at 2;
    // with two, mail is at 0 and copy at 1.
    size_t at = 0;
    if (c.items == 3) EXPECT_EQ(items[at++]->systemItem(), BarButtonSystemItem::Trash) << c.name;
    EXPECT_EQ(items[at]->systemItem(), BarButtonSystemItem::Compose);
    EXPECT_EQ(*items[at++]->tintColor(), (Color{1, 1, 1, 1}));
    EXPECT_EQ(items[at]->image()->name(), "navbar-icon-copypasteboard.png");
    EXPECT_EQ(items[at]->style(), BarButtonItemStyle::Plain);
  }
  // This product's viewer: delete, a space, mail; the standard back button.
  const auto screen = Show<KQLogViewController>("logfile");
  EXPECT_EQ(Text(screen->title()), Tlc("IDS_KQ_LOGFILES"));
  const auto& items = screen->navigationItem()->rightBarButtonItems();
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0]->systemItem(), BarButtonSystemItem::Trash);
  EXPECT_EQ(items[1]->systemItem(), BarButtonSystemItem::FixedSpace);
  EXPECT_EQ(items[2]->systemItem(), BarButtonSystemItem::Compose);
  EXPECT_FALSE(screen->navigationItem()->leftBarButtonItem());
  EXPECT_TRUE(navigation->navigationBar()->showsBackButton());
  EXPECT_TRUE(screen->shouldAutorotateToInterfaceOrientation(InterfaceOrientation::PortraitUpsideDown));
  // Written after Show, so the page never held this line; the tap has to remove the file and blank
  // the page.
  WriteLog("gone soon\n");
  ASSERT_TRUE(driver.TapBarItem(*items[0]));
  // A blanked page is an empty text, not the head and tail that an empty file gives.
  EXPECT_EQ(Text(screen->logWebView->html()), "");
  screen->onBackButton();
  // The top controller is the first one again, so the viewer itself was popped.
  EXPECT_EQ(navigation->topViewController(), navigation->viewControllers().front());
}

TEST_F(LogViewControllerTest, ThePageShowsTheFilesTextAsTextBetweenItsHeadAndTail) {
  // The head is spelled out here instead of being taken from TextFilePage, so a change to the
  // script, the scale or the anchor is noticed.
  const std::string phoneHead =
      "<html><pre><head><script type=\"text/javascript\" language=\"javascript\">function "
      "jumpToAnchor(nameAnchor){window.location.hash=nameAnchor;}</script><meta name=\"viewport\" "
      "content=\"initial-scale=0.5\"/></head><a name=\"Beginning\">";
  const std::string tail = "<a name=\"EndOfPage\"></a></pre></html>";
  EXPECT_EQ(oxgui::TextFilePage::Head(false), phoneHead);
  EXPECT_EQ(oxgui::TextFilePage::Tail(), tail);
  // One text in three stages: the bytes in the file, the escaped form in the HTML and what the web
  // view displays. For example "a<b" is written into the page as "a&lt;b" and reads "a<b" again on
  // screen. Each invalid byte becomes its own U+FFFD, so FF FE gives two of them.
  struct Case {
    std::string file;
    std::string page;  // between head and tail
    std::string shown;
  };
  const Case cases[] = {
      {"a<b", "a&lt;b", "a<b"},
      // A logged name that would be markup and script stays text.
      {"partner <script>alert(1)</script> & <b>x</b>\n", "partner &lt;script&gt;alert(1)&lt;/script&gt; &amp; &lt;b&gt;x&lt;/b&gt;\n",
       "partner <script>alert(1)</script> & <b>x</b>\n"},
      // Not ASCII: read as UTF-8; what is no UTF-8 shows as U+FFFD.
      {"J\xC3\xBCrgen \xF0\x9F\x98\x80 \xFF\xFE end", "J\xC3\xBCrgen \xF0\x9F\x98\x80 \xEF\xBF\xBD\xEF\xBF\xBD end",
       "J\xC3\xBCrgen \xF0\x9F\x98\x80 \xEF\xBF\xBD\xEF\xBF\xBD end"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    // Replaced before Show, because the screen reads the file while loading.
    WriteLog(c.file);
    const auto screen = Show("logfile");
    EXPECT_EQ(Text(screen->logWebView->html()), phoneHead + c.page + tail) << c.file;
    EXPECT_EQ(screen->logWebView->pageText(), c.shown);
    EXPECT_TRUE(screen->logWebView->scalesPageToFit());
    EXPECT_FALSE(screen->logWebView->baseURL());
  }
  // No connections list: the head and the tail only; a tablet's page.
  DeviceProfile tablet = DefaultDeviceProfile();
  tablet.idiom = UserInterfaceIdiom::Pad;
  // The profile has to change before Show, as the head is chosen when the page is built: scale 0.5
  // on a phone, 1.0 on a tablet.
  SetDeviceProfile(tablet);
  const auto screen = Show("connections");
  const std::string tabletHead = oxgui::TextFilePage::Head(true);
  EXPECT_NE(tabletHead.find("content=\"initial-scale=1.0\""), std::string::npos);
  EXPECT_EQ(Text(screen->logWebView->html()), tabletHead + tail);
}

TEST_F(LogViewControllerTest, TwoJumpsGoToTheEndAndBackAndTurnTheButton) {
  WriteLog("line\n");
  const auto screen = Show("logfile");
  ASSERT_TRUE(screen->scrollButton);
  EXPECT_EQ(screen->scrollButton->backgroundImageForState(ControlState::kNormal)->name(), "ButtonGreenDown.png");
  ASSERT_TRUE(driver.TapButton(*screen->scrollButton));
  // The two anchors come from the page itself: "Beginning" stands at the end of the head,
  // "EndOfPage" in the tail.
  EXPECT_EQ(screen->logWebView->anchor(), "EndOfPage");
  // The flag holds the direction of the next jump, and the picture follows it: after going down,
  // the button points up.
  EXPECT_FALSE(screen->scrollDown);
  EXPECT_EQ(screen->scrollButton->backgroundImageForState(ControlState::kNormal)->name(), "ButtonGreenUp.png");
  ASSERT_TRUE(driver.TapButton(*screen->scrollButton));
  EXPECT_EQ(screen->logWebView->anchor(), "Beginning");
  EXPECT_TRUE(screen->scrollDown);
  EXPECT_EQ(screen->scrollButton->backgroundImageForState(ControlState::kNormal)->name(), "ButtonGreenDown.png");
  // Exactly two scripts in this order: a tap runs one jump, and loading the page runs none.
  EXPECT_EQ(screen->logWebView->evaluatedScripts(),
            (std::deque<std::string>{"jumpToAnchor('EndOfPage')", "jumpToAnchor('Beginning')"}));
}

TEST_F(LogViewControllerTest, DeletingTheLogBlanksThePageAndTheNextLineGoesIntoANewFile) {
  oxhelper::LogText(L"before the delete", 300);
  const auto screen = Show("logfile");
  EXPECT_NE(screen->logWebView->pageText().find("before the delete"), std::string::npos);
  screen->deleteFile();
  EXPECT_EQ(Text(screen->logWebView->html()), "");
  // A logger that went on writing to the deleted file would leave this line out of logPath, and
  // the search below would fail.
  oxhelper::LogText(L"after the delete", 300);
  const std::string log = FileBytes(logPath);
  EXPECT_NE(log.find("after the delete"), std::string::npos);
  EXPECT_EQ(log.find("before the delete"), std::string::npos);

  // The connections list is removed, and the log stays.
  Write(directory / "Connections.txt", "a connection\n");
  const auto connections = Show("connections");
  // The file removed is the one the screen was named for, which is why the log must still exist
  // afterwards.
  connections->deleteCurrentFile();
  EXPECT_FALSE(fs::exists(directory / "Connections.txt"));
  EXPECT_TRUE(fs::exists(logPath));
}

TEST_F(LogViewControllerTest, CopyPutsTheTextReadAsUtf8OnThePasteboardOrChangesNothing) {
  Pasteboard& pasteboard = Pasteboard::generalPasteboard();
  WriteLog("Partner J\xC3\xBCrgen \xFF\n");
  const auto screen = Show("logfile");
  // The general pasteboard is shared, so the test compares with the count it finds instead of a
  // fixed number.
  const auto count = pasteboard.changeCount();
  screen->copyToPasteboard();
  EXPECT_EQ(pasteboard.changeCount(), count + 1);
  EXPECT_EQ(Text(pasteboard.string()), "Partner J\xC3\xBCrgen \xEF\xBF\xBD\n");

  // No connections list exists here. The count stays at count + 1, so a failed read does not
  // replace the text copied before with an empty one.
  const auto missing = Show("connections");
  missing->copyToPasteboard();
  EXPECT_EQ(pasteboard.changeCount(), count + 1);
}

TEST_F(LogViewControllerTest, TheLogGoesToSupportAsAZipOfTheLogFilesThatIsRemovedAfterwards) {
  if (!ToolOnPath("python3")) GTEST_SKIP() << "python3 is missing";
  struct Case {
    bool withOld;
    std::string entries;
  };
  for (const Case& c : {Case{true, "old-lines"}, Case{false, ""}}) {
    WriteLog("current lines\n");
    // Both rounds set the old file's state themselves; without the removal the second round would
    // still find the file written by the first.
    if (c.withOld) {
      Write(oldPath, "old lines\n");
    } else {
      fs::remove(oldPath);
    }
    const auto screen = Show("logfile");
    screen->composeEmail();
    driver.Pump();
    // The cast gives null when nothing is presented or when it is another kind of controller, and
    // the ASSERT stops before the pointer is used.
    const auto composer = std::dynamic_pointer_cast<MailComposeViewController>(navigation->presentedViewController());
    ASSERT_TRUE(composer);
    EXPECT_EQ(composer->subject(), "Oxbrindle log files of iPhone (ID 123456789)");
    EXPECT_EQ(composer->toRecipients(), std::vector<std::string>{"support@oxbrindle.invalid"});
    EXPECT_EQ(composer->messageBody(), Tlc("IDS_EMAIL_LOGFILE_BODY"));
    EXPECT_FALSE(composer->isBodyHTML());
    ASSERT_EQ(composer->attachments().size(), 1u);
    EXPECT_EQ(composer->attachments()[0].mimeType, "application/zip");
    EXPECT_EQ(composer->attachments()[0].fileName, "Oxbrindle_Logfiles.zip");
    // The archive is gone from the log directory while the composer is still open, so the
    // attachment must carry the bytes itself and not refer to the file.
    EXPECT_FALSE(fs::exists(directory / "Oxbrindle_Logfiles.zip"));

    // Sent, the archive lies in the outbox for Python's zipfile.
    ASSERT_TRUE(composer->userSend());
    driver.Pump();
    EXPECT_FALSE(navigation->presentedViewController());
    const fs::path archive = composer->writtenMail() / "attachments" / "Oxbrindle_Logfiles.zip";
    const std::string entries = ZipEntries(archive);
    // The size is read from the disk, so the log must not grow between the zipping and this check.
    const std::string current = logPath.filename().string() + " " + std::to_string(fs::file_size(logPath)) + "\n";
    // "old lines" and its newline make 10 bytes, hence the fixed size of the second entry.
    EXPECT_EQ(entries, c.withOld ? current + oldPath.filename().string() + " 10\n" : current) << entries;
  }
}

TEST_F(LogViewControllerTest, AnyOtherFileGoesAsPlainTextAndWithoutMailTheMailboxOpens) {
  const auto screen = Show("copyright");
  screen->composeEmail();
  const auto composer = std::dynamic_pointer_cast<MailComposeViewController>(navigation->presentedViewController());
  ASSERT_TRUE(composer);
  // Only the log is addressed to support with a subject and a body; for another file the user
  // fills these in.
  EXPECT_TRUE(composer->toRecipients().empty());
  EXPECT_EQ(composer->subject(), "");
  EXPECT_EQ(composer->messageBody(), "");
  ASSERT_EQ(composer->attachments().size(), 1u);
  EXPECT_EQ(composer->attachments()[0].mimeType, "text/plain");
  EXPECT_EQ(composer->attachments()[0].fileName, "copyright.txt");
  const std::string copyright = FileBytes(screen->getFilePath());
  EXPECT_EQ(std::string(composer->attachments()[0].data.begin(), composer->attachments()[0].data.end()), copyright);
  ASSERT_TRUE(composer->userCancel());
  driver.Pump();
  EXPECT_FALSE(navigation->presentedViewController());

  DeviceProfile noMail = DefaultDeviceProfile();
  noMail.canSendMail = false;
  SetDeviceProfile(noMail);
  // The recording is installed before the call, since it is what catches the URL the screen asks
  // the application to open.
  const auto recording = ApplicationRecording::Install();
  screen->composeEmail();
  // Without mail no composer may appear; the mailto URL takes its place.
  EXPECT_FALSE(navigation->presentedViewController());
  EXPECT_EQ(recording->Urls(), std::vector<std::string>{"mailto:support@oxbrindle.invalid"});
}

TEST_F(LogViewControllerTest, AGreyIndicatorTurnsInTheMiddleOfTheWebViewWhileThePageLoads) {
  WriteLog("x\n");
  const auto screen = Show("logfile");
  WebView& web = *screen->logWebView;
  EXPECT_FALSE(screen->activityView);  // the load has finished
  EXPECT_TRUE(web.subviews().empty());
  EXPECT_EQ(web.delegate(), screen);

  // The callbacks are called by hand to hold the screen between start and finish, a state that
  // Show has already pumped past.
  screen->webViewDidStartLoad(web);
  // A pointer of its own keeps the indicator alive after the screen drops it, so its final state
  // can still be checked.
  const auto indicator = screen->activityView;
  ASSERT_TRUE(indicator);
  EXPECT_EQ(indicator->activityIndicatorViewStyle(), ActivityIndicatorViewStyle::Gray);
  EXPECT_TRUE(indicator->isAnimating());
  EXPECT_EQ(indicator->superview().get(), &web);
  const Rect area = web.bounds();
  // Half of the 40 point side is taken off each middle. In a web view of 320 by 480 at the origin
  // the middle is 160, 240 and the frame starts at 140, 220.
  EXPECT_EQ(indicator->frame(), (Rect{area.midX() - 20, area.midY() - 20, 40, 40}));
  screen->webViewDidFinishLoad(web);
  EXPECT_FALSE(screen->activityView);
  EXPECT_FALSE(indicator->isAnimating());
  EXPECT_FALSE(indicator->superview());
}

}  // namespace oxtest::log_view_controller_test
