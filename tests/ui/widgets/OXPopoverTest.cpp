// The interface library's popover beside a source in a container of a shown
// window (its geometry as a table of cases, resizing, exchange, dismissal,
// the bubble's drawing) and its storyboard segues. The test's thread is the
// main thread.
#include "ui/widgets/OXPopoverController.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <any>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/DeviceProfile.h"
#include "platform/GraphicsContext.h"
#include "platform/ui/Drawing.h"
#include "platform/ui/LayoutConstraint.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/PopoverController.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/View.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"
#include "tests/support/UiDriver.h"
#include "ui/widgets/NoAnimationStoryboardSegue.h"
#include "ui/widgets/OXCellPrototypePopoverSegue.h"
#include "ui/widgets/OXPopoverView.h"
#include "ui/widgets/TraitDependendSegue.h"

namespace oxtest::ox_popover_test {

namespace {

using oxgui::OXPopoverController;
using oxgui::OXPopoverView;
using oxplatform::Point;
using oxplatform::Rect;
using oxplatform::View;
using oxplatform::ViewController;

// A content that asks for its size.
class ResizingContent : public ViewController, public oxgui::ContentResizingSenderDelegate {};

// Compares with a tolerance because layout results are floating-point sums. The labels name the
// field that is off.
void ExpectRect(const Rect& actual, const Rect& expected) {
  EXPECT_NEAR(actual.x, expected.x, 1e-6) << "x";
  EXPECT_NEAR(actual.y, expected.y, 1e-6) << "y";
  EXPECT_NEAR(actual.width, expected.width, 1e-6) << "width";
  EXPECT_NEAR(actual.height, expected.height, 1e-6) << "height";
}

class OXPopoverTest : public ::testing::Test {
 protected:
  // The container is 1000 x 600, so its middle lies at x 500. The content starts 20 high, below
  // the popover's minimum of 40. The animation record is static, so it is cleared here.
  void SetUp() override {
    window->setRootViewController(root);
    window->makeKeyAndVisible();
    root->view()->addSubview(container);
    content->view()->setFrame({0, 0, 200, 20});
    View::clearRecordedAnimations();
  }
  // The device profile is global. Resetting it here also covers a test that changes it and leaves
  // early through a failed ASSERT.
  void TearDown() override {
    window->setHidden(true);
    driver.Pump();
    oxplatform::ResetDeviceProfile();
  }
  // Sources stay in the container after a popover is dismissed, so a test may add several.
  std::shared_ptr<View> Source(Rect frame) {
    auto source = std::make_shared<View>(frame);
    container->addSubview(source);
    return source;
  }

