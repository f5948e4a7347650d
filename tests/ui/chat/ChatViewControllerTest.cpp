// The chat screen as a user drives it: tapping, typing, rotating, the
// keyboard coming and going, with a chat window that records the screen's
// calls. A phone of 320 x 568 points unless a case says otherwise.
#include "ui/chat/ChatViewController.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/runtime/Logging.h"
#include "core/settings/DeviceDescription.h"
#include "platform/AppHome.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/KeyboardFrameChange.h"
#include "platform/ui/TapGestureRecognizer.h"
#include "platform/ui/Touch.h"
#include "tests/support/LogCapture.h"
#include "tests/support/UiDriver.h"
#include "tests/ui/chat/ChatScreenWorld.h"
#include "ui/chat/ChatCell.h"
#include "ui/chat/EventCell.h"
#include "ui/screens/KQMainViewController.h"

namespace oxtest::chat_view_controller_test {

namespace {

using namespace oxplatform;
using oxgui::ChatCell;
using oxgui::ChatViewController;
using oxgui::EventCell;

// Drives the chat screen without a page, through a UiDriver that taps, types, rotates and moves
// the keyboard, and reads the result from the screen's rows, frames and bar. The fixture builds a
// fresh world for every test; Shown pushes the screen and makes the chat possible, and tests of
// the time before that push it themselves. What a user sends ends up in the world's recording chat
// window, what a partner sends goes straight into the screen's methods. Pushes, pops and
// presentations need a Pump before their effect is read. Storyboards and the model maker are
// shared by the process, so TearDown takes them back.
PlatformStringRef S(const std::string& text) { return PlatformString::StringWithUtf8(text); }
// A null string gets a text of its own, so a comparison with "" tells an empty label from one that
// has no text.
std::string Text(const PlatformStringRef& text) { return text ? text->ToUtf8() : std::string("(nil)"); }
std::string Tlc(const char* id) { return ChatScreenWorld::Tlc(id); }

// The titles of the alert's actions with their styles.
std::vector<std::string> Actions(const AlertController& alert) {
  std::vector<std::string> titles;
  for (const auto& action : alert.actions()) {
    // The style's name follows the title in brackets, as in "(cancel)", and the order is the
    // alert's own, so one comparison covers titles, styles and order.
    titles.push_back(Text(action->title()) + " (" + AlertActionStyleName(action->style()) + ")");
  }
  return titles;
}

// A screen a storyboard gives for a name, recording what it is handed.
class DocumentScreen : public ViewController, public oxgui::IDocumentFileReceiver {
 public:
  // Paths are collected rather than overwritten, so a screen handed its file twice fails the
  // comparison.
  void setFileUrl(const std::string& localPath) override { paths.push_back(localPath); }
  std::vector<std::string> paths;
};

// Holds the driver and the world for one test. The world is set up for a phone but the screen is
// not pushed yet, so a test can still look at it before its view loads.
class ChatViewControllerTest : public ::testing::Test {
 protected:
  void SetUp() override { world.SetUp(); }
  void TearDown() override {
    // The field's error alert is closed while the screen and its window still exist; the pump
    // after it lets the closing finish before the world lets go of them.
    if (world.screen) world.screen->messageTextField->closeErrorAlertView();
    driver.Pump();
    world.TearDown();
    // Taken back after every test, whether it registered them or not, so no later test finds a
    // screen left over from an earlier one.
    Storyboard::unregisterStoryboard("FTDocument");
    Storyboard::unregisterStoryboard("FTLocalFileList");
    // The maker a test sets refers to that test's local variables, which are gone by now, so it
    // must not stay behind.
    oxgui::KQMainViewController::SetLocalFilesViewModelMaker(nullptr);
  }
  // The screen pushed and shown, the chat possible.
  ChatViewController& Shown() {
    // The pump completes the push, so the view and its outlets exist before the chat becomes
    // possible. The reference returned is valid as long as the world keeps the screen.
    world.Push();
    driver.Pump();
    world.screen->setChatIsPossible(true);
    return *world.screen;
  }
  // Null when the row holds an event; the row itself must exist. EventAt is its counterpart.
  ChatCell* ChatAt(size_t row) { return dynamic_cast<ChatCell*>(world.screen->entryAt(row).get()); }
  EventCell* EventAt(size_t row) { return dynamic_cast<EventCell*>(world.screen->entryAt(row).get()); }

