/*
 * Exercises the file transfer progress dialog at three depths: the view model alone, the handler
 * that makes and drops models, and the dialog shown in a real window. Updates enter through the
 * handler, reach the model that is active at that moment and go on to the bars and labels. A
 * cancel travels the other way, from the button through the model to the operations object, where
 * RecordingFTOperations notes it as text for comparison. Order matters throughout: updates sent
 * before a show or after a close are dropped, and the operations object is set before the show so
 * that the new model can carry it.
 */
#include "ui/filetransfer/FTProgressDialogHandler.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/runtime/NSStringTranslation.h"
#include "platform/Bundle.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/Window.h"
#include "tests/support/UiDriver.h"
#include "tests/ui/filetransfer/RecordingFTOperations.h"
#include "ui/filetransfer/FTProgressDialogViewModel.h"
#include "ui/filetransfer/FTProgressViewController.h"
#include "ui/filetransfer/FTSessionHandler.h"
#include "ui/support/KVOControllerHelper.h"

namespace oxtest::ft_progress_dialog_test {

namespace {

using namespace oxplatform;
using oxgui::FTProgressDialogHandler;
using oxgui::FTProgressDialogViewModel;
using oxgui::FTProgressViewController;

// A null string becomes "(nil)", so a label without text can be compared without dereferencing
// null and stays distinct from an empty one.
std::string Text(const PlatformStringRef& text) { return text ? text->ToUtf8() : std::string("(nil)"); }

TEST(FTProgressDialogViewModelTest, PercentagesBecomeShares) {
  FTProgressDialogViewModel model(nullptr);
  EXPECT_EQ(model.progressFile(), 0.0f);
  EXPECT_EQ(model.progressTotal(), 0.0f);
  EXPECT_EQ(model.fileText(), nullptr);
  EXPECT_EQ(model.totalText(), nullptr);
  struct Case {
    unsigned percentage;
    float share;
  };
  // 1 and 33 would give 0 in whole numbers.
  const Case cases[] = {{50, 0.5f}, {100, 1.0f}, {0, 0.0f}, {1, 0.01f}, {33, 0.33f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.percentage);
    model.updateFileProgress(c.percentage);
    // The total gets the complement, so except at 50 the two shares differ and a mix-up would
    // show: for 1 the file share is 0.01 and the total share 0.99.
    model.updateTotalProgress(100 - c.percentage);
    EXPECT_FLOAT_EQ(model.progressFile(), c.share);
    EXPECT_FLOAT_EQ(model.progressTotal(), static_cast<float>(100 - c.percentage) / 100.0f);
  }
  // Cancel without an operations object sends nothing anywhere.
  model.cancelDialog();
}

TEST(FTProgressDialogViewModelTest, WideTextsOutsideTheBasicPlaneStayIntact) {
  const auto shared = std::make_shared<FTProgressDialogViewModel>(nullptr);
  FTProgressDialogViewModel& model = *shared;
  std::vector<std::string> changed;
  oxgui::KVOControllerHelper kvo;
  for (const char* key : {FTProgressDialogViewModel::kFileTextKey, FTProgressDialogViewModel::kTotalTextKey}) {
    // The callback notes the key and not the text, so the list ends up as the order of
    // notifications. The key is captured by value because the loop variable is gone when the
    // callback runs.
    kvo.observe(shared, key, oxgui::KVOControllerHelper::kOptionNew,
                [&changed, key](FTProgressDialogViewModel&) { changed.push_back(key); });
  }
  // The total is updated first although the file text was observed first, so the expected list
  // follows the updates and not the registrations, with one notification for each update.
  model.updateTotalText(L"2 of 3: \U0001F600.png");
  model.updateFileText(L"caf\u00e9 \U0001F600");
  // U+1F600 takes four bytes in UTF-8. Where wchar_t has 16 bits the literal holds it as a
  // surrogate pair, which has to be joined into one character rather than converted half by half.
  EXPECT_EQ(Text(model.totalText()), "2 of 3: \xF0\x9F\x98\x80.png");
  EXPECT_EQ(Text(model.fileText()), "caf\xC3\xA9 \xF0\x9F\x98\x80");
  EXPECT_EQ(changed, (std::vector<std::string>{"totalText", "fileText"}));
}

// A handler with recording presenter and dismisser.
class FTProgressDialogHandlerTest : public ::testing::Test {
 protected:
  // Kept out of the fixture's setup so that a test can also run the handler with no blocks
  // registered.
  void Register() {
    handler.registerForShowProgressDialog([this](const std::shared_ptr<FTProgressDialogViewModel>& model) {
      presented.push_back(model);
    });
    handler.registerForCloseProgressDialog([this] {
      ++closed;
      // Read from inside the dismisser, this shows whether the handler lets go of the model before
      // or after the call.
      activeWhenClosed = handler.activeProgressDialogViewModel();
    });
  }

