/*
 * Checks the create-folder and rename dialogs in two halves: models that propose and verify a
 * name, and alerts that let the user enter one. A name goes from the alert's block to the model,
 * which refuses it or passes it to a file manipulator; errors come back through the caller's
 * block. The manipulator here only writes requests down, so nothing on disk is touched. Models are
 * tested alone, then alerts alone, then both joined as a screen would join them.
 */
#include "ui/filetransfer/FTCreateFolderController.h"
#include "ui/filetransfer/FTCreateFolderViewModel.h"
#include "ui/filetransfer/FTRenameFileController.h"
#include "ui/filetransfer/FTRenameFileViewModel.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "core/runtime/NSStringTranslation.h"
#include "platform/Bundle.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"
#include "tests/support/UiDriver.h"
#include "ui/filetransfer/FTElement.h"
#include "ui/filetransfer/FTFileManipulator.h"

namespace oxtest::ft_name_dialogs_test {

namespace {

using namespace oxplatform;
using oxgui::FTCreateFolderController;
using oxgui::FTCreateFolderViewModel;
using oxgui::FTElement;
using oxgui::FTError;
using oxgui::FTRenameFileController;
using oxgui::FTRenameFileViewModel;
using oxgui::FTURL;

// A null string becomes "(nil)", so a missing text fails a comparison instead of crashing and can
// be told apart from an empty one.
std::string Text(const PlatformStringRef& text) { return text ? text->ToUtf8() : std::string("(nil)"); }
std::string T(const char* id) { return Text(oxhelper::TLC(id)); }

// Writes down each request as one line; reports the error it is given to
// report, if any.
class RecordingManipulator : public oxgui::FTFileManipulator {
 public:
  void requestNewDirectory(const FTURL& url, const oxgui::FTErrorBlock& errorBlock) override {
    // The scheme is part of the line, so a test sees whether a local or a remote address was
    // passed on, not just the path.
    requests.push_back("new " + url.scheme() + ":" + url.path());
    // The request is written down before the answer, so one that fails is in the list as well.
    Answer(errorBlock);
  }
  void requestRemoveItem(const FTURL& url, const oxgui::FTErrorBlock& errorBlock) override {
    requests.push_back("remove " + url.scheme() + ":" + url.path());
    Answer(errorBlock);
  }
  void requestRenameItem(const FTURL& url, const std::string& newFileName,
                         const oxgui::FTErrorBlock& errorBlock) override {
    requests.push_back("rename " + url.scheme() + ":" + url.path() + " " + newFileName);
    Answer(errorBlock);
  }
  void Answer(const oxgui::FTErrorBlock& errorBlock) {
    // Success is silent: the block runs only when a test has set an error. Callers may pass an
    // empty block, which must not be called.
    if (failWith && errorBlock) errorBlock(FTError::withCode(*failWith));
  }
  std::vector<std::string> requests;
  // Without a value each request succeeds. Once set, it applies to every later request until it is
  // changed.
  std::optional<std::error_code> failWith;
};

// Builds a row in memory with an address under "/d"; no such folder has to exist.
std::shared_ptr<FTElement> Row(std::uint32_t kind, const std::string& name) {
  return std::make_shared<FTElement>(kind, FTURL::localURLWithPath("/d/" + name), name, 0);
}

class FTNameDialogsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    oxhelper::ResetTranslationForTesting();
    oxhelper::SetBundleForTranslation(Bundle::mainBundle());
    manipulator = std::make_shared<RecordingManipulator>();
  }
  void TearDown() override {
    // Hidden and pumped before the release, so an alert still on the screen can finish. Tests that
    // present nothing have no window.
    if (window) window->setHidden(true);
    driver.Pump();
    window.reset();
    oxhelper::ResetTranslationForTesting();
  }
  void Present(const std::shared_ptr<AlertController>& alert) {
    // The window is made on the first call and used again afterwards, so one test can show several
    // alerts in turn.
    if (!window) {
      window = std::make_shared<Window>();
      window->setRootViewController(std::make_shared<ViewController>());
      window->makeKeyAndVisible();
      driver.Pump();
    }
    // A failed assertion leaves only this helper, not the test that called it; the test notices
    // when its next tap finds no alert.
    ASSERT_TRUE(window->rootViewController()->presentViewController(alert, false));
    driver.Pump();
  }

  UiDriver driver;
  std::shared_ptr<Window> window;
  std::shared_ptr<RecordingManipulator> manipulator;
};

