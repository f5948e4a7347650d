/*
 * Drives the common base of the file list screens through a real window, navigation controller and
 * simulated taps. A fake list model supplies rows and flags and writes down what the screen asks
 * of it, and a recording manipulator does the same for requests to create, rename or remove. A
 * test sets up the model, shows the screen, acts either on the interface or on the model, and then
 * checks the other side. Model, navigation controller and window belong to the fixture, and a test
 * that shows several screens reuses the same model for them.
 */
#include "ui/filetransfer/FTFileListBaseViewController.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "core/runtime/NSStringTranslation.h"
#include "platform/Bundle.h"
#include "platform/DeviceProfile.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Toolbar.h"
#include "platform/ui/Window.h"
#include "tests/support/UiDriver.h"
#include "ui/filetransfer/FTAssetsRootTableViewCell.h"
#include "ui/filetransfer/FTClipboard.h"
#include "ui/filetransfer/FTElement.h"
#include "ui/filetransfer/FTElementTableViewCell.h"
#include "ui/filetransfer/FTFileManipulator.h"

namespace oxtest::ft_file_list_base_view_controller_test {

namespace {

using namespace oxplatform;
using oxgui::FTClipboard;
using oxgui::FTElement;
using oxgui::FTElementTableViewCell;
using oxgui::FTError;
using oxgui::FTFileListBaseViewController;
using oxgui::FTFileListViewModel;
using oxgui::FTURL;

std::string Text(const PlatformStringRef& text) { return text ? text->ToUtf8() : std::string("(nil)"); }
// Expected titles come from the same translation lookup as the interface, so they hold in any
// language. If both sides gave back the bare identifier they would still match, which is why some
// tests also compare the title with the identifier itself.
std::string T(const char* id) { return Text(oxhelper::TLC(id)); }

// Writes down each request; reports the error it is given, if any.
class RecordingManipulator : public oxgui::FTFileManipulator {
 public:
  void requestNewDirectory(const FTURL& url, const oxgui::FTErrorBlock& errorBlock) override {
    requests.push_back("new " + url.path());
    Answer(errorBlock);
  }
  void requestRemoveItem(const FTURL& url, const oxgui::FTErrorBlock& errorBlock) override {
    requests.push_back("remove " + url.path());
    Answer(errorBlock);
  }
  void requestRenameItem(const FTURL& url, const std::string& newFileName,
                         const oxgui::FTErrorBlock& errorBlock) override {
    requests.push_back("rename " + url.path() + " " + newFileName);
    Answer(errorBlock);
  }
  // The error block runs inside the request, before it returns, and only for a failure: without an
  // error set, success is silent and the block is not called.
  void Answer(const oxgui::FTErrorBlock& errorBlock) {
    if (failWith && errorBlock) errorBlock(*failWith);
  }
  std::vector<std::string> requests;
  std::optional<FTError> failWith;
};

// A list model of given rows whose flags the test sets; it records what the
// screen asks of it.
class FakeListModel : public FTFileListViewModel {
 public:
  std::size_t getNumberOfFiles() const override { return rows.size(); }
  // Makes a new row model at each call, so two calls for one index give different objects. What
  // they share is the element and the clipboard. An index past the end gives null.
  std::shared_ptr<oxgui::FTElementViewModel> getElementAtIndex(std::size_t index) const override {
    if (index >= rows.size()) return nullptr;
    return std::make_shared<oxgui::FTElementViewModel>(rows[index], clipboard);
  }
  bool isItemEditableAtIndex(std::size_t index) const override {
    return index < rows.size() && rows[index]->isEditable();
  }
  // Kept where a test can reach it, so the test itself decides when the list reports a change. A
  // later registration replaces the earlier one.
  void registerForListRefresh(RefreshBlock block) override { refresh = std::move(block); }
  bool showClipboard() const override { return m_showClipboard; }
  bool hasSession() const override { return m_hasSession; }
  bool canEdit() const override { return m_canEdit; }
  bool showActions() const override { return m_showActions; }
  std::string folderName() const override { return "Docs"; }
  void setSession(std::shared_ptr<oxgui::FTSession>) override {}
  void closeSession() override { ++closedSessions; }
  std::shared_ptr<FTFileListViewModel> getFilesListViewModelAtIndex(std::size_t) override { return nullptr; }
  std::shared_ptr<oxgui::FTDocumentViewModel> getDocumentViewModelAtIndex(std::size_t) override { return nullptr; }
  std::shared_ptr<oxgui::FTRenameFileViewModel> getRenameViewModelAtIndex(std::size_t index) override {
    // Renaming needs an address, so a row without one, such as the photo root, gets no rename
    // model, just like an index out of range.
    if (index >= rows.size() || !rows[index]->url()) return nullptr;
    return std::make_shared<oxgui::FTRenameFileViewModel>(manipulator, *rows[index]->url());
  }
  std::shared_ptr<oxgui::FTCreateFolderViewModel> getCreateFolderViewModel() override {
    // The rows go along so that the suggested name can avoid those in use: with "New folder 1"
    // present, "New folder 2" is offered.
    return std::make_shared<oxgui::FTCreateFolderViewModel>(manipulator, FTURL::localURLWithPath("/d"), rows);
  }
  std::shared_ptr<oxgui::FTClipboardViewModel> getClipboardViewModel() override { return nullptr; }
  // Writes down the index but keeps the row, so a test can see whether the screen removes rows by
  // itself.
  void removeFileAtindex(std::size_t index) override { removed.push_back(index); }

