/*
 * Checks the two root models that supply the first local list, one without a session and one with
 * it. When the shared session handler starts a session, the offline root has the installed maker
 * build a session model and passes it to its registered block; at the end of the session it passes
 * null. A handed-over file goes through the sandbox file handler into the user's temporary folder,
 * and the root that is its delegate opens a list of that folder. Handler, maker and delegate are
 * shared by the whole process, so TearDown has to clear all three.
 */
#include "ui/filetransfer/FTLocalOfflineRootViewModel.h"
#include "ui/filetransfer/FTLocalOnlineRootViewModel.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/AppHome.h"
#include "platform/MainQueue.h"
#include "tests/ui/filetransfer/RecordingFTOperations.h"
#include "ui/filetransfer/FTPathHelper.h"
#include "ui/filetransfer/FTSandboxFileHandler.h"
#include "ui/filetransfer/FTSessionHandler.h"

namespace oxtest::ft_local_root_view_model_test {

namespace {

using oxgui::FTClipboard;
using oxgui::FTLocalFilesViewModel;
using oxgui::FTLocalOfflineRootViewModel;
using oxgui::FTLocalOnlineRootViewModel;
using oxgui::FTSession;
using oxgui::FTSessionHandler;
using oxgui::FTSessionViewModel;
namespace fs = std::filesystem;

class FTLocalRootViewModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The session screen's model is made with the session screens: a token
    // stands for it here (never read through), and the maker writes down
    // what it was given.
    FTLocalOfflineRootViewModel::setSessionViewModelMaker(
        [this](const std::shared_ptr<FTSessionHandler>& handler, const std::shared_ptr<FTClipboard>& clipboard) {
          // Counts calls, so a test can tell that a session model was made once, or not at all.
          ++made;
          givenHandlers.push_back(handler);
          givenClipboards.push_back(clipboard);
          auto token = std::make_shared<int>(made);
          // This pointer shares ownership with the token but has the session model's type. It can
          // be compared, tested for null and released, and the release frees the int; reading
          // through it would treat that int as a session model.
          return std::shared_ptr<FTSessionViewModel>(token, static_cast<FTSessionViewModel*>(
                                                                static_cast<void*>(token.get())));
        });
  }
  void TearDown() override {
    // Tests start sessions on the shared handler and leave them open; the next test must find it
    // without one.
    FTSessionHandler::defaultHandler()->closeSession();
    // The maker captures this fixture, so it must not stay installed once the fixture is gone.
    FTLocalOfflineRootViewModel::setSessionViewModelMaker({});
    oxgui::FTSandboxFileHandler::defaultHandler().setDelegate({});
    oxplatform::RunMainQueueUntilIdle();
  }
  // A file another application hands over.
  static fs::path HandOver(const std::string& name) {
    const fs::path inbox = oxplatform::AppHome::Documents() / "Inbox";
    fs::create_directories(inbox);
    // The stream closes with the statement, so the file is complete before its path is returned.
    std::ofstream(inbox / name) << "handed";
    return inbox / name;
  }

  int made = 0;
  std::vector<std::shared_ptr<FTSessionHandler>> givenHandlers;
  std::vector<std::shared_ptr<FTClipboard>> givenClipboards;
};

TEST_F(FTLocalRootViewModelTest, TheOfflineRootHearsEachStartAndEndOfASession) {
  const auto root = FTLocalOfflineRootViewModel::create();
  // Making the root alone builds no session model; that waits for a session to start.
  EXPECT_EQ(made, 0);
  std::vector<std::shared_ptr<FTSessionViewModel>> heard;
  root->registerForSessionChanges([&](std::shared_ptr<FTSessionViewModel> model) { heard.push_back(model); });
  const auto handler = FTSessionHandler::defaultHandler();
  handler->startSession(std::make_shared<RecordingFTOperations>());
  // Heard at once, without running the main queue. The assertion stops the test before heard[0]
  // could be read from an empty list.
  ASSERT_EQ(heard.size(), 1u);
  ASSERT_TRUE(heard[0]);
  EXPECT_EQ(givenHandlers, std::vector{handler});
  // The maker gets the root's own clipboard and not a new one, so files marked before connecting
  // are still marked on the session's screen.
  EXPECT_EQ(givenClipboards, std::vector{root->clipboard()});
  handler->closeSession();
  // The end of the session is told with a null model and doesn't call the maker again.
  EXPECT_EQ(made, 1);
  ASSERT_EQ(heard.size(), 2u);
  EXPECT_FALSE(heard[1]);

  // Its first list: the device root over its clipboard, no session.
  const auto list = root->getLocalRootListViewModel();
  EXPECT_EQ(list->clipboard(), root->clipboard());
  EXPECT_FALSE(list->hasSession());
  EXPECT_TRUE(list->showAssets());
}