  UiDriver driver;
  ChatScreenWorld world;
};

}  // namespace

TEST_F(ChatViewControllerTest, TheScreenLoadsInItsOrderAndWaitsForTheChat) {
  // Nothing is pushed yet: the checks up to the push cover what the screen offers before its view
  // loads, and reading the title must not load it.
  ChatViewController& screen = *world.screen;
  EXPECT_EQ(Text(screen.title()), Tlc("IDS_KQ_CHAT"));
  EXPECT_FALSE(screen.isChatPossible());
  EXPECT_FALSE(screen.isViewLoaded());
  // The bar's picture is a single opaque pixel.
  EXPECT_EQ(screen.navigationBarImage()->pixels(), (std::vector<std::uint8_t>{5, 100, 200, 255}));
  EXPECT_EQ(screen.navigationBarImage()->size(), (Size{1, 1}));
  EXPECT_EQ(screen.viewController().get(), &screen);
  world.Push();
  driver.Pump();
  ASSERT_TRUE(screen.contentTableView && screen.messageTextField && screen.activityView);
  EXPECT_EQ(screen.contentTableView->dataSource().get(), static_cast<TableViewDataSource*>(&screen));
  EXPECT_EQ(Text(screen.messageTextField->placeholder()), Tlc("IDS_KQ_CHAT_PLACEHOLDER"));
  EXPECT_EQ(screen.messageTextField->rightViewMode(), TextFieldViewMode::Always);
  EXPECT_EQ(screen.navigationItem()->leftBarButtonItem()->systemItem(), BarButtonSystemItem::Stop);
  EXPECT_EQ(screen.navigationItem()->rightBarButtonItem()->systemItem(), BarButtonSystemItem::Action);
  // Not possible yet: the indicator turns, the field is hidden.
  EXPECT_TRUE(screen.activityView->isAnimating());
  EXPECT_TRUE(screen.messageTextField->isHidden());
  EXPECT_EQ(screen.preferredStatusBarStyle(), 1);
  EXPECT_EQ(screen.supportedInterfaceOrientations(), 30u);

  screen.setChatIsPossible(true);
  EXPECT_FALSE(screen.activityView->isAnimating());
  EXPECT_FALSE(screen.messageTextField->isHidden());
  EXPECT_FALSE(screen.messageTextField->isFirstResponder());  // a phone keeps the keyboard down
  // The chat can also become impossible again, which hides the field once more.
  screen.setChatIsPossible(false);
  EXPECT_TRUE(screen.messageTextField->isHidden());

  // The list's tap recognizer takes the keyboard away.
  screen.setChatIsPossible(true);
  ASSERT_TRUE(screen.messageTextField->becomeFirstResponder());
  ASSERT_EQ(screen.contentTableView->gestureRecognizers().size(), 1u);
  // The recognizer must leave the touches to the list, or a tap would no longer reach the buttons
  // in its rows.
  EXPECT_FALSE(screen.contentTableView->gestureRecognizers()[0]->cancelsTouchesInView());
  ASSERT_TRUE(driver.TapView(*screen.contentTableView));
  EXPECT_FALSE(screen.messageTextField->isFirstResponder());
}

TEST_F(ChatViewControllerTest, ATouchThatEndsOnTheScreensViewHidesTheKeyboardOneOnTheFieldDoesNot) {
  ChatViewController& screen = Shown();
  View& view = *screen.view();
  // The place beside the field is derived from its frame: with the field at x 10 and y 523, 40
  // high, the point is (5, 543), to the left of it.
  const Rect field = screen.messageTextField->frame();
  struct Case {
    const char* what;
    View* on;
    Point at;
    bool hides;
  };
  // Each point is in the coordinates of the view it is sent to, so (20, 20) on the field lies
  // inside the field.
  const Case cases[] = {
      {"on the list", screen.contentTableView.get(), {100, 100}, true},
      {"beside the field", &view, {field.x / 2, field.midY()}, true},
      {"on the field", screen.messageTextField.get(), {20, 20}, false},
  };
  for (const Case& c : cases) {
    // An earlier case has closed the keyboard, so every case opens it anew.
    ASSERT_TRUE(screen.messageTextField->becomeFirstResponder());
    // Began and Ended are sent apart, so the state between them can be checked.
    ASSERT_TRUE(driver.SendTouch(*c.on, oxplatform::TouchPhase::Began, c.at));
    EXPECT_TRUE(screen.messageTextField->isFirstResponder()) << c.what;  // not before the touch ends
    ASSERT_TRUE(driver.SendTouch(*c.on, oxplatform::TouchPhase::Ended, c.at));
    EXPECT_EQ(!screen.messageTextField->isFirstResponder(), c.hides) << c.what;
  }
}

TEST_F(ChatViewControllerTest, OnATabletThePossibleChatOpensTheKeyboardAndAnEarlierFlagHolds) {
  // The fixture has already built a phone's world, so it is taken down and built again at the
  // tablet's size.
  world.TearDown();
  DeviceProfile tablet = DefaultDeviceProfile();
  tablet.idiom = UserInterfaceIdiom::Pad;
  tablet.screen = {768, 1024, 2, 2};
  world.SetUp(768, 1024);
  // Must come after the world's SetUp, which sets a profile of its own made from the default one
  // and would replace the tablet. The view loads at the push below, so the profile is in place in
  // time.
  SetDeviceProfile(tablet);
  world.screen->setChatIsPossible(true);  // before the view loads: kept for viewDidLoad
  world.Push();
  driver.Pump();
  EXPECT_FALSE(world.screen->activityView->isAnimating());
  EXPECT_FALSE(world.screen->messageTextField->isHidden());
  EXPECT_TRUE(world.screen->messageTextField->isFirstResponder());
  // The field's top is 1024 - 50 + 5 = 979. It starts at 200 and is 518 wide, so it ends at 718,
  // 50 short of the right edge.
  EXPECT_EQ(world.screen->messageTextField->frame(), (Rect{200, 1024 - 50 + 5, 518, 40}));
}

TEST_F(ChatViewControllerTest, SendingTrimsShowsSendsAndClearsAndABlankMessageDoesNothing) {
  ChatViewController& screen = Shown();
  oxgui::KQChatField& field = *screen.messageTextField;
  // Blanks in front and the line break at the end both have to go before the message is shown and
  // sent.
  ASSERT_TRUE(driver.TypeText(field, "  hi\n"));
  ASSERT_TRUE(driver.TapButton(*field.rightActionButton()));
  ASSERT_EQ(screen.entryCount(), 1u);
  EXPECT_EQ(Text(ChatAt(0)->messageView->text()), "hi");
  EXPECT_FALSE(ChatAt(0)->isIncoming);
  EXPECT_EQ(world.chatWindow->sent, std::vector<std::wstring>{L"hi"});
  EXPECT_EQ(Text(field.text()), "");
  // With the field cleared there is nothing to send, so the button is disabled again.
  EXPECT_FALSE(field.rightActionButton()->isEnabled());

  ASSERT_TRUE(driver.TypeText(field, "   "));
  // Called directly, so the screen's own check for a blank message is tested whatever the state of
  // the button.
  screen.OnSendButton();
  EXPECT_EQ(screen.entryCount(), 1u);
  EXPECT_EQ(world.chatWindow->sent.size(), 1u);
  EXPECT_EQ(Text(field.text()), "   ");  // the field keeps it

  // The return key sends too.
  field.setText(S("by return"));
  ASSERT_TRUE(field.becomeFirstResponder());
  // The message goes out although the field answers false to the return key.
  EXPECT_FALSE(field.returnKeyByUser());
  EXPECT_EQ(world.chatWindow->sent.back(), L"by return");

  // Without the chat window the message still shows.
  world.chatWindow.reset();
  // The screen does not keep the chat window alive: once the world's pointer is dropped, the
  // message has nowhere to go.
  field.setText(S("alone"));
  screen.OnSendButton();
  // The rows are now "hi", "by return" and "alone"; the blank message took none.
  EXPECT_EQ(screen.entryCount(), 3u);
  EXPECT_EQ(Text(ChatAt(2)->messageView->text()), "alone");
}

TEST_F(ChatViewControllerTest, MessagesShowTheirSenderLineAndSitOnTheirSide) {
  ChatViewController& screen = Shown();
  screen.ReceivedChatMessage(S("hello"), S(""));
  // An empty message adds no row even with a sender, so the next one lands in row 1.
  screen.ReceivedChatMessage(S(""), S("Partner"));  // dropped
  screen.ReceivedChatMessage(S("hi again"), S("Ann"));
  screen.messageTextField->setText(S("mine"));
  screen.OnSendButton();
  ASSERT_EQ(screen.entryCount(), 3u);
  const std::string incoming = Text(ChatAt(0)->senderLabel->text());
  // An empty partner name is replaced by a standing one. Finding the text at position 0 tests that
  // the line starts with it; the time depends on the clock, so the test asks only that something
  // follows.
  EXPECT_EQ(incoming.rfind("Oxbrindle ", 0), 0u) << incoming;
  EXPECT_GT(incoming.size(), std::string("Oxbrindle ").size());  // and the time
  EXPECT_EQ(Text(ChatAt(1)->senderLabel->text()).rfind("Ann ", 0), 0u);
  const std::string outgoing = Text(ChatAt(2)->senderLabel->text());
  EXPECT_EQ(outgoing.rfind(" ", 0), 0u) << outgoing;  // no name: a blank, then the time
  EXPECT_GT(outgoing.size(), 1u);

  // 320 points wide: bubbles 265 wide, the partner's at 10, the user's at 45;
  // a row is the bubble's height and 10.
  const Rect partner = ChatAt(0)->customBackgroundView->frame();
  EXPECT_EQ(partner.x, 10);
  EXPECT_EQ(partner.width, 265);
  // The user's bubble ends at 45 + 265 = 310, 10 from the right edge, just as the partner's starts
  // 10 from the left.
  EXPECT_EQ(ChatAt(2)->customBackgroundView->frame().x, 45);
  EXPECT_EQ(screen.contentTableView->rectForRowAtIndexPath({0, 0}).height, partner.height + 10);
  // Each row was inserted with a fade and scrolled to.
  const auto& updates = screen.contentTableView->appliedRowUpdates();
  // Four messages were handed in, but the dropped one inserted no row.
  ASSERT_EQ(updates.size(), 3u);
  EXPECT_EQ(updates.back().animation, TableViewRowAnimation::Fade);
  EXPECT_EQ(updates.back().indexPath, (IndexPath{0, 2}));
  const auto visible = screen.contentTableView->indexPathsForVisibleRows();
  ASSERT_FALSE(visible.empty());
  EXPECT_EQ(visible.back(), (IndexPath{0, 2}));
}

TEST_F(ChatViewControllerTest, FileEventsNumberTheirActionsAndOpenTheirOwnFile) {
  ChatViewController& screen = Shown();
  auto documents = std::make_shared<Storyboard>("FTDocument");
  std::shared_ptr<DocumentScreen> opened;
  // The scene's maker keeps the screen it makes in the test's variable, so the test can later
  // compare it with the top of the stack.
  documents->addScene("document", [&opened] { return opened = std::make_shared<DocumentScreen>(); });
  documents->setInitialScene("document");

  // An event without a file takes a number as well, here 0, so the two files get 1 and 2.
  screen.DisplayEvent(S("The partner took a screenshot"), S(""), 1);
  screen.DisplayEvent(S("File received"), S("/home/u/Documents/first.txt"), 3);
  screen.DisplayEvent(S("File received"), S("/home/u/Documents/second #2?.txt"), 3);
  ASSERT_EQ(screen.entryCount(), 3u);
  EXPECT_FALSE(Text(EventAt(0)->senderLabel->text()).empty());  // the time alone
  EXPECT_EQ(screen.actionMap().size(), 3u);
  EXPECT_EQ(Text(screen.actionMap().at(1)), "/home/u/Documents/first.txt");
  // The label shows the last part of the path, while the action map keeps the whole path for
  // opening.
  EXPECT_EQ(Text(EventAt(2)->actionLabel->text()), "second #2?.txt");
  // The button's tag is the key into the action map; a tap finds its file through it, so the two
  // must agree.
  EXPECT_EQ(EventAt(1)->backgroundView->tag(), 1);
  EXPECT_EQ(EventAt(2)->backgroundView->tag(), 2);

  // Nobody registered the document screen yet: a line, nothing pushed.
  {
    LogCapture log;
    // The event's background view is itself the button, which the cast brings out.
    ASSERT_TRUE(driver.TapButton(*std::dynamic_pointer_cast<Button>(EventAt(2)->backgroundView)));
    EXPECT_TRUE(log.Contains(L"ChatViewController: no storyboard, nib or segue named FTDocument", 300));
    EXPECT_EQ(world.navigation->topViewController(), world.screen);
  }
  Storyboard::registerStoryboard(documents);
  // The same button now works without a new event, so the document screen is looked up at the tap
  // and not when the row is made.
  ASSERT_TRUE(driver.TapButton(*std::dynamic_pointer_cast<Button>(EventAt(2)->backgroundView)));
  driver.Pump();
  ASSERT_TRUE(opened);
  EXPECT_EQ(world.navigation->topViewController(), opened);
  // The file's own path, "#" and "?" included.
  EXPECT_EQ(opened->paths, std::vector<std::string>{"/home/u/Documents/second #2?.txt"});
}

TEST_F(ChatViewControllerTest, TheActionsSheetOffersFilesOnlyWithDocuments) {
  ChatViewController& screen = Shown();
  ASSERT_TRUE(driver.TapBarItem(*screen.navigationItem()->rightBarButtonItem()));
  auto sheet = driver.TopAlert();
  ASSERT_TRUE(sheet);
  EXPECT_EQ(sheet->preferredStyle(), AlertControllerStyle::ActionSheet);
  EXPECT_FALSE(sheet->title());
  // With no file in the documents folder, the sheet has just these two actions.
  EXPECT_EQ(Actions(*sheet), (std::vector<std::string>{Tlc("IDS_CANCEL") + " (cancel)",
                                                        Tlc("IDS_KQ_OPTIONS") + " (default)"}));
  // On a tablet an action sheet needs a place to point at, here the bar item that opened it.
  EXPECT_EQ(sheet->popoverPresentationController()->barButtonItem(), screen.navigationItem()->rightBarButtonItem());
  {
    LogCapture log;
    ASSERT_TRUE(driver.TapAlertAction(Tlc("IDS_KQ_OPTIONS")));
    driver.Pump();
    EXPECT_TRUE(log.Contains(L"ChatViewController: no storyboard, nib or segue named KQSettings", 300));
  }

  // One file in the documents folder is enough to bring up the files action. The temporary stream
  // closes at the end of the statement, so the file is on disk before the sheet is built.
  std::ofstream(AppHome::Documents() / "notes.txt") << "x";
  // Stands in for the file list and keeps the model it is handed, so the test can see that one
  // arrived.
  struct List : ViewController, oxgui::ILocalFilesViewModelReceiver {
    void setViewModel(std::shared_ptr<oxgui::ILocalFilesViewModel> model) override { this->model = std::move(model); }
    std::shared_ptr<oxgui::ILocalFilesViewModel> model;
  };
  std::shared_ptr<List> list;
  auto files = std::make_shared<Storyboard>("FTLocalFileList");
  files->addScene("list", [&list] { return list = std::make_shared<List>(); });
  files->setInitialScene("list");
  Storyboard::registerStoryboard(files);
  std::wstring documentPath;
  // Notes the folder the screen asks for and returns an empty model. It refers to documentPath, so
  // TearDown has to remove it.
  oxgui::KQMainViewController::SetLocalFilesViewModelMaker([&](const std::wstring& path) {
    documentPath = path;
    return std::make_shared<oxgui::ILocalFilesViewModel>();
  });
  // The sheet is built anew for each call, so it sees the file written since the first one.
  screen.OnActionButton();
  sheet = driver.TopAlert();
  ASSERT_TRUE(sheet);
  EXPECT_EQ(Actions(*sheet),
            (std::vector<std::string>{Tlc("IDS_CANCEL") + " (cancel)", Tlc("IDS_KQ_FILES") + " (default)",
                                      Tlc("IDS_KQ_OPTIONS") + " (default)"}));
  ASSERT_TRUE(driver.TapAlertAction(Tlc("IDS_KQ_FILES")));
  driver.Pump();
  ASSERT_TRUE(list);
  EXPECT_TRUE(list->model);
  // The model is made for the documents folder, so the list shows the same files that brought up
  // the action.
  EXPECT_EQ(documentPath, GetDocumentsDirectory());
  EXPECT_EQ(world.navigation->topViewController(), list);
}

TEST_F(ChatViewControllerTest, TheCloseSheetEndsTheSessionOnlyOnClose) {
  ChatViewController& screen = Shown();
  ASSERT_TRUE(screen.messageTextField->becomeFirstResponder());
  ASSERT_TRUE(driver.TapBarItem(*screen.navigationItem()->leftBarButtonItem()));
  // The keyboard goes when the close button is tapped, before the user has chosen anything.
  EXPECT_FALSE(screen.messageTextField->isFirstResponder());
  auto sheet = driver.TopAlert();
  ASSERT_TRUE(sheet);
  EXPECT_EQ(Text(sheet->title()), Tlc("IDS_CLOSE_CONNECTION"));
  EXPECT_FALSE(sheet->message());
  EXPECT_EQ(Actions(*sheet), (std::vector<std::string>{Tlc("IDS_CANCEL") + " (cancel)",
                                                        Tlc("IDS_CLOSE") + " (destructive)"}));
  EXPECT_EQ(sheet->popoverPresentationController()->barButtonItem(), screen.navigationItem()->leftBarButtonItem());
  ASSERT_TRUE(driver.TapAlertAction(Tlc("IDS_CANCEL")));
  // Cancelling leaves the session alone; the second sheet below is the one that closes it, once.
  EXPECT_EQ(world.chatWindow->closes, 0);
  screen.OnCloseButton();
  ASSERT_TRUE(driver.TapAlertAction(Tlc("IDS_CLOSE")));
  driver.Pump();
  EXPECT_EQ(world.chatWindow->closes, 1);

  // Presented rather than pushed, its back action dismisses it.
  auto presented = ChatViewController::initWithChatWindow(world.chatWindow);
  ASSERT_TRUE(world.navigation->presentViewController(presented, false));
  driver.Pump();
  // The same back action serves both ways of showing the screen: on a presented one it has to
  // dismiss, as there is nothing to pop.
  presented->OnBackButton();
  driver.Pump();
  EXPECT_FALSE(world.navigation->presentedViewController());
}

TEST_F(ChatViewControllerTest, AppearingColoursTheBarAndLeavingPutsItBackAndRemembersTheRow) {
  world.root->navigationItem()->setTitle(S("Main"));
  ChatViewController& screen = Shown();
  const auto bar = world.navigation->navigationBar();
  EXPECT_FALSE(world.navigation->isNavigationBarHidden());
  // The bar belongs to the navigation controller and is shared by the screens on its stack, so
  // what is set on appearing has to be undone on leaving.
  EXPECT_EQ(bar->backgroundImage(), screen.navigationBarImage());
  EXPECT_EQ(bar->shadowImage(), screen.navigationBarImage());
  EXPECT_FALSE(bar->isTranslucent());
  EXPECT_EQ(*bar->tintColor(), *WhiteColor());
  EXPECT_EQ(*bar->titleTextAttributes().color, *WhiteColor());
  EXPECT_EQ(bar->barStyle(), BarStyle::BlackTranslucent);
  EXPECT_TRUE(screen.hasAppeared());

  for (int i = 0; i < 30; ++i) screen.ReceivedChatMessage(S("message " + std::to_string(i)), S("P"));
  // Puts row 12 at the bottom edge, which makes it the last visible row, the one the screen
  // remembers on leaving.
  screen.contentTableView->scrollToRowAtIndexPath({0, 12}, TableViewScrollPosition::Bottom, false);
  const IndexPath lastVisible = screen.contentTableView->indexPathsForVisibleRows().back();
  ASSERT_EQ(lastVisible, (IndexPath{0, 12}));
  // 10,001 units are too many for the field, which answers with its error alert. With the keyboard
  // up as well, leaving has two things to clear away.
  screen.messageTextField->setText(PlatformString::Make(std::u16string(10001, u'x')));
  driver.Pump();
  ASSERT_TRUE(screen.messageTextField->errorAlertView());
  ASSERT_TRUE(screen.messageTextField->becomeFirstResponder());

  auto other = std::make_shared<ViewController>();
  world.navigation->pushViewController(other, false);
  driver.Pump();
  EXPECT_FALSE(screen.hasAppeared());
  EXPECT_EQ(screen.lastVisibleObjectPath(), lastVisible);
  // The bar is back to its defaults, so the next screen does not inherit the chat's colours.
  EXPECT_FALSE(bar->backgroundImage());
  EXPECT_TRUE(bar->isTranslucent());
  EXPECT_FALSE(bar->tintColor());
  EXPECT_EQ(*bar->titleTextAttributes().color, *BlackColor());
  EXPECT_EQ(bar->barStyle(), BarStyle::Default);
  EXPECT_FALSE(screen.messageTextField->isFirstResponder());
  EXPECT_FALSE(screen.messageTextField->errorAlertView());
  // Hidden, it follows no keyboard.
  const Rect listFrame = screen.contentTableView->frame();
  // The keyboard comes up for another screen here; the hidden list must not shrink for it.
  driver.ChangeKeyboardFrame({{0, 568, 320, 216}, {0, 352, 320, 216}, 0.25, 7});
  EXPECT_EQ(screen.contentTableView->frame(), listFrame);

  // The list is moved to the top while the screen is away, so finding row 12 at the end proves
  // that the screen scrolled back to it and not that the list stood still.
  screen.contentTableView->scrollToRowAtIndexPath({0, 0}, TableViewScrollPosition::Top, false);
  world.navigation->popViewControllerAnimated(false);
  driver.Pump();
  EXPECT_TRUE(screen.hasAppeared());
  // The remembered row is used once and then forgotten.
  EXPECT_FALSE(screen.lastVisibleObjectPath());
  EXPECT_EQ(screen.contentTableView->indexPathsForVisibleRows().back(), lastVisible);
}

TEST_F(ChatViewControllerTest, TheFieldFollowsTheKeyboardAndTheCellsTheRotation) {
  ChatViewController& screen = Shown();
  screen.ReceivedChatMessage(S("hello"), S("P"));
  // Portrait: the list starts below the opaque bar (status bar 20, bar 44)
  // and ends 50 above the bottom, the field 5 below it.
  EXPECT_EQ(screen.contentTableView->frame(), (Rect{0, 64, 320, 454}));
  // The list ends at 64 + 454 = 518 and the field starts 5 below it, at 523.
  EXPECT_EQ(screen.messageTextField->frame(), (Rect{10, 523, 300, 40}));

  // The record is shared by all views, so animations from showing the screen are cleared before
  // counting.
  View::clearRecordedAnimations();
  driver.ChangeKeyboardFrame({{0, 568, 320, 216}, {0, 352, 320, 216}, 0.25, 7});
  // The keyboard's top edge is at 352: the list ends at 302, so its height is 302 - 64 = 238, and
  // the field starts at 307.
  EXPECT_EQ(screen.contentTableView->frame(), (Rect{0, 64, 320, 238}));  // 50 above the keyboard's top edge
  EXPECT_EQ(screen.messageTextField->frame(), (Rect{10, 307, 300, 40}));
  EXPECT_EQ(View::recordedAnimationDurations(), std::vector<double>{0.25});
  // The keyboard changes its size while it stays up: at once.
  driver.ChangeKeyboardFrame({{0, 352, 320, 216}, {0, 316, 320, 252}, 0.25, 7});
  // The top edge moved up to 316, so the field starts at 316 - 50 + 5 = 271. The record below
  // gains no entry, as nothing was animated.
  EXPECT_EQ(screen.messageTextField->frame(), (Rect{10, 271, 300, 40}));
  EXPECT_EQ(View::recordedAnimationDurations(), std::vector<double>{0.25});
  // The keyboard's end frame starts at 568, the screen's bottom, so it counts as gone and the
  // frames return to their first values, animated again.
  driver.ChangeKeyboardFrame({{0, 316, 320, 252}, {0, 568, 320, 252}, 0.3, 7});
  EXPECT_EQ(screen.messageTextField->frame(), (Rect{10, 523, 300, 40}));
  EXPECT_EQ(View::recordedAnimationDurations(), (std::vector<double>{0.25, 0.3}));

  // Rotated after it appeared: every cell is laid out for landscape.
  ASSERT_TRUE(driver.Rotate(InterfaceOrientation::LandscapeLeft));
  // The landscape bubble is the width of 568 less a margin of 20 on both sides and 75 left free,
  // 453 in all.
  EXPECT_EQ(ChatAt(0)->customBackgroundView->frame().width, 568 - 40 - 75);
  EXPECT_EQ(ChatAt(0)->customBackgroundView->frame().x, 20);
  // The top follows the new height, 320 - 50 + 5 = 275, and the width is 568 less the two margins
  // of 20.
  EXPECT_EQ(screen.messageTextField->frame(), (Rect{20, 320 - 50 + 5, 528, 40}));
  ASSERT_TRUE(driver.Rotate(InterfaceOrientation::Portrait));
  EXPECT_EQ(ChatAt(0)->customBackgroundView->frame().width, 265);
  EXPECT_EQ(screen.messageTextField->frame(), (Rect{10, 523, 300, 40}));

  // Frames for the orientations: only the list for an unknown one.
  const auto unknown = ChatViewController::changeFramesThroughContainerFrameChange({0, 0, 320, 400},
                                                                                   InterfaceOrientation::Unknown);
  // Of the container's 400 the list takes 360, and no frame is given for the field, so a caller
  // has to allow for its absence.
  EXPECT_EQ(unknown.contentTableView, (Rect{0, 0, 320, 360}));
  EXPECT_FALSE(unknown.input);
  EXPECT_EQ(ChatViewController::getMarginForOrientation(InterfaceOrientation::Unknown), 0);
  EXPECT_EQ(ChatViewController::getContentEdgeInsetsForOrientation(InterfaceOrientation::PortraitUpsideDown),
            (EdgeInsets{0, 0, 10, 0}));
}

TEST_F(ChatViewControllerTest, AFloodOfMessagesKeepsTheNewestEntriesAndCutsLongOnes) {
  ChatViewController& screen = Shown();
  LogCapture log;
  screen.DisplayEvent(S("File received"), S("/d/first.txt"), 3);  // action 0, the oldest entry
  // Counting starts at 1 because the event above is already one entry, so the loop fills the list
  // exactly to its bound.
  for (size_t i = 1; i < ChatViewController::kMaxEntries; ++i) {
    screen.ReceivedChatMessage(S("m" + std::to_string(i)), S("P"));
  }
  ASSERT_EQ(screen.entryCount(), ChatViewController::kMaxEntries);
  // Reaching the bound drops nothing; the first entry beyond it does.
  EXPECT_FALSE(log.Contains(L"entries dropped"));
  const auto other = std::make_shared<ViewController>();
  screen.contentTableView->scrollToRowAtIndexPath({0, 300}, TableViewScrollPosition::Bottom, false);
  world.navigation->pushViewController(other, false);  // remembers the last visible row
  driver.Pump();
  ASSERT_EQ(screen.lastVisibleObjectPath(), (IndexPath{0, 300}));

  // One entry too many: the oldest, the event with action 0, is dropped, and everything that
  // refers to rows or actions has to follow.
  screen.DisplayEvent(S("File received"), S("/d/second.txt"), 3);
  EXPECT_EQ(screen.entryCount(), ChatViewController::kMaxEntries);
  EXPECT_TRUE(log.Contains(L"ChatViewController: 1 entries dropped", 300));
  EXPECT_EQ(screen.actionMap().count(0), 0u);  // the trimmed event's action left
  EXPECT_EQ(Text(screen.actionMap().at(1)), "/d/second.txt");  // a new number, never a reused one
  ASSERT_TRUE(EventAt(ChatViewController::kMaxEntries - 1));
  EXPECT_EQ(EventAt(ChatViewController::kMaxEntries - 1)->backgroundView->tag(), 1);
  // Dropping the first entry moves every later one up by a row, so the remembered 300 must become
  // 299 to mean the same message.
  EXPECT_EQ(screen.lastVisibleObjectPath(), (IndexPath{0, 299}));  // moved with the trim
  EXPECT_EQ(Text(ChatAt(0)->messageView->text()), "m1");
  EXPECT_EQ(screen.contentTableView->numberOfRowsInSection(0), ChatViewController::kMaxEntries);

  // A remembered row that is trimmed becomes the first.
  world.navigation->popViewControllerAnimated(false);
  driver.Pump();
  // With the list at its top, the row remembered on leaving is a low one that a few messages can
  // push out.
  screen.contentTableView->setContentOffset({0, 0});
  world.navigation->pushViewController(other, false);
  driver.Pump();
  ASSERT_TRUE(screen.lastVisibleObjectPath());
  const size_t remembered = screen.lastVisibleObjectPath()->row;
  // The list is full, so each message drops one entry. For a remembered row 5 the loop adds seven,
  // two more than its index, so the row itself is dropped and its index must stop at 0 rather than
  // go below.
  for (size_t i = 0; i <= remembered + 1; ++i) screen.ReceivedChatMessage(S("late"), S("P"));
  EXPECT_EQ(screen.lastVisibleObjectPath(), (IndexPath{0, 0}));

  // An incoming message is shown up to 10,000 units and "…"; a pair across
  // the limit is left out whole.
  screen.ReceivedChatMessage(PlatformString::Make(std::u16string(10001, u'a')), S("P"));
  // The list stays full, so the message just added is found in its last row.
  std::u16string shown = ChatAt(ChatViewController::kMaxEntries - 1)->messageView->text()->Utf16();
  EXPECT_EQ(shown, std::u16string(10000, u'a') + u"\u2026");
  // The emoji takes two UTF-16 units, here the 10,000th and the 10,001st, so the limit falls
  // between its halves. Cutting there would leave half a character; the text ends after 9,999
  // units instead.
  std::u16string pair(9999, u'b');
  pair += u"\U0001F600 and more";
  screen.ReceivedChatMessage(PlatformString::Make(pair), S("P"));
  shown = ChatAt(ChatViewController::kMaxEntries - 1)->messageView->text()->Utf16();
  EXPECT_EQ(shown, std::u16string(9999, u'b') + u"\u2026");
}

}  // namespace oxtest::chat_view_controller_test