  // The setters announce the change to observers. Writing the fields directly announces nothing,
  // which is how the tests choose the state a screen finds when it loads.
  void setShowClipboard(bool show) { Set(kShowClipboardKey, m_showClipboard, show); }
  void setShowActions(bool show) { Set(kShowActionsKey, m_showActions, show); }

  std::vector<std::shared_ptr<FTElement>> rows;
  std::shared_ptr<FTClipboard> clipboard = std::make_shared<FTClipboard>();
  std::shared_ptr<RecordingManipulator> manipulator = std::make_shared<RecordingManipulator>();
  RefreshBlock refresh;
  bool m_showClipboard = false;
  bool m_hasSession = false;
  bool m_canEdit = true;
  bool m_showActions = true;
  int closedSessions = 0;
  std::vector<std::size_t> removed;

 private:
  // The field has to be written between the two calls: observers run after the change and must
  // read the new value. A notice is sent even when the value stays the same.
  void Set(const char* key, bool& field, bool value) {
    willChangeValueForKey(key);
    field = value;
    didChangeValueForKey(key);
  }
};

// The folder "/d" is also the one in which the fake model creates new folders. No such path is
// needed on the disk, as the element is built directly.
std::shared_ptr<FTElement> Local(std::uint32_t kind, const std::string& name) {
  return std::make_shared<FTElement>(kind, FTURL::localURLWithPath("/d/" + name), name, 0);
}
std::shared_ptr<FTElement> Remote(std::uint32_t kind, const std::string& path) {
  return oxgui::FTElement::elementWithRemotePath(FTURL::remoteURLWithPath(path), kind, 0);
}

// A list screen as the list screens are: it hands its model to the base
// before the base's viewDidLoad.
class TestListScreen : public FTFileListBaseViewController {
 public:
  explicit TestListScreen(std::shared_ptr<FTFileListViewModel> model) : m_model(std::move(model)) {}
  void viewDidLoad() override {
    setBaseViewModel(m_model);
    FTFileListBaseViewController::viewDidLoad();
  }

