/*
 * Checks the document screen, from the page it loads for a file to what its toolbar items do. A
 * test writes a file into the Documents folder, and Show builds a screen for it inside a
 * navigation controller in a shown window. The web view then tells what was loaded: markup, base
 * address, request, and whether scripts and touches are on. The later tests tap the action and
 * connect items and follow the result into the alert sheet, the mail composer, the hand-over to
 * other applications or the container delegate. The driver is pumped between such steps so that
 * one presentation is finished before the next is looked for.
 */
#include "ui/filetransfer/FTDocumentViewController.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/runtime/NSStringTranslation.h"
#include "platform/AppHome.h"
#include "platform/Bundle.h"
#include "platform/DeviceProfile.h"
#include "platform/Image.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/DocumentInteractionController.h"
#include "platform/ui/MailComposeViewController.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Window.h"
#include "tests/support/ApplicationRecording.h"
#include "tests/support/LogCapture.h"
#include "tests/support/UiDriver.h"
#include "ui/filetransfer/FTDocumentActionController.h"
#include "ui/filetransfer/FTDocumentPage.h"
#include "ui/filetransfer/FTDocumentViewModel.h"
#include "ui/filetransfer/FTElement.h"
#include "ui/filetransfer/FTLocalFilesBarButtonItem.h"
#include "ui/filetransfer/FTSession.h"

namespace oxtest::ft_document_view_controller_test {

namespace {

namespace fs = std::filesystem;
using namespace oxplatform;
using oxgui::FTDocumentPage;
using oxgui::FTDocumentViewController;
using oxgui::FTDocumentViewModel;
using oxgui::FTElement;
using oxgui::FTURL;

// Keeps a null string apart from an empty one in the comparisons below.
std::string Text(const PlatformStringRef& text) { return text ? text->ToUtf8() : std::string("(nil)"); }
// Expected texts go through the same lookup as the screen's own, so the tests don't depend on the
// wording or the language.
std::string T(const char* id) { return Text(oxhelper::TLC(id)); }

// The fixed start of a text page. It ends inside a pre element, so the file's line breaks and
// spaces are kept; the escaped text follows directly.
constexpr char kTextHead[] =
    "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\"><meta name=\"viewport\" "
    "content=\"width=device-width; user-scalable=1;\" /><html><head><style "
    "type=\"text/css\">body{font-family:courier;color:black;background:white;}</style></head><body><pre>";
// Ends inside the src attribute's opening quote; the image address and kImageTail complete it.
// Because of that, a quote in a file name has to be escaped.
constexpr char kImageHead[] =
    "<html><meta name=\"viewport\" content=\"width=device-width; user-scalable=1;\" /><head></head><body "
    "style=\"margin:0;padding:0\"><table style=\"width:100%;height:100%;text-align:center;\"><tr><td><img src=\"";
constexpr char kImageTail[] = "\" /></td></tr></table></body></html>";
constexpr char kNoticeHead[] =
    "<meta http-equiv=\"Content-Type\" content=\"text/html;charset=utf-8\"><meta name=\"viewport\" "
    "content=\"width=device-width; initial-scale=1.0; maximum-scale=1.0; user-scalable=0;\" "
    "/><html><head></head><body><table style=\"text-align:center; width:100%; height:100%;\"><tr><td "
    "style=\"background:white; font-family: Helvetica; font-weight: bold; font-size: 16pt; text-shadow: #AAA 0 "
    "2px 4px;\"><p style=\"margin:8pt\">";
// The image is named without a folder, so it's found through the page's base address. That is why
// the notice is expected to load with the bundle as its base and not the document.
constexpr char kNoticeTail[] = "</p><img src=\"not_available.png\" /></td></tr></table></body></html>";

// Journals the container's calls.
class Container : public oxgui::FTSessionContainerViewControllerDelegate {
 public:
  void showLocalFiles() override { calls.push_back("local"); }
  void showRemoteFiles() override { calls.push_back("remote"); }
  std::vector<std::string> calls;
};

class FTDocumentViewControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    oxhelper::ResetTranslationForTesting();
    oxhelper::SetBundleForTranslation(Bundle::mainBundle());
    // The folder may not exist yet, and Write doesn't create it.
    fs::create_directories(AppHome::Documents());
  }
  void TearDown() override {
    if (window) window->setHidden(true);
    driver.Pump();
    window.reset();
    navigation.reset();
    // The taker, the recorder and the device profile are global. Left in place, the refusing taker
    // of the open-in test would make later hand-overs fail too.
    DocumentInteractionController::setTaker(nullptr);
    Application::Shared().setRecorder(nullptr);
    oxhelper::ResetTranslationForTesting();
    ResetDeviceProfile();
  }
  static std::string Write(const std::string& name, const std::string& bytes) {
    const fs::path path = AppHome::Documents() / name;
    // Binary mode keeps the bytes exactly as given, which the encoding cases and the size checks
    // need. The stream is a temporary, so the file is closed and complete before the path is
    // returned.
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }
  // The screen of the element (or, without one, of the bare path), pushed
  // in a shown window.
  std::shared_ptr<FTDocumentViewController> Show(const std::string& path, bool element = true) {
    // The file is given before the screen is pushed, so it's known when the view loads. Each call
    // replaces the fixture's navigation controller and window.
    auto screen = std::make_shared<FTDocumentViewController>();
    if (element) {
      screen->viewModel = FTDocumentViewModel::initWithFile(FTElement::elementWithPath(FTURL::localURLWithPath(path)));
    } else {
      screen->setFileUrl(path);
    }
    navigation = std::make_shared<NavigationController>();
    navigation->pushViewController(screen, false);
    window = std::make_shared<Window>();
    window->setRootViewController(navigation);
    window->makeKeyAndVisible();
    driver.Pump();
    return screen;
  }