TEST_F(FTNameDialogsTest, TheProposalIsTheFirstCandidateNoRowNamesExactly) {
  struct Case {
    std::vector<std::string> rows;
    std::string proposal;
  };
  // Numbers are tried from 1 upwards and the first free one wins. With only "New folder 2" taken
  // the answer is 1, so gaps are filled; with 3, 1 and 2 taken it is 4, so the order of the rows
  // plays no part. "New folder 1 " with a trailing space and "New folder 10" don't block number 1,
  // because whole names are compared.
  const Case cases[] = {
      {{}, "New folder 1"},
      {{"New folder 1", "New folder 2", "a.txt"}, "New folder 3"},
      {{"New folder 2"}, "New folder 1"},
      // Letter case counts.
      {{"new folder 1", "NEW FOLDER 1"}, "New folder 1"},
      {{"New folder 1 ", "New folder 10"}, "New folder 1"},
      {{"New folder 3", "New folder 1", "New folder 2"}, "New folder 4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.proposal);
    std::vector<std::shared_ptr<FTElement>> rows;
    for (const auto& name : c.rows) rows.push_back(Row(FTElement::kFolder, name));
    FTCreateFolderViewModel model(manipulator, FTURL::localURLWithPath("/d"), rows);
    EXPECT_EQ(model.proposedFolderName(), c.proposal);
  }
}

TEST_F(FTNameDialogsTest, AcceptedNamesReachTheManipulatorAndItsErrorReturns) {
  // The new name is joined with a forward slash even to a remote path with backslashes: "C:\Data"
  // and "x" give "C:\Data/x".
  FTCreateFolderViewModel create(manipulator, FTURL::remoteURLWithPath("C:\\Data"), {});
  FTRenameFileViewModel rename(manipulator, FTURL::localURLWithPath("/d/a.txt"));
  EXPECT_EQ(rename.initialFileName(), "a.txt");
  std::vector<std::string> errors;
  const auto record = [&](const FTError& error) { errors.push_back(error.code.message()); };
  create.createFolder("x", record);
  // The unchanged name goes on like any other.
  rename.renameFile("a.txt", record);
  // The space inside the name is passed on as typed, and the empty error block is allowed.
  rename.renameFile("b .txt", {});
  EXPECT_EQ(manipulator->requests, (std::vector<std::string>{"new remote:C:\\Data/x", "rename local:/d/a.txt a.txt",
                                                             "rename local:/d/a.txt b .txt"}));
  // A request that succeeds doesn't call the block at all, so silence means success.
  EXPECT_TRUE(errors.empty());
  // From here on the manipulator fails. The same block then shows that the error reaches the
  // caller with its code unchanged.
  manipulator->failWith = std::make_error_code(std::errc::file_exists);
  create.createFolder("y", record);
  EXPECT_EQ(errors, std::vector<std::string>{std::make_error_code(std::errc::file_exists).message()});
}

// A name is one path component: "a/b", ".." or "../x" would make or move an
// item in another folder, an empty one would ask for the shown folder itself.
TEST_F(FTNameDialogsTest, NamesThatAreNoSingleComponentAreRefusedBeforeTheManipulator) {
  FTCreateFolderViewModel create(manipulator, FTURL::localURLWithPath("/d"), {});
  FTRenameFileViewModel rename(manipulator, FTURL::localURLWithPath("/d/a.txt"));
  // Backslashes are refused for local addresses too. "x/" and "/" show that a separator at the end
  // or on its own is enough.
  for (const std::string name : {"", ".", "..", "a/b", "../x", "/", "x/", "a\\b", "..\\x"}) {
    SCOPED_TRACE("\"" + name + "\"");
    std::vector<FTError> errors;
    const auto record = [&](const FTError& error) { errors.push_back(error); };
    create.createFolder(name, record);
    rename.renameFile(name, record);
    // Without an error callback: still refused, nothing runs.
    create.createFolder(name, {});
    rename.renameFile(name, {});
    // One error from each model. The two calls without a block refuse silently and add nothing.
    ASSERT_EQ(errors.size(), 2u);
    for (const FTError& error : errors) {
      EXPECT_EQ(error.code, std::make_error_code(std::errc::invalid_argument));
      EXPECT_EQ(error.localizedDescription, T("IDS_FT_INVALID_NAME"));
      // Were the text missing from the table and the lookup to return its own id, both sides of
      // the check above would be equal. This one makes sure a real text was found.
      EXPECT_NE(error.localizedDescription, "IDS_FT_INVALID_NAME");
    }
  }
  // Nine names with four calls each, and none of the 36 may get through.
  EXPECT_TRUE(manipulator->requests.empty());
  // Names that merely contain dots are names.
  create.createFolder("..x", {});
  rename.renameFile("a..b", {});
  EXPECT_EQ(manipulator->requests, (std::vector<std::string>{"new local:/d/..x", "rename local:/d/a.txt a..b"}));
}

TEST_F(FTNameDialogsTest, BothAlertsOfferOneFieldThenCancelAndOk) {
  struct Case {
    bool create;
    const char* titleId;
  };
  // Both dialogs are built alike and differ only in the title, so one loop checks them with the
  // same steps.
  for (const Case& c : {Case{true, "IDS_FT_CREATE_FOLDER"}, Case{false, "IDS_FT_RENAME_TITLE"}}) {
    SCOPED_TRACE(c.titleId);
    std::vector<std::string> entered;
    const auto block = [&](const std::string& name) { entered.push_back(name); };
    auto alert = c.create ? FTCreateFolderController::createFolderDialogWithBlock(block, "New folder 3")
                          : FTRenameFileController::renameFileDialogWithBlock(block, "New folder 3");
    EXPECT_EQ(alert->preferredStyle(), AlertControllerStyle::Alert);
    EXPECT_EQ(Text(alert->title()), T(c.titleId));
    // The message must be there and empty: a null one would read "(nil)" and fail.
    EXPECT_EQ(Text(alert->message()), "");
    ASSERT_EQ(alert->textFields().size(), 1u);
    EXPECT_EQ(Text(alert->textFields()[0]->text()), "New folder 3");
    ASSERT_EQ(alert->actions().size(), 2u);
    // The order is fixed, Cancel first and then OK, and both have the default style.
    EXPECT_EQ(Text(alert->actions()[0]->title()), T("IDS_CANCEL"));
    EXPECT_EQ(Text(alert->actions()[1]->title()), T("IDS_OK"));
    for (const auto& action : alert->actions()) EXPECT_EQ(action->style(), AlertActionStyle::Default);

    Present(alert);
    ASSERT_TRUE(driver.TapAlertAction(T("IDS_CANCEL")));
    driver.Pump();
    EXPECT_FALSE(driver.TopAlert());
    // Cancel closes the alert without calling the block, so the caller can't mistake it for an
    // empty name.
    EXPECT_TRUE(entered.empty());

    // The same alert is shown a second time, so it must still work after being dismissed.
    Present(alert);
    // Typing adds to what is in the field. Without clearing it first the result would be "New
    // folder 3typed".
    alert->textFields()[0]->setText(PlatformString::StringWithUtf8(""));
    ASSERT_TRUE(driver.TypeText(*alert->textFields()[0], "typed"));
    ASSERT_TRUE(driver.TapAlertAction(T("IDS_OK")));
    driver.Pump();
    EXPECT_FALSE(driver.TopAlert());
    EXPECT_EQ(entered, std::vector<std::string>{"typed"});
  }
}

// The base screen's roads: the model proposes or remembers the name, the
// alert returns the entered one, the model hands it on.
TEST_F(FTNameDialogsTest, TheRoadsFromAlertToManipulator) {
  // The rows are handed over once, on creation. The model doesn't learn of folders made later, so
  // its proposal stays "New folder 2" throughout this test.
  auto create = std::make_shared<FTCreateFolderViewModel>(manipulator, FTURL::localURLWithPath("/d"),
                                                          std::vector{Row(FTElement::kFolder, "New folder 1")});
  std::vector<std::string> errors;
  // One error block serves both dialogs, so the list shows the errors of the whole test in order.
  const oxgui::FTErrorBlock showError = [&](const FTError& error) { errors.push_back(error.localizedDescription); };
  auto alert = FTCreateFolderController::createFolderDialogWithBlock(
      [create, showError](const std::string& name) { create->createFolder(name, showError); },
      create->proposedFolderName());
  Present(alert);
  alert->textFields()[0]->setText(PlatformString::StringWithUtf8(""));
  ASSERT_TRUE(driver.TypeText(*alert->textFields()[0], "x"));
  ASSERT_TRUE(driver.TapAlertAction(T("IDS_OK")));
  driver.Pump();
  // Confirmed unchanged: the proposal.
  Present(FTCreateFolderController::createFolderDialogWithBlock(
      [create, showError](const std::string& name) { create->createFolder(name, showError); },
      create->proposedFolderName()));
  // Nothing is typed, so OK returns the text the field was filled with.
  ASSERT_TRUE(driver.TapAlertAction(T("IDS_OK")));
  driver.Pump();
  EXPECT_EQ(manipulator->requests, (std::vector<std::string>{"new local:/d/x", "new local:/d/New folder 2"}));

  // The alert's block holds this pointer by value, so the model lives as long as the alert may
  // still call it.
  auto rename = std::make_shared<FTRenameFileViewModel>(manipulator, FTURL::localURLWithPath("/d/a.txt"));
  auto renameAlert = FTRenameFileController::renameFileDialogWithBlock(
      [rename, showError](const std::string& name) { rename->renameFile(name, showError); },
      rename->initialFileName());
  Present(renameAlert);
  // The field isn't cleared this time: the text is added to "a.txt" and gives "a.txt/../b", which
  // the separators make invalid.
  ASSERT_TRUE(driver.TypeText(*renameAlert->textFields()[0], "/../b"));
  ASSERT_TRUE(driver.TapAlertAction(T("IDS_OK")));
  driver.Pump();
  // Still the two requests from the first dialog: the refused name stopped in the model, and the
  // user gets one error text instead.
  EXPECT_EQ(manipulator->requests.size(), 2u);
  EXPECT_EQ(errors, std::vector<std::string>{T("IDS_FT_INVALID_NAME")});
}

}  // namespace

}  // namespace oxtest::ft_name_dialogs_test
