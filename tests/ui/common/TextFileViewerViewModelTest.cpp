// The text file viewer's model: files by their short names, the page and the
// copy of a file's text, clearing, and the mail or the error alert handed to
// the screen's presenter. The test's thread is the main thread; the texts
// are the product's English ones.
#include "ui/common/TextFileViewerViewModel.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/runtime/NSStringTranslation.h"
#include "platform/AppHome.h"
#include "platform/Bundle.h"
#include "platform/DeviceProfile.h"
#include "platform/Pasteboard.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/MailComposeViewController.h"
#include "platform/ui/Window.h"
#include "tests/support/UiDriver.h"

namespace oxtest::text_file_viewer_view_model_test {

namespace {

namespace fs = std::filesystem;
using oxgui::TextFileViewerViewModel;
using oxplatform::PlatformStringRef;

// Makes a null text comparable: it shows as "(nil)" in a failure message rather than being
// dereferenced.
std::string Text(const PlatformStringRef& text) { return text ? text->ToUtf8() : std::string("(nil)"); }
std::string Tlc(const char* id) { return Text(oxhelper::TLC(id)); }

// A newline at the very end adds no further empty line, and an empty page gives no lines at all,
// so the counts below are those of real lines.
std::vector<std::string> Lines(const std::string& page) {
  std::vector<std::string> lines;
  std::istringstream in(page);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A logger whose files lie in a folder of the test's home; counts its re-opens.
class RecordingLogger : public oxgui::LoggerProtocol {
 public:
  // Creates the folder at once, since opening a file for writing does not create missing
  // directories.
  RecordingLogger() : folder(oxplatform::AppHome::Root() / "viewer-logs") { fs::create_directories(folder); }
  fs::path getLogfileName() const override { return folder / "Oxbrindle_Log.log"; }
  fs::path getHomeLogDirectory() const override { return folder; }
  void reInitLogging() override { ++reopened; }

  // Replaces the whole file. Binary mode keeps each byte as given, which the invalid UTF-8 case
  // needs, and the temporary stream closes at the end of the statement, so the bytes are on disk
  // before a model reads them.
  void Write(const fs::path& path, const std::string& bytes) const {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  }
  const fs::path folder;
  int reopened = 0;
};

class TextFileViewerViewModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    oxhelper::ResetTranslationForTesting();
    oxhelper::SetBundleForTranslation(oxplatform::Bundle::mainBundle());
  }
  // The window exists only in the test that shows the composer, hence the check. The device
  // profile is shared state: without the reset, the test that turns mail off would leave it off
  // for the ones after it.
  void TearDown() override {
    if (window) window->setHidden(true);
    driver.Pump();
    oxhelper::ResetTranslationForTesting();
    oxplatform::ResetDeviceProfile();
  }
  // The fixed number comes back as the ID in the mail's subject.
  std::shared_ptr<TextFileViewerViewModel> Model(const std::string& name) {
    return TextFileViewerViewModel::initWithLogFileName(name, logger, std::uint32_t{123456789});
  }