  FTProgressDialogHandler handler;
  // Holds the models in the order of their shows and keeps them alive, so one that was replaced
  // can still be read.
  std::vector<std::shared_ptr<FTProgressDialogViewModel>> presented;
  int closed = 0;
  std::shared_ptr<FTProgressDialogViewModel> activeWhenClosed;
};

TEST_F(FTProgressDialogHandlerTest, WithoutAPresenterTheModelIsMadeAndUpdatesReachIt) {
  const auto operations = std::make_shared<RecordingFTOperations>();
  handler.setFileTransferOperations(operations);
  // Updates with no dialog are dropped.
  handler.updateFileProgress(40);
  handler.updateFileText(L"dropped");
  // Closing with no dialog open has to be harmless and leave the handler ready for the next show.
  handler.closeProgressDialog();
  handler.showProgressDialog();
  const auto model = handler.activeProgressDialogViewModel();
  ASSERT_TRUE(model);
  // Zero and null show that the 40 and the text sent earlier were not saved up for the next model.
  EXPECT_EQ(model->progressFile(), 0.0f);
  EXPECT_EQ(model->fileText(), nullptr);
  EXPECT_EQ(model->fileTransferOperations(), operations);
  handler.updateFileProgress(50);
  handler.updateTotalProgress(25);
  handler.updateFileText(L"a.txt");
  handler.updateTotalText(L"1 of 4");
  EXPECT_EQ(model->progressFile(), 0.5f);
  EXPECT_EQ(model->progressTotal(), 0.25f);
  EXPECT_EQ(Text(model->fileText()), "a.txt");
  EXPECT_EQ(Text(model->totalText()), "1 of 4");
  handler.closeProgressDialog();
  EXPECT_EQ(handler.activeProgressDialogViewModel(), nullptr);
  // The test still holds the model, so a share that stays at 0.5 instead of 0.9 proves that the
  // close cut it off from the handler.
  handler.updateFileProgress(90);
  EXPECT_EQ(model->progressFile(), 0.5f);
  EXPECT_TRUE(operations->messages().empty());
}

TEST_F(FTProgressDialogHandlerTest, ASecondDialogReplacesTheModelAndTheFirstKeepsItsOwn) {
  Register();
  handler.showProgressDialog();
  handler.updateFileProgress(10);
  handler.showProgressDialog();
  ASSERT_EQ(presented.size(), 2u);
  EXPECT_NE(presented[0], presented[1]);
  EXPECT_EQ(handler.activeProgressDialogViewModel(), presented[1]);
  handler.updateFileProgress(70);
  EXPECT_EQ(presented[0]->progressFile(), 0.1f);
  EXPECT_EQ(presented[1]->progressFile(), 0.7f);
  // The dismisser runs while the model is still the active one.
  handler.closeProgressDialog();
  // One, although two dialogs were shown: replacing a model does not run the dismisser, only the
  // explicit close does.
  EXPECT_EQ(closed, 1);
  EXPECT_EQ(activeWhenClosed, presented[1]);
  EXPECT_EQ(handler.activeProgressDialogViewModel(), nullptr);

  // A dismisser that opens the next dialog at once leaves that one active:
  // its updates are not dropped.
  handler.registerForCloseProgressDialog([this] { handler.showProgressDialog(); });
  // This show presents the third model. The close then runs the dismisser, which presents a
  // fourth, and the handler must not clear that newer one when the dismisser returns.
  handler.showProgressDialog();
  const auto closing = handler.activeProgressDialogViewModel();
  handler.closeProgressDialog();
  ASSERT_TRUE(handler.activeProgressDialogViewModel());
  EXPECT_NE(handler.activeProgressDialogViewModel(), closing);
  handler.updateTotalProgress(20);
  EXPECT_EQ(presented.back()->progressTotal(), 0.2f);
  EXPECT_EQ(closing->progressTotal(), 0.0f);

  // A later registration replaces the presenter.
  int replaced = 0;
  handler.registerForShowProgressDialog([&](const std::shared_ptr<FTProgressDialogViewModel>&) { ++replaced; });
  handler.showProgressDialog();
  EXPECT_EQ(replaced, 1);
  // Two models from the first shows and two from the reopening; the fifth show went to the
  // replacement presenter alone.
  EXPECT_EQ(presented.size(), 4u);
}

TEST(FTProgressDialogSessionTest, TheSessionHandlerHandsItsOperationsObjectToTheDialog) {
  const auto sessions = std::make_shared<oxgui::FTSessionHandler>();
  const auto dialogs = sessions->progressDialogHandler();
  ASSERT_TRUE(dialogs);
  EXPECT_EQ(dialogs->fileTransferOperations(), nullptr);
  const auto operations = std::make_shared<RecordingFTOperations>();
  // When observers hear of the session, the dialog already knows the object;
  // when they hear it went, the dialog knows it no longer.
  std::vector<bool> dialogKnew;
  oxgui::KVOControllerHelper kvo;
  kvo.observe(sessions, oxgui::FTSessionHandler::kActiveSessionKey, oxgui::KVOControllerHelper::kOptionNew,
              [&](oxgui::FTSessionHandler&) { dialogKnew.push_back(dialogs->fileTransferOperations() == operations); });
  sessions->startSession(operations);
  dialogs->showProgressDialog();
  // The model was made after the session started, so it carries the object the handler got from
  // startSession.
  dialogs->activeProgressDialogViewModel()->cancelDialog();
  EXPECT_EQ(operations->Take(), std::vector<std::string>{"cancelFiletransfer"});
  sessions->closeSession();
  // The handler outlives the session: it is the same object as before, with its operations object
  // set back to null.
  EXPECT_EQ(sessions->progressDialogHandler(), dialogs);
  EXPECT_EQ(dialogs->fileTransferOperations(), nullptr);
  EXPECT_EQ(dialogKnew, (std::vector<bool>{true, true}));
}

// The dialog presented over a shown window by the handler's presenter, as the
// session screen does.
class FTProgressViewControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    oxhelper::ResetTranslationForTesting();
    oxhelper::SetBundleForTranslation(Bundle::mainBundle());
    window->setRootViewController(root);
    window->makeKeyAndVisible();
    handler.setFileTransferOperations(operations);
    handler.registerForShowProgressDialog([this](const std::shared_ptr<FTProgressDialogViewModel>& model) {
      auto dialog = std::make_shared<FTProgressViewController>();
      // Set before presenting, so that the model is in place when the dialog's view loads.
      dialog->viewModel = model;
      root->presentViewController(dialog, true);
    });
    handler.registerForCloseProgressDialog([this] { root->dismissViewControllerAnimated(true); });
    driver.Pump();
  }
  void TearDown() override {
    // The window is hidden and pending work pumped while the members captured by the handler's
    // blocks still exist.
    window->setHidden(true);
    driver.Pump();
    Nib::unregisterNib(FTProgressViewController::kNibName);
    oxhelper::ResetTranslationForTesting();
  }
  // Null when nothing is presented and also when the presented screen is of another type, so one
  // check covers both.
  std::shared_ptr<FTProgressViewController> Dialog() const {
    return std::dynamic_pointer_cast<FTProgressViewController>(root->presentedViewController());
  }