 private:
  std::shared_ptr<FTFileListViewModel> m_model;
};

class FTFileListBaseViewControllerTest : public ::testing::Test {
 protected:
  // Translations and recorded animations are kept outside the fixture and would carry over from
  // one test to the next, so each test starts by clearing both.
  void SetUp() override {
    oxhelper::ResetTranslationForTesting();
    oxhelper::SetBundleForTranslation(Bundle::mainBundle());
    View::clearRecordedAnimations();
  }
  // Hides the window and lets pending work finish while the window and the navigation controller
  // still exist, and only then releases them. The window can be null here, since one test drops it
  // itself. The device profile is put back because the tablet test replaces it for the whole
  // process.
  void TearDown() override {
    if (window) window->setHidden(true);
    driver.Pump();
    window.reset();
    navigation.reset();
    oxhelper::ResetTranslationForTesting();
    ResetDeviceProfile();
  }
  // The screen pushed on a navigation controller in a shown window.
  std::shared_ptr<TestListScreen> Show(std::shared_ptr<oxplatform::BarButtonItem> switchItem = nullptr) {
    auto screen = std::make_shared<TestListScreen>(model);
    // Has to be set before the screen is pushed and loads, as the items on the right are built
    // from it.
    screen->switchFileViewItem = std::move(switchItem);
    navigation = std::make_shared<NavigationController>();
    // A blank controller below the tested screen, so that the screen is not the root of the stack
    // and can be popped.
    navigation->pushViewController(std::make_shared<ViewController>(), false);
    navigation->pushViewController(screen, false);
    // A second call within one test replaces the window and the navigation controller. The tests
    // that loop therefore hide the old window and pump before they show the next screen.
    window = std::make_shared<Window>();
    window->setRootViewController(navigation);
    window->makeKeyAndVisible();
    driver.Pump();
    return screen;
  }
  std::shared_ptr<AlertController> Alert() const { return driver.TopAlert(); }