  UiDriver driver;
  std::shared_ptr<NavigationController> navigation;
  std::shared_ptr<Window> window;
};

}  // namespace

// What each kind of file loads, byte for byte: a text file's markup stays
// text, a page runs no scripts, a file that is no text shows the notice
// without touches, an image's name never closes its attribute.
TEST_F(FTDocumentViewControllerTest, EachKindOfFileLoadsItsPage) {
  const std::string bundle = Bundle::mainBundle()->bundlePath().string();
  // An empty html or base is a claim of its own: the web view must then hold none. The defaults
  // suit most kinds of file, with scripts and touches on and no request.
  struct Case {
    std::string name;
    std::string bytes;
    std::optional<std::string> html;  // none: no page
    std::optional<std::string> base;  // the path of the base address
    bool scripts = true;
    bool touches = true;
    bool request = false;
    std::string shown;
  };
  const std::string docs = AppHome::Documents().string();
  // Upper-case endings count like lower-case ones (page.HTML, s.DOCX). wide.txt starts with the
  // UTF-16 little-endian mark and needs an explicit length of 6 because of its zero bytes; it
  // shows as "hi". bad.txt holds three UTF-8 continuation bytes with no lead byte, so it can't be
  // decoded and gets the notice. In the second image name the quote becomes %22 and the space %20.
  // Makefile has no ending and loads nothing at all.
  const std::vector<Case> cases = {
      {"notes.txt", "<b>x</b>", std::string(kTextHead) + "&lt;b&gt;x&lt;/b&gt;</pre></body>", docs + "/notes.txt",
       true, true, false, "<b>x</b>"},
      {"amp.log", "a & b", std::string(kTextHead) + "a &amp; b</pre></body>", docs + "/amp.log", true, true, false,
       "a & b"},
      {"page.HTML", "<p>hi</p><script>x()</script>", "<p>hi</p><script>x()</script>", docs + "/page.HTML", false,
       true, false, "hi"},
      {"old.htm", "<i>o</i>", "<i>o</i>", docs + "/old.htm", false, true, false, "o"},
      {"wide.txt", std::string("\xFF\xFEh\0i\0", 6), std::string(kTextHead) + "hi</pre></body>", docs + "/wide.txt",
       true, true, false, "hi"},
      {"bad.txt", "\x80\x81\x82", std::string(kNoticeHead) + T("IDS_FT_DOC_CORRUPTED") + kNoticeTail, bundle, true,
       false, false, T("IDS_FT_DOC_CORRUPTED")},
      {"p.png", "png", std::string(kImageHead) + "file://" + docs + "/p.png" + kImageTail, std::nullopt, true, true,
       false, ""},
      {"a\" b.png", "png", std::string(kImageHead) + "file://" + docs + "/a%22%20b.png" + kImageTail, std::nullopt,
       true, true, false, ""},
      {"r.pdf", "%PDF", std::nullopt, std::nullopt, true, true, true, ""},
      {"s.DOCX", "PK", std::nullopt, std::nullopt, true, true, true, ""},
      {"Makefile", "all:", std::nullopt, std::nullopt, true, true, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Write(c.name, c.bytes);
    const auto screen = Show(path);
    // Stays valid for the whole pass, since screen keeps its web view alive.
    WebView& web = *screen->webView;
    EXPECT_EQ(Text(screen->title()), c.name);
    if (c.html) {
      EXPECT_EQ(Text(web.html()), *c.html);
    } else {
      EXPECT_FALSE(web.html());
    }
    if (c.base) {
      ASSERT_TRUE(web.baseURL());
      EXPECT_EQ(web.baseURL()->path(), *c.base);
    } else {
      EXPECT_FALSE(web.baseURL());
    }
    EXPECT_EQ(web.loadedWithScripts(), c.scripts);
    EXPECT_EQ(web.isUserInteractionEnabled(), c.touches);
    if (c.request) {
      ASSERT_TRUE(web.request());
      // PDF and office files aren't turned into markup: the web view is sent to the file's own
      // address and renders it itself.
      EXPECT_EQ(*web.request(), URL::FileURLWithPath(path));
    } else {
      EXPECT_FALSE(web.request());
    }
    // The text a reader would see, after markup and escapes are resolved: the escaped notes.txt
    // reads "<b>x</b>" again, while the script in page.HTML adds nothing to "hi".
    EXPECT_EQ(web.pageText(), c.shown);
  }
}

// A partner's file of any size: the text page holds at most the first
// 4 MiB (a character cut there is left out) and a line "…".
TEST_F(FTDocumentViewControllerTest, ALongTextShowsItsFirstFourMebibytesAndSaysSo) {
  // The single leading byte puts each two-byte é at an odd offset, so the even limit of 4194304
  // falls in the middle of one.
  std::string bytes = "a";
  while (bytes.size() < 5 * 1024 * 1024) bytes += "\xC3\xA9";
  const std::string path = Write("big.txt", bytes);
  LogCapture log;
  const auto screen = Show(path);
  const std::string html = Text(screen->webView->html());
  // "a" and the é's that fit whole into 4 MiB.
  const std::string shown = bytes.substr(0, FTDocumentPage::kTextLimit - 1);
  EXPECT_EQ(html, std::string(kTextHead) + shown + "\n\xE2\x80\xA6</pre></body>");
  EXPECT_TRUE(log.Contains(L"FTDocumentViewController: big.txt shown up to 4194304 bytes", 200));
}

// The chat opens a received file by its path: no element, no title.
TEST_F(FTDocumentViewControllerTest, AFileGivenByItsPathShowsWithoutTitle) {
  // The screen is given just the path, so it has to provide a view model itself: that model has an
  // address with a local scheme but no file element and no name, and therefore the title stays
  // null.
  const std::string path = Write("got.txt", "hello");
  const auto screen = Show(path, false);
  EXPECT_FALSE(screen->viewModel->file());
  EXPECT_FALSE(screen->viewModel->fileName());
  ASSERT_TRUE(screen->viewModel->fileUrl());
  EXPECT_TRUE(screen->viewModel->fileUrl()->hasLocalScheme());
  EXPECT_FALSE(screen->title());
  EXPECT_EQ(screen->webView->pageText(), "hello");
}

// The sheet is built directly with empty blocks, since only its contents matter here. With mail it
// holds three actions, without it two.
TEST_F(FTDocumentViewControllerTest, TheSheetOffersMailOnlyWhenTheDeviceCanSendIt) {
  for (const bool mail : {true, false}) {
    SCOPED_TRACE(mail);
    DeviceProfile profile = DefaultDeviceProfile();
    profile.canSendMail = mail;
    // Has to happen before the sheet is built, because the list of actions is settled at that
    // point.
    SetDeviceProfile(profile);
    const auto sheet = oxgui::FTDocumentActionController::actionsControllerWithMailBlock([] {}, [] {});
    EXPECT_EQ(Text(sheet->title()), T("IDS_TB_ACTIONS_TITLE"));
    EXPECT_EQ(Text(sheet->message()), "");
    EXPECT_EQ(sheet->preferredStyle(), AlertControllerStyle::ActionSheet);
    std::vector<std::string> titles;
    for (const auto& action : sheet->actions()) titles.push_back(Text(action->title()));
    std::vector<std::string> expected = {T("IDS_CANCEL")};
    if (mail) expected.push_back(T("IDS_FT_SEND_FILE_VIA_EMAIL"));
    expected.push_back(T("IDS_FT_OPEN_FILE_IN"));
    // Compares the order as well: cancel comes first, then mail if the device can send it, and
    // opening in another application last.
    EXPECT_EQ(titles, expected);
    EXPECT_EQ(sheet->actions()[0]->style(), AlertActionStyle::Cancel);
  }
}

// Mail: one attachment of the whole file, "unknown", named by the last
// path component, nothing else; the composer closes once sent.
TEST_F(FTDocumentViewControllerTest, TheMailCarriesTheWholeFileAsItsOnlyAttachment) {
  // 5242883 bytes, more than the 4194304 that the text page shows. An attachment made from the
  // shortened page would fail the size check.
  std::string bytes(5 * 1024 * 1024 + 3, 'z');
  const std::string path = Write("long.txt", bytes);
  const auto screen = Show(path);
  ASSERT_TRUE(driver.TapBarItem(*screen->actionItem));
  driver.Pump();
  ASSERT_TRUE(driver.TapAlertAction(T("IDS_FT_SEND_FILE_VIA_EMAIL")));
  driver.Pump();
  // The cast gives null both when nothing is presented and when another screen is; the dump in the
  // message tells which.
  const auto mail = std::dynamic_pointer_cast<MailComposeViewController>(screen->presentedViewController());
  ASSERT_TRUE(mail) << driver.Dump();
  EXPECT_TRUE(mail->toRecipients().empty());
  EXPECT_EQ(mail->subject(), "");
  EXPECT_EQ(mail->messageBody(), "");
  ASSERT_EQ(mail->attachments().size(), 1u);
  EXPECT_EQ(mail->attachments()[0].mimeType, "unknown");
  EXPECT_EQ(mail->attachments()[0].fileName, "long.txt");
  EXPECT_EQ(mail->attachments()[0].data.size(), bytes.size());
  // Plays the user pressing send. The screen must then dismiss the composer, which the check after
  // the pump confirms.
  ASSERT_TRUE(mail->userSend());
  driver.Pump();
  EXPECT_FALSE(screen->presentedViewController());
}

TEST_F(FTDocumentViewControllerTest, OpenInHandsTheFileOverOrSaysNoApplicationTakesIt) {
  const std::string path = Write("n.txt", "n");
  const auto screen = Show(path);
  // Installed before the tap, so the hand-over is recorded; TearDown removes the recorder.
  const auto recording = ApplicationRecording::Install();
  ASSERT_TRUE(driver.TapBarItem(*screen->actionItem));
  driver.Pump();
  ASSERT_TRUE(driver.TapAlertAction(T("IDS_FT_OPEN_FILE_IN")));
  driver.Pump();
  // Comparing the whole list also proves that the file was handed over once and not twice.
  EXPECT_EQ(recording->Urls(), std::vector<std::string>{URL::FileURLWithPath(path).absoluteString()});
  ASSERT_TRUE(screen->documentInteractionController);
  // The menu must be anchored to the item that was tapped.
  EXPECT_EQ(screen->documentInteractionController->presentedFromItem(), screen->actionItem);
  EXPECT_FALSE(driver.TopAlert());

  // From here on no application accepts a file. The same taps must now end in an alert with a
  // single button, and confirming it must leave no alert behind.
  DocumentInteractionController::setTaker([](const URL&) { return false; });
  ASSERT_TRUE(driver.TapBarItem(*screen->actionItem));
  driver.Pump();
  ASSERT_TRUE(driver.TapAlertAction(T("IDS_FT_OPEN_FILE_IN")));
  driver.Pump();
  const auto alert = driver.TopAlert();
  ASSERT_TRUE(alert) << driver.Dump();
  EXPECT_EQ(Text(alert->title()), T("IDS_OXBRINDLE_TITLE"));
  EXPECT_EQ(Text(alert->message()), T("IDS_FT_NO_APP_TO_OPEN"));
  ASSERT_EQ(alert->actions().size(), 1u);
  ASSERT_TRUE(driver.TapAlertAction(T("IDS_OK")));
  driver.Pump();
  EXPECT_FALSE(driver.TopAlert());
}

// The switch items: a title on a regular width, the image on a compact one.
TEST_F(FTDocumentViewControllerTest, TheSwitchItemsCarryATitleOnRegularWidthAndAnImageOtherwise) {
  for (const bool remote : {true, false}) {
    // Both items are held through the base type, so one set of checks covers them. Their titles
    // differ, but they share the same image.
    std::shared_ptr<oxgui::FTConnectBarButtonItem> item =
        remote ? std::make_shared<oxgui::FTConnectBarButtonItem>() : std::make_shared<oxgui::FTLocalFilesBarButtonItem>();
    const std::string title = T(remote ? "IDS_FT_SHOW_REMOTE" : "IDS_FT_SHOW_LOCAL");
    TraitCollection regular;
    regular.horizontalSizeClass = SizeClass::Regular;
    item->updateItemWithTraitCollection(regular);
    EXPECT_EQ(Text(item->title()), title);
    EXPECT_FALSE(item->image());
    // A default trait collection isn't regular in width, so this switches the same item back. The
    // title has to be cleared along with setting the image, or both would show.
    item->updateItemWithTraitCollection(TraitCollection{});
    EXPECT_FALSE(item->title());
    ASSERT_TRUE(item->image());
    EXPECT_EQ(item->image()->name(), "showremotefiles");
  }
}

// In a session the connect item flips to the partner's files; without one
// it asks for the connect screen, which has no scene.
TEST_F(FTDocumentViewControllerTest, TheConnectItemShowsThePartnersFilesOnlyInASession) {
  const std::string path = Write("c.txt", "c");
  const auto screen = Show(path);
  // Held in a local variable so that it outlives the taps below.
  const auto container = std::make_shared<Container>();
  screen->setContainerDelegate(container);
  {
    // Without a session the tap must take the segue path and leave the container alone. This
    // screen comes from no storyboard, so the attempt shows up as a log line.
    LogCapture log;
    ASSERT_TRUE(driver.TapBarItem(*screen->connectItem));
    EXPECT_TRUE(log.Contains(L"FTDocumentViewController: no segue showConnect", 300));
    EXPECT_TRUE(container->calls.empty());
  }
  // Set while the screen is already showing: the item has to look at the session when tapped, not
  // when the screen was built.
  screen->viewModel->setSession(std::make_shared<oxgui::FTSession>(nullptr));
  EXPECT_TRUE(screen->viewModel->hasSession());
  ASSERT_TRUE(driver.TapBarItem(*screen->connectItem));
  // Exactly one call, so the first tap, made without a session, added nothing even late.
  EXPECT_EQ(container->calls, std::vector<std::string>{"remote"});
  screen->viewModel->setSession(nullptr);
  EXPECT_FALSE(screen->viewModel->hasSession());
}

}  // namespace oxtest::ft_document_view_controller_test
