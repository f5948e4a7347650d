/*
 * Shows a local folder's list in a real table, opens the screen as a page in a browser and clicks
 * a row there. Rows go from the model through the data source into element cells and on to the
 * page; the click comes back over the main queue to the table, which tells its delegate. Screen
 * and window are built in SetUp, before the page is opened, and taken down before the base
 * fixture.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "core/runtime/NSStringTranslation.h"
#include "platform/Bundle.h"
#include "platform/MainQueue.h"
#include "platform/ui/TableView.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"
#include "tests/support/Browser.h"
#include "tests/support/ScreenPageFixture.h"
#include "ui/filetransfer/FTClipboard.h"
#include "ui/filetransfer/FTElement.h"
#include "ui/filetransfer/FTElementTableViewCell.h"
#include "ui/filetransfer/FTLocalFilesViewModel.h"

namespace oxtest::ft_local_list_screen_page_test {

namespace {

using namespace oxplatform;
using oxgui::FTElementTableViewCell;
using oxgui::FTLocalFilesViewModel;
namespace fs = std::filesystem;

// A table of a local folder's rows in element cells, as the list screens
// show them; the delegate writes down the selected rows.
class RowsScreen : public ViewController, public TableViewDataSource, public TableViewDelegate {
 public:
  explicit RowsScreen(std::shared_ptr<FTLocalFilesViewModel> model) : model(std::move(model)) {}
  // SharedAs needs an object that a shared pointer already owns, which isn't so in the
  // constructor. The table is therefore built and connected once the view loads, and the screen is
  // made with make_shared.
  void viewDidLoad() override {
    table = std::make_shared<TableView>(view()->bounds(), TableViewStyle::Plain);
    view()->addSubview(table);
    table->setDataSource(SharedAs<RowsScreen>());
    table->setDelegate(SharedAs<RowsScreen>());
  }
  size_t tableViewNumberOfRowsInSection(TableView&, size_t) override { return model->getNumberOfFiles(); }
  // Makes a new cell on each call and reuses none, so no content from another row can show up.
  std::shared_ptr<TableViewCell> tableViewCellForRowAtIndexPath(TableView&, IndexPath at) override {
    auto cell = std::make_shared<FTElementTableViewCell>("element");
    cell->setViewModel(model->getElementAtIndex(at.row));
    return cell;
  }
  void tableViewDidSelectRowAtIndexPath(TableView&, IndexPath at) override { selected.push_back(at.row); }

  std::shared_ptr<FTLocalFilesViewModel> model;
  std::shared_ptr<TableView> table;
  std::vector<size_t> selected;
};

class FTLocalListScreenPageTest : public ScreenPageTest {
 protected:
  void SetUp() override {
    ScreenPageTest::SetUp();
    // A skip or fatal failure in the base only leaves the base's own function, so it is asked for
    // here. The screen and window then stay null, which is why TearDown checks the window.
    if (IsSkipped() || HasFatalFailure()) return;
    oxhelper::ResetTranslationForTesting();
    oxhelper::SetBundleForTranslation(Bundle::mainBundle());
    const fs::path folder = Scratch() / "Documents" / "UserFiles" / "Shown";
    fs::create_directories(folder);
    // The names sort as "a.txt", "b.txt", which gives rows 0 and 1.
    std::ofstream(folder / "a.txt") << "a";
    std::ofstream(folder / "b.txt") << "bb";
    auto model = FTLocalFilesViewModel::initWithPath(
        oxgui::FTElement::elementWithPath(oxgui::FTURL::localURLWithPath(folder.string())), clipboard);
    screen = std::make_shared<RowsScreen>(model);
    window = std::make_shared<Window>();
    window->setRootViewController(screen);
    window->makeKeyAndVisible();
    ui.Pump();
  }
  void TearDown() override {
    // The window is hidden and the change pumped through while the screen still exists; only then
    // are both released, before the base fixture ends.
    if (window) window->setHidden(true);
    ui.Pump();
    window.reset();
    screen.reset();
    ScreenPageTest::TearDown();
    oxhelper::ResetTranslationForTesting();
  }

  std::shared_ptr<oxgui::FTClipboard> clipboard = std::make_shared<oxgui::FTClipboard>();
  std::shared_ptr<RowsScreen> screen;
  std::shared_ptr<Window> window;
};

TEST_F(FTLocalListScreenPageTest, AClickOnTheSecondRowSelectsItAndTheDelegateHearsRowOne) {
  // Exactly two rows means no photo entry shifts them, so "b.txt" is row 1.
  ASSERT_EQ(screen->model->getNumberOfFiles(), 2u);
  ASSERT_TRUE(OpenPage());
  ASSERT_TRUE(WaitShown("cell", "a.txt"));
  // Both cells must be on the page before the click, or there might be nothing to hit.
  ASSERT_TRUE(WaitShown("cell", "b.txt"));
  Shot("local-list");
  ASSERT_TRUE(browser->Click(ElementShowing("cell", "b.txt"))) << browser->error();
  // The click is made in the browser and reaches the delegate later, through the main queue, so
  // the test has to run the queue and wait.
  EXPECT_TRUE(RunMainQueueUntil([&] { return !screen->selected.empty(); }, std::chrono::seconds(30)));
  // Comparing the whole list also catches a click that is reported twice.
  EXPECT_EQ(screen->selected, std::vector<size_t>{1});
  // The table's own selection must agree with what the delegate heard: section 0, row 1.
  EXPECT_EQ(screen->table->indexPathForSelectedRow(), (IndexPath{0, 1}));
}

}  // namespace
}  // namespace oxtest::ft_local_list_screen_page_test
