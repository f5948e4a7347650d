/*
 * Checks that the session screen's model puts a device root and a partner root over the same
 * active session and clipboard, and passes the progress dialog's events between the handler and
 * whoever registered for them. The first test builds the model directly on a handler of its own.
 * The second lets the offline device root deliver it, which happens when a session starts on the
 * shared handler. Making the partner root already sends a request for the root folder, so that
 * message is taken first, before later ones are compared.
 */
#include "ui/filetransfer/FTSessionViewModel.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/MainQueue.h"
#include "tests/ui/filetransfer/RecordingFTOperations.h"
#include "ui/filetransfer/FTLocalOfflineRootViewModel.h"
#include "ui/filetransfer/FTLocalOnlineRootViewModel.h"

namespace oxtest::ft_session_view_model_test {

namespace {

using oxgui::FTClipboard;
using oxgui::FTLocalOnlineRootViewModel;
using oxgui::FTProgressDialogViewModel;
using oxgui::FTSessionHandler;
using oxgui::FTSessionViewModel;
using Messages = std::vector<std::string>;

TEST(FTSessionViewModelTest, BothRootsGoOverTheActiveSessionAndTheDialogBlocksReachTheProgressHandler) {
  auto handler = std::make_shared<FTSessionHandler>();
  auto operations = std::make_shared<RecordingFTOperations>();
  // Started before the model is made, because both roots are expected to hold the session active
  // by then.
  handler->startSession(operations);
  auto clipboard = std::make_shared<FTClipboard>();
  const auto model = std::make_shared<FTSessionViewModel>(handler, clipboard);
  EXPECT_EQ(model->sessionHandler(), handler);
  // The partner's root list asks for the root at once.
  EXPECT_EQ(operations->Take(), Messages{"requestDirWithPath:isInitialRequest:  0"});
  // The cast also checks the kind: with a session the device side gets the online root, not the
  // offline one.
  const auto local = std::dynamic_pointer_cast<FTLocalOnlineRootViewModel>(model->localFilesRootViewModel());
  ASSERT_TRUE(local);
  EXPECT_EQ(local->session(), handler->activeSession());
  EXPECT_EQ(local->clipboard(), clipboard);
  ASSERT_TRUE(model->remoteFilesRootViewModel());
  EXPECT_EQ(model->remoteFilesRootViewModel()->session(), handler->activeSession());
  EXPECT_EQ(model->remoteFilesRootViewModel()->clipboard(), clipboard);

  std::vector<std::shared_ptr<FTProgressDialogViewModel>> shown;
  int closed = 0;
  model->registerForShowProgressDialog(
      [&](const std::shared_ptr<FTProgressDialogViewModel>& dialog) { shown.push_back(dialog); });
  model->registerForCloseProgressDialog([&] { ++closed; });
  handler->progressDialogHandler()->showProgressDialog();
  ASSERT_EQ(shown.size(), 1u);
  // Cancelling travels from the dialog's model to the operations object. The root request was
  // taken above, so the cancel is the only message left to find.
  shown[0]->cancelDialog();
  EXPECT_EQ(operations->Take(), Messages{"cancelFiletransfer"});
  handler->progressDialogHandler()->closeProgressDialog();
  // The count covers the cancel and the close together, so 1 means that the two ran the close
  // block once between them.
  EXPECT_EQ(closed, 1);
}

TEST(FTSessionViewModelTest, TheDeviceRootWithoutASessionHandsOverTheSessionScreensModel) {
  const auto root = oxgui::FTLocalOfflineRootViewModel::create();
  std::vector<std::shared_ptr<FTSessionViewModel>> heard;
  root->registerForSessionChanges([&](std::shared_ptr<FTSessionViewModel> model) { heard.push_back(model); });
  // The offline root is given no handler, and it hears sessions of the shared one, so a handler
  // made here would not reach it.
  const auto handler = FTSessionHandler::defaultHandler();
  auto operations = std::make_shared<RecordingFTOperations>();
  handler->startSession(operations);
  ASSERT_EQ(heard.size(), 1u);
  ASSERT_TRUE(heard[0]);
  EXPECT_EQ(heard[0]->sessionHandler(), handler);
  EXPECT_EQ(heard[0]->remoteFilesRootViewModel()->session(), handler->activeSession());
  // The clipboard is the offline root's own, carried over into the session's lists.
  EXPECT_EQ(heard[0]->remoteFilesRootViewModel()->clipboard(), root->clipboard());
  EXPECT_EQ(operations->Take(), Messages{"requestDirWithPath:isInitialRequest:  0"});
  // Ends the session for the test and also leaves the shared handler without one for the tests
  // that follow.
  handler->closeSession();
  ASSERT_EQ(heard.size(), 2u);
  // The end of a session is told as a null model through the same block.
  EXPECT_FALSE(heard[1]);
  // Runs whatever is still queued on the main queue, so that it does not run during a later test.
  oxplatform::RunMainQueueUntilIdle();
}

}  // namespace
}  // namespace oxtest::ft_session_view_model_test
