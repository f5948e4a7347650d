/*
 * Checks views as their callers see them: resizing with a superview, layout on request, order and
 * ownership in the tree, coordinate conversion, drawing, animations, font metrics and the tie to
 * the main thread. The tests build small trees by hand and compare exact frames, or the text that
 * a render pass yields. The fixture's driver rotates the device, renders a tree and pumps the main
 * queue, without which a completion is not delivered. Recorded animations are static state of View
 * shared by the whole process, so the transition test clears them before and after its work.
 */
#include "tests/support/UiDriver.h"

#include "platform/DeviceProfile.h"
#include "platform/MainQueue.h"
#include "platform/ui/Label.h"
#include "platform/ui/Toolbar.h"
#include "platform/ui/Window.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

namespace oxtest::view_test {

using namespace oxplatform;
using ::testing::HasSubstr;

PlatformStringRef S(const char* text) { return PlatformString::StringWithUtf8(text); }

class ViewTest : public ::testing::Test {
 protected:
  // Runs after a failed test too, so a device profile changed by one test does not reach the next.
  void TearDown() override { ResetDeviceProfile(); }
  UiDriver driver_;
};

// Left and bottom margins are the flexible parts, so size, top and right margin stay as they were.
// In portrait the bar starts at 375 - 60 = 315, in landscape at 667 - 60 = 607, and turning back
// must give 315 again without drift.
TEST_F(ViewTest, AToolbarWithMask33KeepsItsPlaceFromTheRightAcrossARotation) {
  auto window = std::make_shared<Window>();
  auto root = std::make_shared<ViewController>();
  window->setRootViewController(root);
  window->makeKeyAndVisible();
  const double width = root->view()->bounds().width;
  // The frames below are written out for this width, so a different default device stops the test
  // here and not at a puzzling number later.
  ASSERT_EQ(width, 375);
  auto toolbar = std::make_shared<Toolbar>(Rect{width - 60, 30, 60, 30});
  toolbar->setAutoresizingMask(AutoresizingMask::kFlexibleLeftMargin | AutoresizingMask::kFlexibleBottomMargin);
  ASSERT_EQ(toolbar->autoresizingMask(), 33u);
  root->view()->addSubview(toolbar);
  EXPECT_EQ(toolbar->frame(), (Rect{315, 30, 60, 30}));
  ASSERT_TRUE(driver_.Rotate(InterfaceOrientation::LandscapeLeft));
  EXPECT_EQ(root->view()->bounds().width, 667);
  EXPECT_EQ(toolbar->frame(), (Rect{607, 30, 60, 30}));
  ASSERT_TRUE(driver_.Rotate(InterfaceOrientation::Portrait));
  EXPECT_EQ(toolbar->frame(), (Rect{315, 30, 60, 30}));
}

// Each axis is worked out alone: its change is split among the flexible parts in proportion to
// their old sizes. With both side margins flexible, 10 and 70 share 100, so the left one gains 100
// * 10 / 80 = 12.5 and x becomes 22.5. Vertically 10, 20 and 70 share 50, which gives top 15 and
// height 30. When the flexible parts are all 0 there is no proportion, and they take equal shares,
// 50 each.
TEST_F(ViewTest, AutoresizingSharesTheChangeAmongTheFlexiblePartsByTheirSize) {
  using namespace AutoresizingMask;
  struct Case {
    unsigned mask;
    Rect before;
    Rect after;
  };
  // The superview grows from 100 × 100 to 200 × 150.
  const Case cases[] = {
      {kNone, {10, 10, 20, 20}, {10, 10, 20, 20}},
      {kFlexibleWidth, {10, 10, 20, 20}, {10, 10, 120, 20}},
      {kFlexibleLeftMargin | kFlexibleRightMargin, {10, 10, 20, 20}, {22.5, 10, 20, 20}},
      {kFlexibleWidth | kFlexibleRightMargin, {10, 10, 20, 20}, {10, 10, 20 + 100 * 20.0 / 90, 20}},
      {kFlexibleTopMargin | kFlexibleHeight | kFlexibleBottomMargin, {10, 10, 20, 20}, {10, 15, 20, 30}},
      {kFlexibleLeftMargin | kFlexibleRightMargin, {0, 0, 100, 20}, {50, 0, 100, 20}},  // all 0: shared equally
  };
  // The subview must be added before the superview grows, as it is the change of the superview's
  // size that is handed out.
  for (const Case& c : cases) {
    auto super = std::make_shared<View>(Rect{0, 0, 100, 100});
    auto sub = std::make_shared<View>(c.before);
    sub->setAutoresizingMask(c.mask);
    super->addSubview(sub);
    super->setFrame({0, 0, 200, 150});
    EXPECT_EQ(sub->frame(), c.after) << "mask " << c.mask;
  }
  auto fixed = std::make_shared<View>(Rect{0, 0, 100, 100});
  // With this switch off the child's mask has no effect: the superview gains 200 in width and the
  // child keeps its 20.
  fixed->setAutoresizesSubviews(false);
  auto sub = std::make_shared<View>(Rect{10, 10, 20, 20});
  sub->setAutoresizingMask(kFlexibleWidth);
  fixed->addSubview(sub);
  fixed->setFrame({0, 0, 300, 100});
  EXPECT_EQ(sub->frame().width, 20);
}

// Counts layout passes. It does not call the base method, so the count is the sole effect of a
// pass.
class CountingView : public View {
 public:
  using View::View;
  void layoutSubviews() override { ++layouts; }
  int layouts = 0;
};

// Notes the controller's callbacks in order, together with the layout count at the time, which
// shows whether the view was laid out between the two.
class LayoutWatchingController : public ViewController {
 public:
  // Installs a CountingView; the casts of view() in this class and in the test below depend on it.
  void loadView() override { setView(std::make_shared<CountingView>(Rect{0, 0, 10, 10})); }
  void viewDidLoad() override { ++loads; }
  void viewWillLayoutSubviews() override { calls.push_back("will"); }
  void viewDidLayoutSubviews() override {
    calls.push_back("did after " + std::to_string(static_cast<CountingView&>(*view()).layouts));
  }
  int loads = 0;
  std::vector<std::string> calls;
};

// The first call of view() loads the view, and further calls must reuse it. Layout runs when it
// was asked for, and one pass uses up the request, so the second of two layoutIfNeeded() calls
// does nothing.
TEST_F(ViewTest, LayoutRunsOnRequestAndTellsTheOwningController) {
  auto controller = std::make_shared<LayoutWatchingController>();
  EXPECT_FALSE(controller->isViewLoaded());
  auto& root = static_cast<CountingView&>(*controller->view());
  controller->view();
  EXPECT_EQ(controller->loads, 1);
  root.layoutIfNeeded();  // nothing asked for yet
  EXPECT_EQ(root.layouts, 0);
  root.setNeedsLayout();
  root.layoutIfNeeded();
  root.layoutIfNeeded();
  EXPECT_EQ(root.layouts, 1);
  root.setFrame({0, 0, 20, 10});  // a new size asks for layout
  EXPECT_TRUE(root.needsLayout());
  root.layoutIfNeeded();
  // "did after 1" proves that layoutSubviews ran before the did callback. Two pairs for four
  // layoutIfNeeded() calls show that the calls without a request did not reach the controller
  // either.
  EXPECT_EQ(controller->calls, (std::vector<std::string>{"will", "did after 1", "will", "did after 2"}));
}

// The views are declared outside the inner block, so they outlive their parent, and the end of
// that block shows what a subview still knows of a superview that is gone.
TEST_F(ViewTest, SubviewsKeepTheirOrderAndTheirSuperviewOnlyWeakly) {
  auto a = std::make_shared<View>(), b = std::make_shared<View>(), c = std::make_shared<View>();
  auto child = std::make_shared<View>(Rect{5, 6, 1, 1});
  {
    auto parent = std::make_shared<View>(Rect{100, 100, 50, 50});
    parent->addSubview(a);
    parent->addSubview(b);
    // Index 0 is the back of the tree. From a, b this gives c, a, b; moving c to the front gives
    // a, b, c, and then b to the back gives b, a, c.
    parent->insertSubviewAtIndex(c, 0);
    EXPECT_EQ(parent->subviews(), (std::vector<std::shared_ptr<View>>{c, a, b}));
    parent->bringSubviewToFront(c);
    parent->sendSubviewToBack(b);
    EXPECT_EQ(parent->subviews(), (std::vector<std::shared_ptr<View>>{b, a, c}));
    a->addSubview(child);
    child->setTag(7);
    EXPECT_EQ(parent->viewWithTag(7), child);
    EXPECT_TRUE(child->isDescendantOfView(*parent));
    // The parent's own origin of (100, 100) does not appear in the result: without a window, a
    // null target means the coordinates of the topmost view, not those around it.
    EXPECT_EQ(child->convertRectToView({0, 0, 1, 1}, nullptr), (Rect{5, 6, 1, 1}));
    b->addSubview(child);  // moves
    EXPECT_TRUE(a->subviews().empty());
    EXPECT_EQ(child->superview(), b);
    c->removeFromSuperview();
    EXPECT_EQ(parent->subviews().size(), 2u);
    EXPECT_FALSE(c->superview());
  }
  EXPECT_FALSE(a->superview());  // the parent went
  // The test still holds b, so this link survives the loss of the parent.
  EXPECT_EQ(child->superview(), b);
}

// A scrolled view (its bounds' origin moved) stands where its frame says;
// its content moves by the scroll, in both directions of the conversion.
TEST_F(ViewTest, ARectConvertsThroughScrolledViewsByTheirBounds) {
  const auto top = std::make_shared<View>(Rect{0, 0, 320, 480});
  const auto scrolled = std::make_shared<View>(Rect{0, 20, 320, 400});
  const auto row = std::make_shared<View>(Rect{0, 0, 320, 44});
  top->addSubview(scrolled);
  scrolled->addSubview(row);
  // An origin of -64 shifts the content down by 64. The row then stands at 20 + 64 = 84 in top,
  // while the scrolled view itself stays at its frame's 20.
  scrolled->setBounds({0, -64, 320, 400});
  EXPECT_EQ(scrolled->convertRectToView(scrolled->bounds(), nullptr), (Rect{0, 20, 320, 400}));
  EXPECT_EQ(row->convertRectToView(row->bounds(), nullptr), (Rect{0, 84, 320, 44}));
  EXPECT_EQ(row->convertRectToView(row->bounds(), scrolled.get()), (Rect{0, 0, 320, 44}));
  // The way back subtracts the same amounts: 84 - 20 - 64 = 0.
  EXPECT_EQ(top->convertRectToView({0, 84, 320, 44}, scrolled.get()), (Rect{0, 0, 320, 44}));
  EXPECT_EQ(scrolled->convertPointToWindow({0, 0}), (Point{0, 84}));
}

// A view answers just the kinds of text it has, and a plain view none. The second half follows the
// responder chain from a label through the controller's view and the controller up to the window.
TEST_F(ViewTest, ViewsAnswerTheTextsTheyShowAndTheirNextResponder) {
  auto label = std::make_shared<Label>();
  label->setText(S("IDS_A"));
  auto field = std::make_shared<TextField>();
  field->setPlaceholder(S("IDS_P"));
  field->setText(S("typed"));
  auto button = std::make_shared<Button>();
  button->setTitle(S("IDS_OK"), ControlState::kNormal);
  button->setTitle(S("pressed"), ControlState::kHighlighted);
  auto plain = std::make_shared<View>();
  EXPECT_TRUE(label->answersShownText(ShownText::Text));
  EXPECT_EQ(label->shownText(ShownText::Text)->ToUtf8(), "IDS_A");
  EXPECT_EQ(field->shownText(ShownText::Placeholder)->ToUtf8(), "IDS_P");
  EXPECT_EQ(field->shownText(ShownText::Text)->ToUtf8(), "typed");
  EXPECT_FALSE(field->answersShownText(ShownText::Title));
  EXPECT_EQ(button->shownText(ShownText::NormalStateTitle)->ToUtf8(), "IDS_OK");
  for (ShownText kind : {ShownText::Text, ShownText::Placeholder, ShownText::Title, ShownText::NormalStateTitle}) {
    EXPECT_FALSE(plain->answersShownText(kind));
  }
  // Writing through the shown-text interface must replace the normal title and leave the
  // highlighted one alone.
  button->setShownText(ShownText::NormalStateTitle, S("OK"));
  EXPECT_EQ(button->titleForState(ControlState::kNormal)->ToUtf8(), "OK");
  EXPECT_EQ(button->titleForState(ControlState::kHighlighted)->ToUtf8(), "pressed");

  auto window = std::make_shared<Window>();
  auto controller = std::make_shared<ViewController>();
  window->setRootViewController(controller);
  controller->view()->addSubview(label);
  EXPECT_EQ(label->nextResponder(), controller->view());
  EXPECT_EQ(controller->view()->nextResponder(), controller);
  EXPECT_EQ(controller->nextResponder(), window);
}

// Draws in its own coordinates, as if it stood at the origin; the render pass adds the view's
// place. The triangle comes second and so lies over the gradient.
class GradientView : public View {
 public:
  using View::View;
  void drawRect(Rect rect) override {
    GraphicsContext* context = CurrentGraphicsContext();
    context->drawLinearGradient(Gradient{{ColorWithRGB255(5, 100, 200), ColorWithRGB255(20, 165, 250)}, {0, 1}},
                                {rect.midX(), 0}, {rect.midX(), rect.maxY()});
    Path triangle;
    triangle.moveTo({0, 4});
    triangle.addLineTo({2, 0});
    triangle.addLineTo({4, 4});
    triangle.closeSubpath();
    context->setFillColor(WhiteColor());
    context->addPath(triangle);
    context->fillPath();
  }
};

// The root is drawn at (0, 0) although its frame starts at (50, 50), and its descendants are
// placed relative to it. Parents come before children and siblings in the order they were added.
TEST_F(ViewTest, ARenderPassDrawsTheVisibleTreeBackToFrontInTheViewsCoordinates) {
  auto root = std::make_shared<View>(Rect{50, 50, 100, 80});
  root->setBackgroundColor(WhiteColor());
  auto label = std::make_shared<Label>(Rect{10, 20, 60, 30});
  label->setText(S("Hi"));
  label->setFont(Font::boldSystemFontOfSize(20));
  label->setTextColor(ColorWithRGB255(255, 0, 0));
  label->setTextAlignment(TextAlignment::Right);
  root->addSubview(label);
  auto hidden = std::make_shared<Label>(Rect{0, 0, 10, 10});
  hidden->setText(S("never"));
  // The hidden label lies inside the root and has text, so its absence from the output is due to
  // this flag alone.
  hidden->setHidden(true);
  root->addSubview(hidden);
  auto gradient = std::make_shared<GradientView>(Rect{0, 40, 100, 40});
  root->addSubview(gradient);
  auto image = std::make_shared<ImageView>(Rect{0, 0, 100, 40});
  image->setImage(Image::imageWithSize({20, 10}, "background.png"));
  // Top keeps the image's own size and centres it sideways: (100 - 20) / 2 = 40. Its y of 40 comes
  // from the gradient view's frame.
  image->setContentMode(ContentMode::Top);
  gradient->addSubview(image);
  // The text is centred in height: a bold line of size 20 is 24 high, so it starts at 20 + (30 -
  // 24) / 2 = 23. The triangle's points are shifted down by 40, and the colours are the bytes
  // divided by 255.
  EXPECT_EQ(driver_.Render(*root),
            "fill (0, 0, 100, 80) rgba(1.000, 1.000, 1.000, 1.000)\n"
            "text \"Hi\" (10, 23, 60, 24) font System-Bold 20 rgba(1.000, 0.000, 0.000, 1.000) right\n"
            "gradient (50, 40) to (50, 80) [rgba(0.020, 0.392, 0.784, 1.000) at 0, "
            "rgba(0.078, 0.647, 0.980, 1.000) at 1]\n"
            "fill path M(0, 44) L(2, 40) L(4, 44) Z rgba(1.000, 1.000, 1.000, 1.000)\n"
            "image \"background.png\" (40, 40, 20, 10)\n");
}

TEST_F(ViewTest, AnimationsApplyAtOnceAndCompleteOnTheNextPass) {
  auto view = std::make_shared<View>();
  bool completed = false;
  // The completion stores the flag it receives, so the last check proves both that it ran and that
  // it was told true.
  View::animateWithDuration(0.3, [&] { view->setAlpha(0); }, [&](bool finished) { completed = finished; });
  EXPECT_EQ(view->alpha(), 0);
  EXPECT_FALSE(completed);
  EXPECT_EQ(View::recordedAnimationDurations(), (std::vector<double>{0.3}));
  driver_.Pump();
  EXPECT_TRUE(completed);
}

// The stated metrics are simple factors of the size: a character is 0.5 wide, or 0.55 in bold, and
// a line is 1.2 high.
TEST_F(ViewTest, FontsHaveTheirStatedMetrics) {
  EXPECT_EQ(Font::systemFontOfSize(20)->sizeOfText(S("abcd")), (Size{40, 24}));
  EXPECT_EQ(Font::boldSystemFontOfSize(20)->sizeOfText(S("abcd")), (Size{44, 24}));
  // The widest line sets the width, 4 * 5 = 20, and two lines of 12 give 24.
  EXPECT_EQ(Font::systemFontOfSize(10)->sizeOfText(S("ab\nabcd")), (Size{20, 24}));
  EXPECT_EQ(Font::systemFontOfSize(10)->sizeOfText(S("\xF0\x9F\x98\x80")).width, 5);  // one character
  EXPECT_EQ(Font::systemFontOfSize(10)->sizeOfText(nullptr), (Size{0, 0}));
  // Four characters of width 5 fit into 20, so ten of them need three lines, 3 * 12 = 36.
  EXPECT_EQ(Font::systemFontOfSize(10)->boundingSizeOfText(S("abcdefghij"), 20), (Size{20, 36}));
  ASSERT_TRUE(Font::fontWithName("HelveticaNeue-Light", 17));
  EXPECT_EQ(Font::fontWithName("HelveticaNeue-Light", 17)->familyName(), "HelveticaNeue");
  EXPECT_FALSE(Font::fontWithName("NoSuchFont", 17));
}

using ViewDeathTest = ViewTest;

// Each faulty call sits inside the death statement, so it runs in a child process and the test's
// own process goes on.
TEST_F(ViewDeathTest, ACallFromAnotherThreadAbortsNamingTheCall) {
  // This style starts the test binary anew for the child instead of continuing from a plain fork,
  // which suits statements that start threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto label = std::make_shared<Label>();
  EXPECT_DEATH(std::thread([&] { label->setText(S("x")); }).join(), "Label::setText.*off the main thread");
  // Destruction is a call too, until the loop has quit.
  EXPECT_DEATH(
      {
        auto doomed = std::make_shared<Label>();
        std::thread([&] { doomed.reset(); }).join();
      },
      "~View");
}

TEST_F(ViewTest, OnceTheLoopHasQuitViewsMayGoOnAnyThread) {
  auto label = std::make_shared<Label>();
  QuitMainLoop();
  std::thread([&] { label.reset(); }).join();
  EXPECT_FALSE(label);
  // Claims the main-thread role for this thread again after the quit, since the process may go on
  // to run other tests.
  AdoptMainThread();
}

}  // namespace oxtest::view_test