  UiDriver driver;
  std::shared_ptr<FakeListModel> model = std::make_shared<FakeListModel>();
  std::shared_ptr<NavigationController> navigation;
  std::shared_ptr<Window> window;
};

TEST_F(FTFileListBaseViewControllerTest, EachKindHasItsCellAndOnlyFoldersFilesAndPhotosTakeTheScreenAsDelegate) {
  struct Case {
    std::shared_ptr<FTElement> element;
    std::string identifier;
    bool delegate;
  };
  // Drives and special folders share a cell. Kinds without a cell of their own, here the remote
  // root and the unknown number 42, fall back to the regular cell and get the screen as delegate
  // along with it.
  const std::vector<Case> cases = {
      {Local(FTElement::kFolder, "dir"), "folderElement", true},
      {Remote(FTElement::kSpecialFolder, "C:/Desktop"), "specialFolderElement", false},
      {std::make_shared<FTElement>(FTElement::kAlbum, std::nullopt, "Trip", 0), "assetFolderElement", false},
      {Remote(FTElement::kDrive, "C:"), "specialFolderElement", false},
      {Local(FTElement::kFile, "a.txt"), "regularElement", true},
      {FTElement::elementWithAssetsRoot(), "assetsRoot", false},
      {std::make_shared<FTElement>(FTElement::kPhoto, FTURL::assetURLWithPath("assets-library://1"), "I.JPG", 9),
       "regularElement", true},
      {FTElement::elementWithRemoteRootPath(), "regularElement", true},
      {Local(42, "odd"), "regularElement", true},
  };
  for (const Case& c : cases) model->rows.push_back(c.element);
  const auto screen = Show();
  ASSERT_TRUE(screen->tableView);
  ASSERT_EQ(screen->tableView->numberOfRowsInSection(0), cases.size());
  for (std::size_t row = 0; row < cases.size(); ++row) {
    const Case& c = cases[row];
    SCOPED_TRACE(c.identifier + " " + std::to_string(c.element->fileType()));
    const auto cell = screen->tableView->cellForRowAtIndexPath({0, row});
    ASSERT_TRUE(cell) << driver.Dump();
    EXPECT_EQ(cell->reuseIdentifier(), c.identifier);
    const auto element = std::dynamic_pointer_cast<FTElementTableViewCell>(cell);
    // The title of this row has to come from the translation, because the element of the photo
    // root has an empty name.
    if (c.identifier == "assetsRoot") {
      // The photo-library row: no row model.
      EXPECT_FALSE(element);
      EXPECT_TRUE(std::dynamic_pointer_cast<oxgui::FTAssetsRootTableViewCell>(cell));
      EXPECT_EQ(Text(cell->textLabel()->text()), T("IDS_FT_ASSET_DIR_NAME"));
      continue;
    }
    ASSERT_TRUE(element);
    ASSERT_TRUE(element->viewModel());
    EXPECT_EQ(element->viewModel()->fileName(), c.element->fileName());
    // The cast selects the delegate base of the screen, which may lie at another address than the
    // screen object itself.
    EXPECT_EQ(element->delegate().get(), c.delegate ? static_cast<oxgui::FTElementTableViewCellDelegate*>(screen.get())
                                                    : nullptr);
  }
}

TEST_F(FTFileListBaseViewControllerTest, TheTitleAndRowsFollowTheModelAndTheScreenIsHeldWeakly) {
  model->rows = {Local(FTElement::kFile, "a.txt")};
  auto screen = Show();
  EXPECT_EQ(Text(screen->navigationItem()->title()), "Docs");
  EXPECT_EQ(screen->tableView->numberOfRowsInSection(0), 1u);
  model->rows.push_back(Local(FTElement::kFile, "b.txt"));
  ASSERT_TRUE(model->refresh);
  // Adding to the model's rows does not reach the table by itself; the block the screen registered
  // makes it load them again.
  model->refresh();
  EXPECT_EQ(screen->tableView->numberOfRowsInSection(0), 2u);
  // Gone: its blocks do nothing.
  const std::weak_ptr<TestListScreen> weak = screen;
  // Pop, hide, pump and the resets each let go of something that may hold the screen, and the
  // local pointer goes last. Only then can an expired weak pointer show that the model, which
  // lives on, does not keep the screen alive.
  navigation->popViewControllerAnimated(false);
  window->setHidden(true);
  driver.Pump();
  window.reset();
  navigation.reset();
  screen.reset();
  EXPECT_TRUE(weak.expired());
  // The model still has the refresh block, and both flags were observed. Running the block and
  // changing the flags must not reach the freed screen.
  model->refresh();
  model->setShowClipboard(true);
  model->setShowActions(false);
}

TEST_F(FTFileListBaseViewControllerTest, TheBarStartsWhereTheModelSaysAndSlidesAfterwards) {
  for (const bool shownAtLoad : {true, false}) {
    SCOPED_TRACE(shownAtLoad);
    // The previous pass left one animation in the record, which would break the check that loading
    // animates nothing.
    View::clearRecordedAnimations();
    model->m_showClipboard = shownAtLoad;
    const auto screen = Show();
    const double height = screen->clipboardHeightLayoutConstraint->constant();
    const double bottom = screen->view()->bounds().height;
    EXPECT_GT(height, 0);
    EXPECT_TRUE(View::recordedAnimationDurations().empty());
    // The constant moves the bar down from its shown place: 0 puts its top at bottom - height, and
    // -height puts it at bottom, just out of sight.
    EXPECT_EQ(screen->clipboardButtonLayoutConstraint->constant(), shownAtLoad ? 0 : -height);
    // Shown: the bar's bottom on the view's bottom edge; hidden: just below it.
    EXPECT_EQ(screen->clipboardContainerView->frame().y, shownAtLoad ? bottom - height : bottom);
    // The table from below the stack's navigation bar down to the bar.
    const auto navigationBar = screen->navigationController()->navigationBar();
    EXPECT_EQ(screen->tableView->frame().y, navigationBar->frame().maxY());
    // The table ends where the bar begins, so it is shorter while the bar shows and reaches the
    // bottom edge of the view when the bar is hidden.
    EXPECT_EQ(screen->tableView->frame().maxY(), screen->clipboardContainerView->frame().y);

    model->setShowClipboard(!shownAtLoad);
    EXPECT_EQ(screen->clipboardButtonLayoutConstraint->constant(), shownAtLoad ? -height : 0);
    // Exactly one animation, of a quarter of a second. The frames checked next already hold the
    // end position, without pumping in between.
    EXPECT_EQ(View::recordedAnimationDurations(), std::vector<double>{0.25});
    EXPECT_EQ(screen->clipboardContainerView->frame().y, shownAtLoad ? bottom : bottom - height);
    window->setHidden(true);
    driver.Pump();
  }
}

TEST_F(FTFileListBaseViewControllerTest, TheRightItemsFollowShowActionsAndTheSwitchItem) {
  struct Case {
    bool showActions;
    bool switchItem;
    std::vector<std::string> items;
  };
  // The order matters: the actions item comes first and the switch item second, and an item that
  // is not wanted leaves no gap.
  const Case cases[] = {
      {true, true, {"actions", "switch"}},
      {true, false, {"actions"}},
      {false, true, {"switch"}},
      {false, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.showActions) + " " + std::to_string(c.switchItem));
    model->m_showActions = c.showActions;
    const auto switchItem =
        c.switchItem ? BarButtonItem::itemWithTitle(PlatformString::StringWithUtf8("Other"), BarButtonItemStyle::Plain)
                     : nullptr;
    const auto screen = Show(switchItem);
    // Recognises the items by identity and not by title, and reads the bar again at each call;
    // anything unexpected shows as "?".
    const auto names = [&] {
      std::vector<std::string> shown;
      for (const auto& item : screen->navigationItem()->rightBarButtonItems()) {
        shown.push_back(item == screen->actionsBarButtonItem ? "actions" : item == switchItem ? "switch" : "?");
      }
      return shown;
    };
    EXPECT_EQ(names(), c.items);
    // A change of the flag redraws the items.
    model->setShowActions(!c.showActions);
    model->setShowActions(c.showActions);
    EXPECT_EQ(names(), c.items);
    window->setHidden(true);
    driver.Pump();
  }
  // The screen now loads with an empty right side, so the actions item must be put in by the
  // notice alone.
  model->m_showActions = false;
  const auto screen = Show();
  model->setShowActions(true);
  ASSERT_EQ(screen->navigationItem()->rightBarButtonItems().size(), 1u);
  EXPECT_EQ(screen->navigationItem()->rightBarButtonItems()[0], screen->actionsBarButtonItem);
}

TEST_F(FTFileListBaseViewControllerTest, EditableRowsOfferDeleteWhichAsksTheModelAndLeavesTheRows) {
  model->rows = {Remote(FTElement::kDrive, "C:"), Local(FTElement::kFolder, "dir"), Local(FTElement::kFile, "a.txt"),
                 FTElement::elementWithAssetsRoot()};
  const auto screen = Show();
  TableView& table = *screen->tableView;
  // The later row goes first, and the recorded indexes keep that order. Each is the row's place in
  // the table, passed on to the model unchanged.
  EXPECT_TRUE(driver.DeleteRow(table, {0, 2}));
  EXPECT_TRUE(driver.DeleteRow(table, {0, 1}));
  EXPECT_EQ(model->removed, (std::vector<std::size_t>{2, 1}));
  // The fake model keeps its rows and gives no refresh, so the table must still show four. The
  // screen only asks for the removal and leaves it to the model to report the result.
  EXPECT_EQ(table.numberOfRowsInSection(0), 4u);
  EXPECT_TRUE(table.appliedRowUpdates().empty());
  for (const std::size_t row : {0u, 3u}) {
    SCOPED_TRACE(row);
    EXPECT_EQ(table.editingStyleForRowAtIndexPath({0, row}), TableViewCellEditingStyle::None);
    // The driver reports a test failure when a row cannot be deleted. The macro catches it and
    // passes only if exactly one such failure comes, with this text. Row 0 is a drive and row 3
    // the photo root, neither of them editable.
    EXPECT_NONFATAL_FAILURE(driver.DeleteRow(table, {0, row}), "offers no delete");
  }
  EXPECT_EQ(model->removed.size(), 2u);
}

TEST_F(FTFileListBaseViewControllerTest, EditModeRenamesThroughTheCellAndDoneRestoresTheBackItem) {
  model->rows = {Local(FTElement::kFolder, "dir"), Local(FTElement::kFile, "a.txt")};
  for (const bool withBackItem : {false, true}) {
    SCOPED_TRACE(withBackItem);
    // Both passes use the same manipulator, so the request of the first would otherwise be
    // compared in the second.
    model->manipulator->requests.clear();
    const auto screen = Show();
    const auto back =
        withBackItem ? BarButtonItem::itemWithTitle(PlatformString::StringWithUtf8("Up"), BarButtonItemStyle::Plain)
                     : nullptr;
    // Set before edit mode begins, because Done takes the left place and the screen has to
    // remember what belongs there. In the first pass there is no back item, and the null must come
    // back just the same.
    screen->navigationItem()->setBackBarButtonItem(back);
    ASSERT_TRUE(driver.TapBarItem(*screen->actionsBarButtonItem));
    driver.Pump();
    const auto sheet = Alert();
    ASSERT_TRUE(sheet) << driver.Dump();
    EXPECT_EQ(sheet->preferredStyle(), AlertControllerStyle::ActionSheet);
    ASSERT_TRUE(driver.TapAlertAction(T("IDS_FT_EDIT")));
    driver.Pump();
    EXPECT_TRUE(screen->tableView->isEditing());
    const auto done = screen->navigationItem()->leftBarButtonItem();
    ASSERT_TRUE(done);
    EXPECT_EQ(Text(done->title()), T("IDS_NAVIGATE_DONE"));
    EXPECT_NE(Text(done->title()), "IDS_NAVIGATE_DONE");

    // The file row's button now renames.
    const auto cell = std::dynamic_pointer_cast<FTElementTableViewCell>(screen->tableView->cellForRowAtIndexPath({0, 1}));
    ASSERT_TRUE(cell);
    driver.Pump();
    ASSERT_TRUE(driver.TapButton(*cell->accessoryButton()));
    driver.Pump();
    const auto dialog = Alert();
    ASSERT_TRUE(dialog) << driver.Dump();
    EXPECT_EQ(Text(dialog->title()), T("IDS_FT_RENAME_TITLE"));
    ASSERT_EQ(dialog->textFields().size(), 1u);
    // The dialog starts with the current name, so the user changes it instead of typing it anew.
    EXPECT_EQ(Text(dialog->textFields()[0]->text()), "a.txt");
    dialog->textFields()[0]->setText(PlatformString::StringWithUtf8("b.txt"));
    ASSERT_TRUE(driver.TapAlertAction(T("IDS_OK")));
    driver.Pump();
    // The request carries the full old address but only the bare new name. The manipulator reports
    // no error, so no further alert may follow.
    EXPECT_EQ(model->manipulator->requests, std::vector<std::string>{"rename /d/a.txt b.txt"});
    EXPECT_FALSE(Alert());

    ASSERT_TRUE(driver.TapBarItem(*done));
    driver.Pump();
    EXPECT_FALSE(screen->tableView->isEditing());
    // Leaving edit mode puts the remembered item in the left place; a Done button left behind
    // would fail here.
    EXPECT_EQ(screen->navigationItem()->leftBarButtonItem(), back);
    EXPECT_EQ(screen->backButton, back);
    window->setHidden(true);
    driver.Pump();
  }
}

TEST_F(FTFileListBaseViewControllerTest, CreateFolderShowsTheErrorsThatHaveADescription) {
  model->rows = {Local(FTElement::kFolder, "New folder 1")};
  const auto screen = Show();
  struct Case {
    std::optional<FTError> error;
    bool alert;
  };
  // What decides is the description, not the presence of an error: an error code with an empty
  // description stays silent, while withCode fills the description in and leads to an alert.
  const Case cases[] = {
      {std::nullopt, false},
      {FTError{std::make_error_code(std::errc::io_error), ""}, false},
      {FTError::withCode(std::make_error_code(std::errc::file_exists)), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error ? c.error->localizedDescription : "(no error)");
    model->manipulator->requests.clear();
    // Must be set before OK is tapped, since the manipulator answers within the request.
    model->manipulator->failWith = c.error;
    ASSERT_TRUE(driver.TapBarItem(*screen->actionsBarButtonItem));
    driver.Pump();
    ASSERT_TRUE(driver.TapAlertAction(T("IDS_FT_CREATE_FOLDER")));
    driver.Pump();
    const auto dialog = Alert();
    ASSERT_TRUE(dialog) << driver.Dump();
    EXPECT_EQ(Text(dialog->title()), T("IDS_FT_CREATE_FOLDER"));
    // The suggestion is the same in each pass, because the manipulator only records the request
    // and "New folder 1" remains the one row.
    EXPECT_EQ(Text(dialog->textFields().at(0)->text()), "New folder 2");
    ASSERT_TRUE(driver.TapAlertAction(T("IDS_OK")));
    driver.Pump();
    EXPECT_EQ(model->manipulator->requests, std::vector<std::string>{"new /d/New folder 2"});
    const auto shown = Alert();
    // The name dialog has closed by now, so an alert found at this point can only be the one for
    // the error.
    if (!c.alert) {
      EXPECT_FALSE(shown) << driver.Dump();
      continue;
    }
    ASSERT_TRUE(shown) << driver.Dump();
    EXPECT_EQ(shown->preferredStyle(), AlertControllerStyle::Alert);
    EXPECT_EQ(Text(shown->title()), T("IDS_ERROR"));
    EXPECT_NE(Text(shown->title()), "IDS_ERROR");
    EXPECT_EQ(Text(shown->message()), c.error->localizedDescription);
    // The alert informs and offers no choice: one button, in the default style.
    ASSERT_EQ(shown->actions().size(), 1u);
    EXPECT_EQ(shown->actions()[0]->style(), AlertActionStyle::Default);
    ASSERT_TRUE(driver.TapAlertAction(T("IDS_OK")));
    driver.Pump();
    EXPECT_FALSE(Alert());
  }
}

TEST_F(FTFileListBaseViewControllerTest, TheSheetFollowsTheFlagsDisconnectsAndPointsAtTheTappedItemOnATablet) {
  DeviceProfile tablet = DefaultDeviceProfile();
  tablet.idiom = UserInterfaceIdiom::Pad;
  tablet.screen = {768, 1024, 2, 2};
  // The profile has to be in place before the screen is shown and the sheet is built, because on a
  // tablet an action sheet appears as a popover that needs something to point at.
  SetDeviceProfile(tablet);
  // Without editing, the entries for edit and new folder drop out, and an open session adds the
  // one for disconnecting. With cancel that leaves exactly two titles, in this order.
  model->m_canEdit = false;
  model->m_hasSession = true;
  const auto screen = Show();
  ASSERT_TRUE(driver.TapBarItem(*screen->actionsBarButtonItem));
  driver.Pump();
  const auto sheet = Alert();
  ASSERT_TRUE(sheet) << driver.Dump();
  ASSERT_TRUE(sheet->popoverPresentationController());
  EXPECT_EQ(sheet->popoverPresentationController()->barButtonItem(), screen->actionsBarButtonItem);
  std::vector<std::string> titles;
  for (const auto& action : sheet->actions()) titles.push_back(Text(action->title()));
  EXPECT_EQ(titles, (std::vector<std::string>{T("IDS_FT_DISCONNECT"), T("IDS_CANCEL")}));
  ASSERT_TRUE(driver.TapAlertAction(T("IDS_FT_DISCONNECT")));
  driver.Pump();
  // Disconnecting has to reach the model once; the screen does not close the session in any other
  // way here.
  EXPECT_EQ(model->closedSessions, 1);
}

}  // namespace
}  // namespace oxtest::ft_file_list_base_view_controller_test
