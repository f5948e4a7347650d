// The swappable container, the navigation bar and controller with a
// segmented control, the progress screen bound to its model, and the
// controller placed by constraints. The test's thread is the main thread.
#include "ui/widgets/SwappableViewController.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/MainQueue.h"
#include "platform/PlatformString.h"
#include "platform/ui/Label.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/View.h"
#include "platform/ui/ViewController.h"
#include "ui/widgets/NavigationBarWithSegmentedControl.h"
#include "ui/widgets/NavigationControllerWithSegmentedControl.h"
#include "ui/widgets/ProgressViewController.h"
#include "ui/widgets/ProgressViewModel.h"
#include "ui/widgets/ViewControllerForAutoResizing.h"

namespace oxtest::container_controllers_test {

namespace {

using oxplatform::PlatformString;
using oxplatform::Rect;
using oxplatform::Size;
using oxplatform::ViewController;

// A child that records how it moves between parents.
class Child : public ViewController {
 public:
  explicit Child(std::string name) : name_(std::move(name)) {}
  // The parent is null when the child leaves, so each entry gives both the phase and the
  // direction: "will in" and "did in" for an arrival, "will out" and "did out" for a departure.
  void willMoveToParentViewController(ViewController* parent) override {
    moves.push_back(std::string("will ") + (parent ? "in" : "out"));
  }
  void didMoveToParentViewController(ViewController* parent) override {
    moves.push_back(std::string("did ") + (parent ? "in" : "out"));
  }
  // Tells the tests which scene a child was built from.
  const std::string name_;
  // Kept in call order and compared as a whole list, so a missing, doubled or misplaced
  // notification fails the test.
  std::vector<std::string> moves;
};

// Registers a storyboard with a container scene and two child scenes joined to it by segues.
// Containers are built through the storyboard, which is how their segue identifiers lead to the
// child scenes.
class SwappableViewControllerTest : public ::testing::Test {
 protected:
  SwappableViewControllerTest() {
    oxplatform::AdoptMainThread();
    // Scenes are registered as factories: each run of one builds a new object, so two children
    // from the same scene share a name but not an address.
    storyboard_->addScene("container", [] { return std::make_shared<oxgui::SwappableViewController>(); });
    storyboard_->addScene("first", [] { return std::make_shared<Child>("first"); });
    storyboard_->addScene("second", [] { return std::make_shared<Child>("second"); });
    // Both segues use this factory. It only carries identifier, source and destination; placing
    // and removing children is left to the container.
    const auto plain = [](std::string identifier, std::shared_ptr<ViewController> source,
                          std::shared_ptr<ViewController> destination) {
      return std::make_shared<oxplatform::StoryboardSegue>(std::move(identifier), std::move(source),
                                                           std::move(destination));
    };
    storyboard_->addSegue("container", "showFirst", "first", plain);
    storyboard_->addSegue("container", "showSecond", "second", plain);
    oxplatform::Storyboard::registerStoryboard(storyboard_);
  }
  // Queued work runs first, because a swap finishes on the main queue. Unregistering then frees
  // the name for the next test's fixture; it must match the name given to storyboard_.
  ~SwappableViewControllerTest() override {
    oxplatform::RunMainQueueUntilIdle();
    oxplatform::Storyboard::unregisterStoryboard("Swap");
  }
  // Builds a container whose view has not been asked for yet. The preset and the callback are both
  // set before the tests call view(), so the child shown on loading is chosen by the preset and is
  // also recorded in swaps_.
  std::shared_ptr<oxgui::SwappableViewController> Container(const std::string& preset) {
    auto container = std::static_pointer_cast<oxgui::SwappableViewController>(
        storyboard_->instantiateViewControllerWithIdentifier("container"));
    container->setCurrentSegueIdentifier(preset);
    // The callback writes to the fixture, which outlives the containers local to a test. The cast
    // holds because both segues lead to Child scenes.
    container->setSwapCallback([this](const std::string& identifier, const std::shared_ptr<ViewController>& to) {
      swaps_.emplace_back(identifier, static_cast<Child&>(*to).name_);
    });
    return container;
  }
  // Returns the one child the container should have. The count is checked with EXPECT because
  // gtest's ASSERT macros cannot be used in a function that returns a value.
  static Child& Only(const oxgui::SwappableViewController& container) {
    EXPECT_EQ(container.childViewControllers().size(), 1u);
    return static_cast<Child&>(*container.childViewControllers().front());
  }