namespace oxtest::view_transition_test {

using namespace oxplatform;

// An animation block records its transition once committed; what is set
// outside a block is ignored, and clearing forgets the record.
TEST(ViewTransitionTest, ACommittedBlockRecordsItsDurationAndTransition) {
  // Other tests in the same process record animations too, and the checks below compare the whole
  // record.
  View::clearRecordedAnimations();
  View screen(Rect{0, 0, 320, 480});
  // Without a beginAnimations() before it, neither this duration nor the transition may show up,
  // not even after the commit.
  View::setAnimationDuration(9);  // outside a block
  View::setAnimationTransition(View::AnimationTransition::CurlUp, screen, true);
  View::commitAnimations();
  EXPECT_TRUE(View::recordedTransitions().empty());

  View::beginAnimations();
  View::setAnimationDuration(0.5);
  View::setAnimationTransition(View::AnimationTransition::FlipFromRight, screen, false);
  EXPECT_TRUE(View::recordedTransitions().empty());  // not before the commit
  View::commitAnimations();
  // This block sets no duration and must record 0, so neither the 0.5 of the block before nor the
  // stray 9 carries over.
  View::beginAnimations();
  View::setAnimationTransition(View::AnimationTransition::FlipFromLeft, screen, true);
  View::commitAnimations();
  const auto recorded = View::recordedTransitions();
  ASSERT_EQ(recorded.size(), 2u);
  EXPECT_EQ(recorded[0].duration, 0.5);
  EXPECT_EQ(recorded[0].transition, View::AnimationTransition::FlipFromRight);
  // The record refers to the view by address, so the view has to outlive the use of the entry.
  EXPECT_EQ(recorded[0].view, &screen);
  EXPECT_FALSE(recorded[0].cache);
  EXPECT_EQ(recorded[1].duration, 0);
  // Pins the number behind FlipFromLeft, so that reordering the enumeration is noticed.
  EXPECT_EQ(static_cast<int>(recorded[1].transition), 1);
  EXPECT_TRUE(recorded[1].cache);
  View::clearRecordedAnimations();
  EXPECT_TRUE(View::recordedTransitions().empty());
}

}  // namespace oxtest::view_transition_test