  UiDriver driver;
  std::shared_ptr<oxplatform::Window> window = std::make_shared<oxplatform::Window>();
  std::shared_ptr<ViewController> root = std::make_shared<ViewController>();
  std::shared_ptr<View> container = std::make_shared<View>(Rect{0, 0, 1000, 600});
  std::shared_ptr<ResizingContent> content = std::make_shared<ResizingContent>();
};

// The arrow takes 10 of the width and a border of 1 runs around the content: 300 - 10 - 2 = 288
// and 40 - 2 = 38. With arrow 1 the popover starts at the source's right edge, 100 + 50 = 150, and
// the content at 11. With arrow 2 it ends at the source's left edge, 800 - 300 = 500, and the
// content starts at 1. Centring on a source at the very top would give y = 5 - 20 = -15, so it is
// held at 1.
TEST_F(OXPopoverTest, ThePopoverStandsOnTheSideWithMoreRoom) {
  const struct {
    const char* name;
    Rect source;
    unsigned arrow;
    Rect popover;
    Rect content;
  } cases[] = {
      {"left of the middle", {100, 100, 50, 40}, 1, {150, 100, 300, 40}, {11, 1, 288, 38}},
      {"right of the middle", {800, 100, 50, 40}, 2, {500, 100, 300, 40}, {1, 1, 288, 38}},
      {"at the container's top", {100, 0, 50, 10}, 1, {150, 1, 300, 40}, {11, 1, 288, 38}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The previous round left the content at 288 x 38, so its starting size is set again before
    // Create reads it.
    content->view()->setFrame({0, 0, 200, 20});
    const auto popover = OXPopoverController::Create(content);
    EXPECT_EQ(popover->contentSize(), (oxplatform::Size{200, 40})) << "at least 40 high";
    EXPECT_EQ(content->parentResizeReceiverDelegate(), popover);
    const auto source = Source(c.source);
    popover->presentPopoverFromView(source, container);
    // This reference keeps the bubble alive past the dismissal, so that its detachment can be
    // checked below.
    const std::shared_ptr<OXPopoverView> view = popover->popoverView();
    EXPECT_TRUE(popover->isShown());
    EXPECT_EQ(view->superview(), container);
    EXPECT_EQ(view->arrowDirection(), c.arrow);
    ExpectRect(view->frame(), c.popover);
    ExpectRect(content->view()->frame(), c.content);
    EXPECT_EQ(view->contentView(), content->view());
    // The caller names just a container view, yet the content becomes a child of the controller
    // that owns it.
    EXPECT_EQ(content->parentViewController(), root);
    EXPECT_EQ(view->pointToRenderFrom(), c.source);
    EXPECT_EQ(view->alpha(), 1.0);
    EXPECT_EQ(View::recordedAnimationDurations().back(), 0.25);

    // Presenting again changes nothing.
    const std::size_t constraints = container->constraints().size();
    // This source lies elsewhere in the container, so a second presentation that took effect would
    // show in the frame or in the number of constraints.
    popover->presentPopoverFromView(Source({900, 500, 10, 10}), container);
    EXPECT_EQ(container->constraints().size(), constraints);
    ExpectRect(view->frame(), c.popover);

    popover->dismissPopover();
    EXPECT_FALSE(popover->isShown());
    EXPECT_EQ(view->superview(), nullptr);
    // The container serves the next row as well, and constraints left behind would act on that
    // layout.
    EXPECT_TRUE(container->constraints().empty()) << "every constraint it added went";
    EXPECT_TRUE(view->constraints().empty());
    EXPECT_EQ(content->parentViewController(), nullptr);
  }
}

// The bubble adds 14 to the width and 4 to the height: 100 x 50 becomes 114 x 54, centred on the
// source's middle at y 120, so y = 120 - 27 = 93. A request of 500 x 500 ends at 314 x 304, which
// is 300 x 300 plus the same additions.
TEST_F(OXPopoverTest, TheContentAsksForASizeWithinTheLimits) {
  const auto popover = OXPopoverController::Create(content);
  popover->presentPopoverFromView(Source({100, 100, 50, 40}), container);
  const auto view = popover->popoverView();
  const struct {
    double width, height;
    Rect popover;
  } cases[] = {
      {100, 50, {150, 93, 114, 54}},
      {500, 500, {150, 1, 314, 304}},  // held by the maximum (995), kept in the container (989)
      {100, 10, {150, 100, 114, 40}},  // the minimum (required)
  };
  // All requests go to one shown popover, so each must replace the one before it. The small last
  // request after the large one would reveal a leftover size.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.width);
    // The request takes the content's own route, through the delegate that Create set on it.
    content->parentResizeReceiverDelegate()->increaseViewSize({c.width, c.height});
    ExpectRect(view->frame(), c.popover);
  }
}

TEST_F(OXPopoverTest, AnExchangedContentTakesThePlaceAndTheOldOneNoLongerResizes) {
  const auto popover = OXPopoverController::Create(content);
  popover->presentPopoverFromView(Source({100, 100, 50, 40}), container);
  // Gives the popover a size of its own first. The 300 x 40 expected after the exchange shows that
  // this request isn't carried over to the new content.
  popover->increaseViewSize({100, 50});
  const auto other = std::make_shared<ResizingContent>();
  popover->setContentViewController(other);
  // Clearing this link is what keeps the old content from resizing a popover it no longer fills.
  EXPECT_EQ(content->parentResizeReceiverDelegate(), nullptr);
  EXPECT_EQ(content->view()->superview(), nullptr);
  EXPECT_EQ(content->parentViewController(), nullptr);
  EXPECT_EQ(other->parentResizeReceiverDelegate(), popover);
  // The popover is still shown, so the new content must join the controller hierarchy at once.
  EXPECT_EQ(other->parentViewController(), root);
  const auto view = popover->popoverView();
  EXPECT_EQ(view->contentView(), other->view());
  EXPECT_EQ(view->arrowDirection(), 1u);
  ExpectRect(view->frame(), {150, 100, 300, 40});
  ExpectRect(other->view()->frame(), {11, 1, 288, 38});
}

// The bubble's outline: the arrow's points beside the source's middle.
TEST_F(OXPopoverTest, TheBubbleIsDrawnWithItsArrowAtTheSourcesMiddle) {
  const auto popover = OXPopoverController::Create(content);
  popover->presentPopoverFromView(Source({800, 100, 50, 40}), container);
  const auto view = popover->popoverView();
  ASSERT_EQ(view->arrowDirection(), 2u);
  oxplatform::GraphicsContext* context = oxplatform::GraphicsContext::Create();
  // drawRect paints into the current context, so the recording one is pushed before the call and
  // popped after it.
  oxplatform::PushGraphicsContext(context);
  view->drawRect(view->bounds());
  oxplatform::PopGraphicsContext();
  const auto operations = context->operations();
  oxplatform::ContextRelease(context);
  // The order matters: the grey outline is stroked over the white fill, which would otherwise
  // cover the inner half of the line.
  ASSERT_EQ(operations.size(), 2u);
  EXPECT_EQ(operations[0].kind, oxplatform::DrawOperation::Kind::FillPath);
  EXPECT_EQ(*operations[0].color, *oxplatform::WhiteColor());
  EXPECT_EQ(operations[1].kind, oxplatform::DrawOperation::Kind::StrokePath);
  EXPECT_EQ(*operations[1].color, *oxplatform::ColorWithRGB255(234, 234, 234));
  EXPECT_EQ(operations[1].lineWidth, 1);
  // The source's middle in the bubble's coordinates, moved up by 1.
  const double middle = 120 - view->frame().y - 1;
  // The outline runs 0.5 inside the bounds, so a line of width 1 isn't cut off. The arrow's base
  // is 10 further in: 300 - 0.5 - 10 = 289.5.
  const double right = view->bounds().width - 0.5 - 10;
  std::vector<Point> lines;
  // Keeps the straight segments alone, since the arrow consists of these.
  for (const auto& element : operations[1].path.elements()) {
    if (element.kind == oxplatform::Path::ElementKind::LineTo) lines.push_back(element.point);
  }
  // With the middle at 120 - 100 - 1 = 19 the points are (289.5, 9), (299.5, 19) and (289.5, 29).
  // The search wants them next to each other and in this order, from top to bottom.
  const std::vector<Point> arrow = {{right, middle - 10}, {right + 10, middle}, {right, middle + 10}};
  EXPECT_NE(std::search(lines.begin(), lines.end(), arrow.begin(), arrow.end()), lines.end());
  ASSERT_TRUE(view->layer().shadowPath());
  EXPECT_EQ(view->layer().shadowOpacity(), 1);
  EXPECT_EQ(view->layer().shadowRadius(), 1);
}

// ---- the segues --------------------------------------------------------------------------------

TEST_F(OXPopoverTest, TheSeguesPushPresentOrShowAPopoverByTheirKind) {
  const auto destination = std::make_shared<ViewController>();
  // Pushing needs a navigation stack, so the root controller is wrapped in one and the window is
  // given that as its new root.
  const auto navigation = oxplatform::NavigationController::withRootViewController(root);
  window->setRootViewController(navigation);
  driver.Pump();
  oxgui::NoAnimationStoryboardSegue("push", root, destination).perform();
  // Checked without pumping the driver, because a push without animation has to take effect at
  // once.
  EXPECT_EQ(navigation->topViewController(), destination);

  const auto anchor = Source({10, 20, 30, 40});
  oxgui::OXCellPrototypePopoverSegue cell("cell", root, destination);
  cell.anchorView = anchor;
  // The caller supplies the popover controller and the anchor before perform.
  cell.popoverController = std::make_shared<oxplatform::PopoverController>(destination);
  cell.perform();
  EXPECT_TRUE(cell.popoverController->isPopoverVisible());
  // The rectangle is the anchor's bounds, not its frame at (10, 20), because the popover is
  // presented in the anchor itself.
  EXPECT_EQ(cell.popoverController->presentedRect(), (Rect{0, 0, 30, 40}));
  EXPECT_EQ(cell.popoverController->presentedInView(), anchor);
  EXPECT_EQ(cell.popoverController->permittedArrowDirections(), 3u);
  EXPECT_TRUE(cell.popoverController->presentedAnimated());
}

TEST_F(OXPopoverTest, TheTraitDependentSegueShowsAPopoverOnATabletWhichItsSourceKeeps) {
  const auto anchor = Source({10, 20, 30, 40});
  const auto destination = std::make_shared<ViewController>();
  // Copies the current profile and changes just the idiom, so other device properties can't
  // influence the outcome.
  oxplatform::DeviceProfile tablet = oxplatform::GetDeviceProfile();
  tablet.idiom = oxplatform::UserInterfaceIdiom::Pad;
  oxplatform::SetDeviceProfile(tablet);
  {
    // The segue is destroyed at the end of this block, so the popover survives only if something
    // else holds it.
    oxgui::TraitDependendSegue segue("wide", root, destination);
    segue.anchorView = anchor;
    segue.perform();
  }
  // The popover hangs on the layer of the source controller's view under kPopoverKey, which ties
  // its life to the source.
  const std::any kept = root->view()->layer().associatedObject(oxgui::TraitDependendSegue::kPopoverKey);
  ASSERT_TRUE(kept.has_value()) << "the source keeps the popover while shown";
  const auto popover = std::any_cast<std::shared_ptr<oxplatform::PopoverController>>(kept);
  EXPECT_TRUE(popover->isPopoverVisible());
  EXPECT_EQ(popover->contentViewController(), destination);
  EXPECT_EQ(popover->presentedRect(), (Rect{0, 0, 30, 40}));
  EXPECT_EQ(popover->permittedArrowDirections(), 2u);
  // On the tablet the popover replaces the ordinary presentation, so the root controller presents
  // nothing itself.
  EXPECT_EQ(root->presentedViewController(), nullptr);
  popover->dismissPopoverAnimated(true);
  // Dismissal must clear the association, or the source would hold on to a closed popover.
  EXPECT_FALSE(root->view()->layer().associatedObject(oxgui::TraitDependendSegue::kPopoverKey).has_value());

  // Back on the default profile, the same source and destination end in an ordinary presentation
  // by the root controller.
  oxplatform::ResetDeviceProfile();
  oxgui::TraitDependendSegue narrow("narrow", root, destination);
  narrow.anchorView = anchor;
  narrow.perform();
  EXPECT_EQ(root->presentedViewController(), destination);
}

}  // namespace

}  // namespace oxtest::ox_popover_test