TEST_F(FTLocalRootViewModelTest, AReleasedOfflineRootNoLongerFollowsTheHandler) {
  auto root = FTLocalOfflineRootViewModel::create();
  int heard = 0;
  root->registerForSessionChanges([&](std::shared_ptr<FTSessionViewModel>) { ++heard; });
  const std::weak_ptr<FTLocalOfflineRootViewModel> weak = root;
  root.reset();
  // The root must not be kept alive by the handler it follows or by the block it holds.
  EXPECT_TRUE(weak.expired());
  FTSessionHandler::defaultHandler()->startSession(std::make_shared<RecordingFTOperations>());
  EXPECT_EQ(heard, 0);
  // Both counts matter: a leftover link to the handler could still call the maker even when no
  // block is heard.
  EXPECT_EQ(made, 0);
}

TEST_F(FTLocalRootViewModelTest, AHandedOverFileOpensItsFolderOnlyWithACallback) {
  const auto root = FTLocalOfflineRootViewModel::create();
  // No callback registered: the file is moved, no list is opened.
  oxgui::FTSandboxFileHandler::defaultHandler().setDelegate(root->viewModelHelper());
  const fs::path first = HandOver("one.txt");
  oxgui::FTSandboxFileHandler::defaultHandler().copyFileToAppFolder(oxgui::FTURL::localURLWithPath(first.string()));
  oxplatform::RunMainQueueUntilIdle();
  const fs::path folder = oxgui::FTPathHelper::getUserTempDir().path();
  EXPECT_TRUE(fs::exists(folder / "one.txt"));

  std::vector<std::shared_ptr<FTLocalFilesViewModel>> opened;
  root->registerForNewSandboxFile([&](std::shared_ptr<FTLocalFilesViewModel> model) { opened.push_back(model); });
  const fs::path second = HandOver("two.txt");
  oxgui::FTSandboxFileHandler::defaultHandler().copyFileToAppFolder(oxgui::FTURL::localURLWithPath(second.string()));
  oxplatform::RunMainQueueUntilIdle();
  // Only the second file opens a list. The first isn't delivered later, when the callback is
  // registered.
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0]->directory()->url()->path(), folder.string());
  EXPECT_EQ(opened[0]->clipboard(), root->clipboard());
  EXPECT_FALSE(opened[0]->hasSession());
  // Both moved files are in the folder, "one.txt" from the first part and "two.txt", and no photo
  // entry is added.
  EXPECT_EQ(opened[0]->getNumberOfFiles(), 2u);
}

TEST_F(FTLocalRootViewModelTest, TheOnlineRootsListsCarryTheSession) {
  const auto clipboard = std::make_shared<FTClipboard>();
  // A session of its own, separate from the shared handler, so the list can only have it from the
  // constructor.
  const auto session = std::make_shared<FTSession>(std::make_shared<RecordingFTOperations>());
  FTLocalOnlineRootViewModel root(clipboard, session);
  const auto list = root.getLocalRootListViewModel();
  EXPECT_EQ(list->session(), session);
  EXPECT_EQ(list->clipboard(), clipboard);
  EXPECT_TRUE(list->showActions());
  int heard = 0;
  root.registerForSessionChanges([&](std::shared_ptr<FTSessionViewModel>) { ++heard; });
  FTSessionHandler::defaultHandler()->startSession(std::make_shared<RecordingFTOperations>());
  // The online root already has its session and stays silent when the shared handler starts
  // another one.
  EXPECT_EQ(heard, 0);

  // The handed-over file's folder comes with the session too; the helper
  // registered last is the delegate.
  std::vector<std::shared_ptr<FTLocalFilesViewModel>> opened;
  root.registerForNewSandboxFile([&](std::shared_ptr<FTLocalFilesViewModel> model) { opened.push_back(model); });
  const fs::path handed = HandOver("three.txt");
  oxgui::FTSandboxFileHandler::defaultHandler().copyFileToAppFolder(oxgui::FTURL::localURLWithPath(handed.string()));
  oxplatform::RunMainQueueUntilIdle();
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0]->session(), session);
  EXPECT_TRUE(opened[0]->showActions());
}

}  // namespace

}  // namespace oxtest::ft_local_root_view_model_test