namespace oxtest::chat_view_controller_test {

// A partner's flood is kept within the list's count and bytes: short
// messages fill the count, the longest the bytes (about 45 of them); the
// newest entry is always the last row, what the list is charged is what its
// entries are charged together, and a trim drops no more than the bound
// needs.
TEST_F(ChatViewControllerTest, AFloodIsKeptWithinTheListsCountAndBytes) {
  // Both floods go into this one screen, so the second also has to push out what the first left
  // behind.
  ChatViewController& screen = Shown();
  struct Flood {
    size_t count;
    size_t units;
    bool bytesDecide;
  };
  // The first flood has short messages, so the count is reached before the bytes; the second has
  // messages of the greatest length that is not cut, so the bytes run out first.
  for (const Flood flood : {Flood{3000, 493, false}, Flood{200, ChatViewController::kMaxIncomingLength, true}}) {
    SCOPED_TRACE(flood.units);
    // Four units are left for the number added below, which keeps four digits throughout: 1000 to
    // 3999 in the first flood, 1000 to 1199 in the second.
    const std::string text(flood.units - 4, 'x');
    size_t most = 0;
    for (size_t i = 0; i < flood.count; ++i) {
      screen.ReceivedChatMessage(S(text + std::to_string(1000 + i)), S("P"));
      // Measured after every message, since the bound has to hold during the flood and not just at
      // its end.
      most = std::max(most, screen.keptBytes());
    }
    EXPECT_LE(most, ChatViewController::kMaxKeptBytes);
    EXPECT_EQ(screen.contentTableView->numberOfRowsInSection(0), screen.entryCount());
    const size_t last = screen.entryCount() - 1;
    ASSERT_TRUE(ChatAt(last));
    // The last number is 1000 + count - 1, so 3999 after the first flood: trimming takes entries
    // from the front and never the newest.
    EXPECT_EQ(Text(ChatAt(last)->messageView->text()), text + std::to_string(1000 + flood.count - 1));
    size_t charged = 0;
    size_t lastCharge = 0;
    for (size_t row = 0; row <= last; ++row) {
      const ChatCell* cell = ChatAt(row);
      ASSERT_TRUE(cell);
      // The charge is a fixed part for the entry and a part for every unit of its message and
      // sender line. It is worked out here from the cells, apart from the screen's running total.
      lastCharge = ChatViewController::kEntryBytes +
                   ChatViewController::kBytesPerUnit *
                       (cell->messageView->text()->Length() + cell->senderLabel->text()->Length());
      charged += lastCharge;
    }
    // A total that missed a charge on adding or on dropping would drift away from this sum over
    // thousands of messages.
    EXPECT_EQ(screen.keptBytes(), charged);
    if (flood.bytesDecide) {
      EXPECT_LT(screen.entryCount(), ChatViewController::kMaxEntries / 4);
      // The entries left are of one size, so if one more would break the bound, the trim dropped
      // no more than it had to.
      EXPECT_GT(screen.keptBytes() + lastCharge, ChatViewController::kMaxKeptBytes);
    } else {
      // With short messages the list stays filled to its count, so the byte bound cost it no
      // entry.
      EXPECT_EQ(screen.entryCount(), ChatViewController::kMaxEntries);
    }
  }
}

}  // namespace oxtest::chat_view_controller_test