  std::shared_ptr<oxplatform::Storyboard> storyboard_ = std::make_shared<oxplatform::Storyboard>("Swap");
  // Segue identifier and child name for each run of the swap callback, in order.
  std::vector<std::pair<std::string, std::string>> swaps_;
};

TEST_F(SwappableViewControllerTest, ShowsThePresetChildOnLoadThenSwapsOnlyForAnotherSegue) {
  const auto container = Container("showFirst");
  // view() loads the container, and the frame is set only after that, so the child's frame checked
  // below has to follow the container's.
  container->view()->setFrame(Rect{0, 0, 320, 400});
  // Called only for its check that there is exactly one child.
  Only(*container);
  const auto firstHeld = std::static_pointer_cast<Child>(container->childViewControllers().front());
  Child& first = *firstHeld;  // held: the swap lets the container drop it
  EXPECT_EQ(first.name_, "first");
  EXPECT_EQ(first.view()->superview(), container->view());
  EXPECT_EQ(first.view()->frame(), (Rect{0, 0, 320, 400}));
  EXPECT_EQ(first.moves, (std::vector<std::string>{"will in", "did in"}));

  // The same segue again: the callback runs, nothing else changes.
  EXPECT_TRUE(container->performSegueWithIdentifier("showFirst", nullptr));
  // Addresses are compared, not names: a second child built from the same scene would also be
  // called "first".
  EXPECT_EQ(&Only(*container), &first);

  EXPECT_TRUE(container->performSegueWithIdentifier("showSecond", nullptr));
  // Asserted because the next line takes the last child. The incoming child comes after the
  // outgoing one in the list.
  ASSERT_EQ(container->childViewControllers().size(), 2u);  // until the transition completes
  const auto second = std::static_pointer_cast<Child>(container->childViewControllers().back());
  EXPECT_EQ(second->view()->superview(), container->view());
  // The outgoing view has already left the hierarchy, although its controller is still listed as a
  // child.
  EXPECT_EQ(first.view()->superview(), nullptr);
  EXPECT_EQ(second->view()->frame(), (Rect{0, 0, 320, 400}));
  oxplatform::View::clearRecordedAnimations();
  // Completes the transition: the outgoing child is dropped, and its list of moves must then end
  // in "did out".
  oxplatform::RunMainQueueUntilIdle();
  EXPECT_EQ(&Only(*container), second.get());
  EXPECT_EQ(first.moves, (std::vector<std::string>{"will in", "did in", "will out", "did out"}));
  EXPECT_EQ(second->moves, (std::vector<std::string>{"will in", "did in"}));
  EXPECT_EQ(container->currentSegueIdentifier(), "showSecond");
  // Three entries for two children: the preset on loading, the repeated segue and the real swap.
  // The callback thus reports performed segues, not changes of child.
  EXPECT_EQ(swaps_, (std::vector<std::pair<std::string, std::string>>{
                        {"showFirst", "first"}, {"showFirst", "first"}, {"showSecond", "second"}}));
}

TEST_F(SwappableViewControllerTest, WithoutAPresetItShowsNothingUntilASegueFires) {
  const auto container = Container("");
  // Called only to load the view; no child may appear from that.
  container->view();
  EXPECT_TRUE(container->childViewControllers().empty());
  EXPECT_TRUE(container->performSegueWithIdentifier("showSecond", nullptr));
  // No run of the main queue is needed here, unlike in a swap, since there is no earlier child to
  // remove.
  EXPECT_EQ(Only(*container).name_, "second");
  EXPECT_EQ(container->currentSegueIdentifier(), "showSecond");
}

// Keeps the indexes reported to the delegate, in order.
struct Selections : oxgui::SegmentedControlDelegate {
  std::vector<long> heard;
  // The spelling has to match the interface's, or the override does not compile.
  void segemtedControllDidSelectAtIndex(long index) override { heard.push_back(index); }
};

TEST(NavigationBarWithSegmentedControlTest, AsksForRoomAndPlacesItsControlUnderTheTitle) {
  oxplatform::AdoptMainThread();
  struct Case {
    double naturalHeight;
    double reported;
  };
  // The step lies at 38: a lower bar asks for 48 more (32 gives 80, 37.9 gives 85.9), while one of
  // 38 or more asks for 38 more (38 gives 76, 44 gives 82).
  for (const Case& c : {Case{44, 82}, Case{32, 80}, Case{37.9, 85.9}, Case{38, 76}}) {
    oxgui::NavigationBarWithSegmentedControl bar(Rect{0, 0, 320, c.naturalHeight});
    // The 1000 offered has no influence; the answer comes from the height the bar was made with.
    EXPECT_DOUBLE_EQ(bar.sizeThatFits(Size{320, 1000}).height, c.reported) << c.naturalHeight;
  }
  const auto bar = std::make_shared<oxgui::NavigationBarWithSegmentedControl>(Rect{0, 20, 375, 82});
  bar->layoutIfNeeded();
  // A second layout pass must give the same frame, so offsets may not add up from pass to pass.
  bar->setNeedsLayout();
  bar->layoutIfNeeded();
  // In the bar's own coordinates, so the bar's y of 20 plays no part. The width is 375 less 10 on
  // either side, 355.
  EXPECT_EQ(bar->segmentedControl()->frame(), (Rect{10, 10, 355, 29}));
  EXPECT_EQ(bar->segmentedControl()->superview(), bar);
}

TEST(NavigationBarWithSegmentedControlTest, TellsTheDelegateOnlyOfTheUsersSelection) {
  oxplatform::AdoptMainThread();
  const auto navigation = std::make_shared<oxgui::NavigationControllerWithSegmentedControl>();
  const auto bar = navigation->segmentedNavigationBar();
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(navigation->navigationBar(), bar);
  // Each title goes in after those before it, so "Transfers" ends up at index 2.
  for (const char* title : {"Local", "Remote", "Transfers"}) navigation->insertSegmentItemWithTitle(title, false);
  const auto& control = *bar->segmentedControl();
  ASSERT_EQ(control.numberOfSegments(), 3u);
  EXPECT_EQ(control.titleForSegmentAtIndex(2), "Transfers");

  const auto delegate = std::make_shared<Selections>();
  navigation->setSegmentedControlDelegate(delegate);
  EXPECT_EQ(bar->segmentedControlDelegate(), delegate);
  // Selecting in code moves the control but must not reach the delegate.
  navigation->setSelectedIndex(1);
  EXPECT_EQ(control.selectedSegmentIndex(), 1);
  EXPECT_TRUE(delegate->heard.empty());
  // Acts as the user's tap. The delegate hears 2 alone, so the earlier change to 1 was not
  // reported late either.
  EXPECT_TRUE(bar->segmentedControl()->touchSegment(2));
  EXPECT_EQ(delegate->heard, std::vector<long>{2});
}

class ProgressViewControllerTest : public ::testing::Test {
 protected:
  ProgressViewControllerTest() { oxplatform::AdoptMainThread(); }