  // Declared first and therefore destroyed last, after the window, the controllers and the
  // handler.
  UiDriver driver;
  std::shared_ptr<Window> window = std::make_shared<Window>();
  std::shared_ptr<ViewController> root = std::make_shared<ViewController>();
  std::shared_ptr<RecordingFTOperations> operations = std::make_shared<RecordingFTOperations>();
  FTProgressDialogHandler handler;
};

TEST_F(FTProgressViewControllerTest, TheBarsAndLabelsFollowTheModelAndCancelLeavesTheDialogUp) {
  handler.updateFileProgress(30);  // no dialog yet: dropped
  handler.showProgressDialog();
  driver.Pump();
  const auto dialog = Dialog();
  ASSERT_TRUE(dialog) << driver.Dump();
  EXPECT_EQ(dialog->viewModel, handler.activeProgressDialogViewModel());
  EXPECT_EQ(dialog->fileProgressView->progress(), 0.0f);
  EXPECT_EQ(Text(dialog->fileLabel->text()), "(nil)");
  EXPECT_EQ(Text(dialog->cancelButton->currentTitle()), Text(oxhelper::TLC("IDS_CANCEL")));

  handler.updateFileProgress(50);
  handler.updateTotalProgress(100);
  handler.updateFileText(L"photo \U0001F600.jpg");
  handler.updateTotalText(L"\U0001F600 1 of 2");
  // There is no pump between the updates and these checks: the bars and labels have to follow the
  // model at once.
  EXPECT_EQ(dialog->fileProgressView->progress(), 0.5f);
  EXPECT_EQ(dialog->totalProgressView->progress(), 1.0f);
  EXPECT_EQ(Text(dialog->fileLabel->text()), "photo \xF0\x9F\x98\x80.jpg");
  EXPECT_EQ(Text(dialog->totalLabel->text()), "\xF0\x9F\x98\x80 1 of 2");

  ASSERT_TRUE(driver.TapButton(*dialog->cancelButton));
  driver.Pump();
  EXPECT_EQ(operations->Take(), std::vector<std::string>{"cancelFiletransfer"});
  // Cancel only sends the request. The dialog and its model stay until closeProgressDialog is
  // called.
  EXPECT_EQ(Dialog(), dialog);
  EXPECT_EQ(handler.activeProgressDialogViewModel(), dialog->viewModel);

  handler.closeProgressDialog();
  driver.Pump();
  EXPECT_EQ(root->presentedViewController(), nullptr);
  EXPECT_EQ(handler.activeProgressDialogViewModel(), nullptr);
  // The screen kept its model; a dialog gone hears no more.
  handler.updateFileProgress(10);
  EXPECT_EQ(dialog->viewModel->progressFile(), 0.5f);
  EXPECT_TRUE(operations->messages().empty());
}

}  // namespace
}  // namespace oxtest::ft_progress_dialog_test
