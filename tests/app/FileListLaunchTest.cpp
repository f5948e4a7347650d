// The file list base screen over the model that the program's launch
// installs for the main screen's Files entry (the documents folder), pushed
// on the program's navigation controller: the actions sheet makes a folder
// in the home's Documents/, the list shows it once the main queue has run,
// and a name the device refuses comes back as an error alert.
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/DeviceWiring.h"
#include "app/OXAppDelegate.h"
#include "core/runtime/NSStringTranslation.h"
#include "core/settings/CEventHub.h"
#include "gui/dialogs/IpcDialogCommandHandler.h"
#include "platform/AppHome.h"
#include "platform/Bundle.h"
#include "platform/MainQueue.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Storyboard.h"
#include "tests/app/LaunchedWiringTest.h"
#include "tests/support/RecordingNetworkSideChannel.h"
#include "tests/support/RecordingSessionManager.h"
#include "tests/support/UiDriver.h"
#include "ui/filetransfer/FTElementTableViewCell.h"
#include "ui/filetransfer/FTFileListBaseViewController.h"
#include "ui/filetransfer/FTLocalFilesViewModel.h"
#include "ui/screens/KQMainViewController.h"

namespace oxtest::file_list_launch_test {

namespace {

namespace fs = std::filesystem;

std::string Text(const oxplatform::PlatformStringRef& text) { return text ? text->ToUtf8() : std::string("(nil)"); }
std::string T(const char* id) { return Text(oxhelper::TLC(id)); }

// The list screen until the device's own: it hands the model to the base
// before the base's viewDidLoad.
class ListScreen : public oxgui::FTFileListBaseViewController {
 public:
  explicit ListScreen(std::shared_ptr<oxgui::FTFileListViewModel> model) : m_model(std::move(model)) {}
  void viewDidLoad() override {
    setBaseViewModel(m_model);
    FTFileListBaseViewController::viewDidLoad();
  }

 private:
  std::shared_ptr<oxgui::FTFileListViewModel> m_model;
};

class FileListLaunchTest : public LaunchedWiringTest {
 protected:
  void SetUp() override {
    oxhelper::ResetTranslationForTesting();
    oxhelper::SetBundleForTranslation(oxplatform::Bundle::mainBundle());
  }
  void TearDown() override {
    screen_.reset();
    TakeDownWiring();
    oxhelper::ResetTranslationForTesting();
  }
  // The row of that name among the rows shown; none without one.
  std::optional<std::size_t> ShownRow(const std::string& name) {
    for (std::size_t row = 0; row < screen_->tableView->numberOfRowsInSection(0); ++row) {
      const auto cell =
          std::dynamic_pointer_cast<oxgui::FTElementTableViewCell>(screen_->tableView->cellForRowAtIndexPath({0, row}));
      if (cell && cell->viewModel() && cell->viewModel()->fileName() == name) return row;
    }
    return std::nullopt;
  }

  std::shared_ptr<ListScreen> screen_;
};

}  // namespace

TEST_F(FileListLaunchTest, TheActionsMakeAFolderInTheDocumentsAndARefusedNameShowsTheError) {
  wiring_.Make(nullptr);
  ASSERT_TRUE(wiring_.Launch());
  driver_.Pump();
  const auto navigation = wiring_.Delegate().rootNavigationController();
  ASSERT_TRUE(navigation);
  const oxgui::KQMainViewController::LocalFilesViewModelMaker maker =
      oxgui::KQMainViewController::GetLocalFilesViewModelMaker();
  ASSERT_TRUE(maker);
  const auto model = std::dynamic_pointer_cast<oxgui::FTLocalFilesViewModel>(maker(L""));
  ASSERT_TRUE(model);
  const fs::path documents = oxplatform::AppHome::Documents();
  EXPECT_EQ(model->directory()->url()->path(), documents.string());

  screen_ = std::make_shared<ListScreen>(model);
  navigation->pushViewController(screen_, false);
  driver_.Pump();
  ASSERT_EQ(navigation->topViewController(), screen_);
  EXPECT_FALSE(ShownRow("New folder 1"));

  ASSERT_TRUE(screen_->actionsBarButtonItem);
  ASSERT_TRUE(driver_.TapBarItem(*screen_->actionsBarButtonItem));
  driver_.Pump();
  ASSERT_TRUE(driver_.TapAlertAction(T("IDS_FT_CREATE_FOLDER")));
  driver_.Pump();
  const auto dialog = driver_.TopAlert();
  ASSERT_TRUE(dialog) << driver_.Dump();
  ASSERT_EQ(dialog->textFields().size(), 1u);
  EXPECT_EQ(Text(dialog->textFields()[0]->text()), "New folder 1");
  ASSERT_TRUE(driver_.TapAlertAction(T("IDS_OK")));
  driver_.Pump();
  EXPECT_TRUE(fs::is_directory(documents / "New folder 1"));
  EXPECT_FALSE(driver_.TopAlert()) << driver_.Dump();
  // The folder watcher's notice reaches the list through the main queue.
  EXPECT_TRUE(oxplatform::RunMainQueueUntil([&] { return ShownRow("New folder 1").has_value(); },
                                            std::chrono::seconds(30)))
      << driver_.Dump();

  // Renamed to a name with a separator: refused, and the error is shown.
  ASSERT_TRUE(driver_.TapBarItem(*screen_->actionsBarButtonItem));
  driver_.Pump();
  ASSERT_TRUE(driver_.TapAlertAction(T("IDS_FT_EDIT")));
  driver_.Pump();
  const std::optional<std::size_t> row = ShownRow("New folder 1");
  ASSERT_TRUE(row);
  const auto cell =
      std::dynamic_pointer_cast<oxgui::FTElementTableViewCell>(screen_->tableView->cellForRowAtIndexPath({0, *row}));
  ASSERT_TRUE(cell);
  ASSERT_TRUE(driver_.TapButton(*cell->accessoryButton()));
  driver_.Pump();
  const auto rename = driver_.TopAlert();
  ASSERT_TRUE(rename) << driver_.Dump();
  EXPECT_EQ(Text(rename->title()), T("IDS_FT_RENAME_TITLE"));
  ASSERT_EQ(rename->textFields().size(), 1u);
  rename->textFields()[0]->setText(oxplatform::PlatformString::StringWithUtf8("a/b"));
  ASSERT_TRUE(driver_.TapAlertAction(T("IDS_OK")));
  driver_.Pump();
  const auto error = driver_.TopAlert();
  ASSERT_TRUE(error) << driver_.Dump();
  EXPECT_EQ(Text(error->title()), T("IDS_ERROR"));
  EXPECT_EQ(Text(error->message()), T("IDS_FT_INVALID_NAME"));
  EXPECT_NE(Text(error->message()), "IDS_FT_INVALID_NAME");
  ASSERT_TRUE(driver_.TapAlertAction(T("IDS_OK")));
  driver_.Pump();
  EXPECT_FALSE(driver_.TopAlert());
  EXPECT_TRUE(fs::is_directory(documents / "New folder 1"));
  EXPECT_FALSE(fs::exists(documents / "a"));
}

}  // namespace oxtest::file_list_launch_test