  static std::string Shown(const oxgui::ProgressViewController& screen) {
    const auto text = screen.connectionListLabel()->text();
    return text ? text->ToUtf8() : "<none>";
  }
  // The label and the content view are put in place before the tests call view(), so they are
  // there when the screen loads.
  std::shared_ptr<oxgui::ProgressViewController> Screen() {
    auto screen = std::make_shared<oxgui::ProgressViewController>();
    screen->setConnectionListLabel(std::make_shared<oxplatform::Label>());
    screen->setContentView(std::make_shared<oxplatform::View>(Rect{0, 0, 200, 100}));
    return screen;
  }
};

TEST_F(ProgressViewControllerTest, TheLabelFollowsTheMessageAndANewModel) {
  const auto screen = Screen();
  const auto model = oxgui::ProgressViewModel::initWithMessage(PlatformString::CreateWithUtf8("Connecting"));
  screen->setViewModel(model);  // before the view loads
  screen->view();
  EXPECT_DOUBLE_EQ(screen->contentView()->layer().cornerRadius(), 20);
  EXPECT_TRUE(screen->contentView()->layer().masksToBounds());
  EXPECT_EQ(Shown(*screen), "Connecting");
  // The model was set before loading. Binding both in the setter and on loading would make this 2.
  EXPECT_EQ(model->ObservationCount("message"), 1u);  // bound once

  model->setMessage(PlatformString::CreateWithUtf8("Connected"));
  EXPECT_EQ(Shown(*screen), "Connected");
  // A null message clears the label instead of leaving the last text standing.
  model->setMessage(nullptr);
  EXPECT_EQ(Shown(*screen), "<none>");

  const auto next = oxgui::ProgressViewModel::initWithMessage(PlatformString::CreateWithUtf8("Waiting"));
  // Replacing the model shows the new message at once and ends the observation of the old one, so
  // the "stale" message below cannot reach the label.
  screen->setViewModel(next);
  EXPECT_EQ(Shown(*screen), "Waiting");
  EXPECT_EQ(model->ObservationCount("message"), 0u);
  model->setMessage(PlatformString::CreateWithUtf8("stale"));
  EXPECT_EQ(Shown(*screen), "Waiting");
  next->setMessage(PlatformString::CreateWithUtf8("Done"));
  EXPECT_EQ(Shown(*screen), "Done");

  screen->setViewModel(nullptr);
  EXPECT_EQ(Shown(*screen), "<none>");
}

TEST_F(ProgressViewControllerTest, AModelSetAfterLoadingIsShownAndTheScreenMayGoFirst) {
  auto screen = Screen();
  screen->view();
  const auto model = oxgui::ProgressViewModel::initWithMessage(PlatformString::CreateWithUtf8("Loading"));
  screen->setViewModel(model);
  EXPECT_EQ(Shown(*screen), "Loading");
  // Drops the only owner, so the screen is destroyed while the model lives on. It must have
  // stopped observing by then, or the message set below would be delivered to a screen that is
  // gone.
  screen.reset();
  EXPECT_EQ(model->ObservationCount("message"), 0u);
  model->setMessage(PlatformString::CreateWithUtf8("after"));
}

TEST(ViewControllerForAutoResizingTest, ItsViewIsPlacedByConstraintsAfterLoading) {
  oxplatform::AdoptMainThread();
  const auto controller = std::make_shared<oxgui::ViewControllerForAutoResizing>();
  // When this flag is false, no constraints are derived from the autoresizing mask, so they cannot
  // conflict with the ones that place the view.
  EXPECT_FALSE(controller->view()->translatesAutoresizingMaskIntoConstraints());
}

}  // namespace

}  // namespace oxtest::container_controllers_test