  UiDriver driver;
  std::shared_ptr<RecordingLogger> logger = std::make_shared<RecordingLogger>();
  std::shared_ptr<oxplatform::Window> window;
};

TEST_F(TextFileViewerViewModelTest, TheNameDecidesWhatTheScreenOffersAndItsTitle) {
  const struct {
    const char* name;
    bool mailAndShare;
    bool deleteAndRefresh;
    const char* title;
  } cases[] = {
      {"logfile", true, true, "IDS_QUORREL_LOGS"},
      {"connections", true, false, "IDS_QUORREL_LOGS"},
      {"copyright", false, false, "IDS_QUORREL_COPYRIGHT"},
      {"legal", true, false, "IDS_QUORREL_LOGS"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto model = Model(c.name);
    EXPECT_EQ(model->canSendEmail(), c.mailAndShare);
    EXPECT_EQ(model->canShare(), c.mailAndShare);
    EXPECT_EQ(model->canDelete(), c.deleteAndRefresh);
    EXPECT_EQ(model->canRefresh(), c.deleteAndRefresh);
    // False for all four names, although copyToClipboard does copy when called directly, as a
    // later test shows.
    EXPECT_FALSE(model->canCopyToClipboard());
    EXPECT_EQ(Text(model->viewTitle()), Tlc(c.title));
  }
  // Guards the title checks above: if the lookup merely gave back the identifier, both sides would
  // agree without any translation.
  EXPECT_NE(Tlc("IDS_QUORREL_LOGS"), "IDS_QUORREL_LOGS") << "an English text";
  EXPECT_EQ(Model("connections")->getFilePath(), logger->folder / "Connections.txt");
  EXPECT_EQ(Model("legal")->getFilePath(), oxplatform::Bundle::mainBundle()->pathForResource("copyright", "txt"));
}

TEST_F(TextFileViewerViewModelTest, ThePageHoldsTheTextOnItsTwentyFirstLine) {
  logger->Write(logger->getLogfileName(), "abc");
  const auto model = Model("logfile");
  const std::vector<std::string> lines = Lines(model->fileContent());
  // Checked before any indexing. The page is a fixed frame of 24 lines around the text, so a text
  // of one line makes 25 and sits at index 20, between the pre tags.
  ASSERT_EQ(lines.size(), 25u);
  EXPECT_EQ(lines[0], "<!DOCTYPE html>");
  EXPECT_EQ(lines[3], "<meta name=\"viewport\" content=\"initial-scale=1.0, maximum-scale=2.0\" />");
  EXPECT_EQ(lines[13], "<a href=\"#start\">&#10096;</a>");
  EXPECT_EQ(lines[19], "<pre>");
  EXPECT_EQ(lines[20], "abc");
  EXPECT_EQ(lines[21], "</pre>");
  EXPECT_EQ(lines[24], "</html>");
  EXPECT_EQ(model->getLogFileContents(), model->fileContent());

  // A refresh reads the file again.
  logger->Write(logger->getLogfileName(), "def");
  // The same model is used on purpose: the new text has to come from the refresh, not from
  // building another model.
  model->refreshLogFile();
  EXPECT_EQ(Lines(model->fileContent())[20], "def");
}

// What the log holds (a partner's name, a chat line) stays text on the page,
// read as UTF-8; the copy is the same text, unescaped.
TEST_F(TextFileViewerViewModelTest, ThePageEscapesTheTextAndBothReadUtf8) {
  oxplatform::Pasteboard& pasteboard = oxplatform::Pasteboard::generalPasteboard();
  const struct {
    const char* bytes;
    const char* line;
    const char* copied;
  } cases[] = {
      {"a<b", "a&lt;b", "a<b"},
      {"<script>alert(1)</script> & more", "&lt;script&gt;alert(1)&lt;/script&gt; &amp; more",
       "<script>alert(1)</script> & more"},
      {"J\xC3\xBCrgen \xFF", "J\xC3\xBCrgen \xEF\xBF\xBD", "J\xC3\xBCrgen \xEF\xBF\xBD"},
  };
  // An ampersand in the file becomes &amp;, but the one that escaping itself writes is not escaped
  // again: "a<b" gives "a&lt;b". The byte FF can never occur in UTF-8 and turns into U+FFFD (EF BF
  // BD) in both page and copy, while the valid pair C3 BC stays.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    logger->Write(logger->getLogfileName(), c.bytes);
    const auto model = Model("logfile");
    const std::vector<std::string> lines = Lines(model->fileContent());
    ASSERT_EQ(lines.size(), 25u);
    EXPECT_EQ(lines[20], c.line);
    // The general pasteboard is shared and its counter keeps running, so each pass compares with a
    // count taken just before the copy.
    const auto count = pasteboard.changeCount();
    model->copyToClipboard();
    EXPECT_EQ(pasteboard.changeCount(), count + 1);
    EXPECT_EQ(Text(pasteboard.string()), c.copied);
  }
}

TEST_F(TextFileViewerViewModelTest, AFileThatCannotBeReadGivesAnEmptyPageAndCopiesNothing) {
  oxplatform::Pasteboard& pasteboard = oxplatform::Pasteboard::generalPasteboard();
  const auto count = pasteboard.changeCount();
  // Two ways to have nothing to read: a connections file that this test does not write, and a
  // model built without a logger.
  for (const auto& model : {Model("connections"), TextFileViewerViewModel::initWithLogFileName("logfile")}) {
    // The page is completely empty, without even the HTML frame that a readable file gets.
    EXPECT_EQ(model->fileContent(), "");
    model->copyToClipboard();
    // The unchanged count shows that what was on the pasteboard before is not replaced by an empty
    // text.
    EXPECT_EQ(pasteboard.changeCount(), count);
  }
}

TEST_F(TextFileViewerViewModelTest, OnlyTheLogFileIsClearedAndTheLoggerReopens) {
  logger->Write(logger->getLogfileName(), "log");
  logger->Write(logger->folder / "Connections.txt", "connections");
  const auto connections = Model("connections");
  // Does nothing for this name, in line with canDelete being false for it: the file stays, its
  // text can still be read, and the logger is not told to reopen.
  connections->clearLogFile();
  EXPECT_TRUE(fs::exists(logger->folder / "Connections.txt"));
  EXPECT_EQ(Lines(connections->fileContent())[20], "connections");
  EXPECT_EQ(logger->reopened, 0);

  const auto log = Model("logfile");
  // Deletes the file and has the logger reopen once. The model's page is empty right after, with
  // no separate refresh.
  log->clearLogFile();
  EXPECT_FALSE(fs::exists(logger->getLogfileName()));
  EXPECT_EQ(log->fileContent(), "");
  EXPECT_EQ(logger->reopened, 1);
}

TEST_F(TextFileViewerViewModelTest, TheLogFileIsMailedToSupportAndOtherFilesGetAnEmptyComposer) {
  logger->Write(logger->getLogfileName(), "line 1\n");
  std::vector<std::shared_ptr<oxplatform::ViewController>> presented;
  // Only collects what it is given and shows nothing, so the composer can be examined before the
  // test presents it itself.
  const auto presenter = [&](const std::shared_ptr<oxplatform::ViewController>& controller) {
    presented.push_back(controller);
  };
  const auto model = Model("logfile");
  model->emailLogFileAsAttachmentUsingPresenter(presenter);
  ASSERT_EQ(presented.size(), 1u);
  const auto composer = std::dynamic_pointer_cast<oxplatform::MailComposeViewController>(presented[0]);
  ASSERT_TRUE(composer);
  // The composer reports to the model, and the local variable keeps the model alive until the
  // sending below is over.
  EXPECT_EQ(composer->mailComposeDelegate(), model);
  // Built from the device's name and the number passed in by Model.
  EXPECT_EQ(composer->subject(), "Log file of iPhone (ID 123456789)");
  EXPECT_EQ(composer->toRecipients(), (std::vector<std::string>{"Oxbrindle Support <support@oxbrindle.invalid>"}));
  EXPECT_EQ(composer->messageBody(), Tlc("IDS_QUORREL_EMAIL_LOGFILE_BODY"));
  EXPECT_FALSE(composer->isBodyHTML());
  ASSERT_EQ(composer->attachments().size(), 1u);
  EXPECT_EQ(composer->attachments()[0].mimeType, "text/plain");
  // Just the last part of the log's path, without its folder.
  EXPECT_EQ(composer->attachments()[0].fileName, "Oxbrindle_Log.log");
  // The attachment holds the file's own bytes with the final newline, not the HTML page made for
  // the screen.
  EXPECT_EQ(std::string(composer->attachments()[0].data.begin(), composer->attachments()[0].data.end()), "line 1\n");

  // Shown and sent, the composer goes.
  window = std::make_shared<oxplatform::Window>();
  auto root = std::make_shared<oxplatform::ViewController>();
  // The composer needs a presenting controller in a visible window, so that its going away after
  // sending can be seen as presentedViewController becoming null.
  window->setRootViewController(root);
  window->makeKeyAndVisible();
  root->presentViewController(composer, false);
  driver.Pump();
  ASSERT_EQ(root->presentedViewController(), composer);
  EXPECT_TRUE(composer->userSend());
  driver.Pump();
  EXPECT_FALSE(root->presentedViewController());

  logger->Write(logger->folder / "Connections.txt", "connections");
  // The file exists and canSendEmail is true for this name, yet recipient, subject and attachment
  // are filled in for the log file alone. The presenter is still called, now with a blank
  // composer.
  Model("connections")->emailLogFileAsAttachmentUsingPresenter(presenter);
  ASSERT_EQ(presented.size(), 2u);
  const auto empty = std::dynamic_pointer_cast<oxplatform::MailComposeViewController>(presented[1]);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->toRecipients().empty());
  EXPECT_EQ(empty->subject(), "");
  EXPECT_TRUE(empty->attachments().empty());
}

TEST_F(TextFileViewerViewModelTest, WithoutMailThePresenterGetsTheErrorAlert) {
  // Changes one field in a copy of the current profile, so the device otherwise stays as it was;
  // TearDown restores the profile.
  oxplatform::DeviceProfile noMail = oxplatform::GetDeviceProfile();
  noMail.canSendMail = false;
  oxplatform::SetDeviceProfile(noMail);
  std::vector<std::shared_ptr<oxplatform::ViewController>> presented;
  Model("logfile")->emailLogFileAsAttachmentUsingPresenter(
      [&](const std::shared_ptr<oxplatform::ViewController>& controller) { presented.push_back(controller); });
  ASSERT_EQ(presented.size(), 1u);
  // The alert comes through the same presenter as the composer would, so a caller shows whatever
  // it is handed and needs no separate error path.
  const auto alert = std::dynamic_pointer_cast<oxplatform::AlertController>(presented[0]);
  ASSERT_TRUE(alert);
  EXPECT_EQ(alert->preferredStyle(), oxplatform::AlertControllerStyle::Alert);
  EXPECT_EQ(Text(alert->title()), Tlc("IDS_QUORREL_ERROR_MISSING_EMAIL_CAPABILITY"));
  EXPECT_EQ(Text(alert->message()), Tlc("IDS_QUORREL_ERROR_LOGFILE_SENDING_DISABLED"));
  // A single button of the cancel style: the alert informs and offers nothing else to do.
  ASSERT_EQ(alert->actions().size(), 1u);
  EXPECT_EQ(Text(alert->actions()[0]->title()), Tlc("IDS_QUORREL_BUTTON_CANCEL"));
  EXPECT_EQ(alert->actions()[0]->style(), oxplatform::AlertActionStyle::Cancel);
}

}  // namespace

}  // namespace oxtest::text_file_viewer_view_model_test
