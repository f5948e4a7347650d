// The bubble with its tail, the callout text view and the self-sizing text view.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/ui/Drawing.h"
#include "platform/ui/Window.h"
#include "tests/support/UiDriver.h"
#include "ui/widgets/BLTCalloutTextView.h"
#include "ui/widgets/OXAutoresizeTextView.h"
#include "ui/widgets/OXConversationBubbleView.h"

namespace oxtest::chat_bubble_views_test {

namespace {

using namespace oxplatform;

PlatformStringRef S(const char* text) { return PlatformString::StringWithUtf8(text); }

// The points of a closed path of lines.
std::vector<Point> Corners(const Path& path) {
  // Collects only the ends of moves and straight lines; a curve would be left out of the result.
  std::vector<Point> points;
  for (const auto& element : path.elements()) {
    if (element.kind == Path::ElementKind::MoveTo || element.kind == Path::ElementKind::LineTo) {
      points.push_back(element.point);
    }
  }
  EXPECT_FALSE(path.elements().empty());
  // An ASSERT can't be used in a function that returns a value, so the emptiness check above
  // doesn't stop the test and back() needs its own guard.
  if (!path.elements().empty()) EXPECT_EQ(path.elements().back().kind, Path::ElementKind::Close);
  return points;
}

class ChatBubbleViewsTest : public ::testing::Test {
 protected:
  UiDriver driver;
};

}  // namespace

TEST_F(ChatBubbleViewsTest, TheTailStandsAtTheBottomEdgeNineTenthsOutside) {
  struct Case {
    bool atLeft;
    Rect frame;
    std::vector<Point> corners;
  };
  // Nine tenths of the width of 10 stand outside, and the last tenth overlaps the bubble. This
  // puts x at -9 on the left and at 200 - 1 = 199 on the right, while y is 40 - 8 = 32. The
  // corners are in the tail's own coordinates, with the upright side towards the bubble and the
  // tip at the bottom, pointing away.
  const Case cases[] = {
      {true, {-9, 32, 10, 8}, {{0, 8}, {10, 0}, {10, 8}}},
      {false, {199, 32, 10, 8}, {{0, 0}, {10, 8}, {0, 8}}},
  };
  for (const Case& c : cases) {
    auto bubble = std::make_shared<oxgui::OXConversationBubbleView>(Rect{0, 0, 200, 40}, WhiteColor());
    bubble->setIsAtLeft(c.atLeft);
    bubble->setTailWidth(10);
    bubble->setTailHeight(8);
    // The tail gets its frame in the layout pass, so the pass is run by hand before the frame is
    // read.
    bubble->layoutSubviews();
    EXPECT_EQ(bubble->tail()->frame(), c.frame) << c.atLeft;
    EXPECT_EQ(Corners(bubble->tail()->path()), c.corners) << c.atLeft;
    // Clipping to the bounds would cut off the part of the tail that stands outside.
    EXPECT_FALSE(bubble->layer().masksToBounds());
    ASSERT_EQ(bubble->layer().sublayers().size(), 1u);
    EXPECT_EQ(bubble->layer().sublayers()[0], bubble->tail());
  }
}

TEST_F(ChatBubbleViewsTest, ANewTailSizeRedrawsThePathAtOnceAndMovesTheTailAtTheNextLayout) {
  auto bubble = std::make_shared<oxgui::OXConversationBubbleView>(Rect{0, 0, 200, 40}, MakeColor(0, 0, 1, 1));
  bubble->setIsAtLeft(true);
  bubble->setTailWidth(10);
  bubble->setTailHeight(8);
  bubble->layoutSubviews();
  bubble->setBackgroundColor(MakeColor(1, 0, 0, 1));
  EXPECT_EQ(*bubble->tail()->fillColor(), (Color{0, 0, 1, 1}));  // the colour it was made with
  bubble->setTailWidth(20);
  // The path already has the new width of 20 while the frame below still has the old one.
  EXPECT_EQ(Corners(bubble->tail()->path()), (std::vector<Point>{{0, 8}, {20, 0}, {20, 8}}));
  EXPECT_EQ(bubble->tail()->frame(), (Rect{-9, 32, 10, 8}));
  bubble->layoutSubviews();
  // Nine tenths of 20 are 18, and the bottom edge is unchanged.
  EXPECT_EQ(bubble->tail()->frame(), (Rect{-18, 32, 20, 8}));
}

TEST_F(ChatBubbleViewsTest, TheCalloutPointsUpAtItsReferenceViewAndOnlyWhileItHasOne) {
  auto window = std::make_shared<Window>(Rect{0, 0, 320, 480});
  auto reference = std::make_shared<View>(Rect{100, 40, 60, 40});  // bottom at 80, middle at 130
  // The top edge at 100 leaves a gap of 20 below the reference view, and the pointer takes its
  // size from that gap.
  auto callout = std::make_shared<oxgui::BLTCalloutTextView>(Rect{20, 100, 280, 100});
  callout->setBackgroundColor(MakeColor(1, 1, 0, 1));
  window->addSubview(reference);
  window->addSubview(callout);

  callout->setPointOfReference(reference);
  callout->layoutSubviews();
  // Held as a copy, so that it still names the first pointer after the next pass has made another.
  const auto pointer = callout->pointerLayer();
  ASSERT_TRUE(pointer);
  // 18 = 0.9 x the gap of 20; the tip 18 above the top edge, under the
  // reference's middle (130 on the window, 110 in the callout).
  EXPECT_EQ(pointer->frame(), (Rect{101, -18, 18, 18}));
  EXPECT_EQ(Corners(pointer->path()), (std::vector<Point>{{0, 18}, {9, 0}, {18, 18}}));
  // The pointer takes the callout's background colour, so the two look like one shape.
  EXPECT_EQ(*pointer->fillColor(), (Color{1, 1, 0, 1}));
  EXPECT_FALSE(callout->layer().masksToBounds());

  callout->layoutSubviews();  // a new pass draws a new pointer in place of the old
  // Exactly one sublayer shows that the old pointer was removed and not just covered.
  EXPECT_EQ(callout->layer().sublayers().size(), 1u);
  EXPECT_NE(callout->pointerLayer(), pointer);

  callout->setPointOfReference(nullptr);
  // Clearing the reference view takes effect in the layout pass, which then removes the pointer
  // without adding another.
  callout->layoutSubviews();
  EXPECT_FALSE(callout->pointerLayer());
  EXPECT_TRUE(callout->layer().sublayers().empty());
}

TEST_F(ChatBubbleViewsTest, TheSelfSizingTextViewGrowsWithItsTextAndShowsItFromTheTop) {
  struct Watched : oxgui::OXAutoresizeTextView {
    using OXAutoresizeTextView::OXAutoresizeTextView;
    // Counts the calls in place of the inherited behaviour.
    void invalidateIntrinsicContentSize() override { ++invalidations; }
    int invalidations = 0;
  };
  auto view = std::make_shared<Watched>(Rect{0, 0, 200, 30});
  view->setFont(Font::systemFontOfSize(10));
  view->setText(S("one line"));
  const Size before = view->intrinsicContentSize();
  EXPECT_EQ(before, view->contentSize());
  // The font and the first text may have invalidated the size already, so the checks count from
  // here.
  const int invalidated = view->invalidations;
  view->setText(S("one line\ntwo\nthree"));
  // Two more lines at 12 each make 24.
  EXPECT_EQ(view->intrinsicContentSize().height, before.height + 24);
  EXPECT_EQ(view->invalidations, invalidated + 1);
  view->setText(S("one line\ntwo\nthree"));  // the same height: nothing to invalidate
  EXPECT_EQ(view->invalidations, invalidated + 1);

  view->setContentOffset({0, 20});
  // The origin of the bounds is also the scroll offset, so 20 has to be passed along or this call
  // would itself scroll the text.
  view->setBounds({0, 20, 200, 30});  // the same height: the offset stays
  EXPECT_EQ(view->contentOffset(), (Point{0, 20}));
  view->setBounds({0, 20, 200, 40});  // taller, still shorter than the content (52)
  EXPECT_EQ(view->contentOffset(), (Point{0, 20}));
  // At 60 the view has room for the whole content of 52. An offset of 20 would hide the first
  // lines for no reason, so it goes back to zero even though the given bounds ask for 20.
  view->setBounds({0, 20, 200, 60});  // now tall enough: back to the top
  EXPECT_EQ(view->contentOffset(), (Point{0, 0}));
  EXPECT_EQ(view->bounds(), (Rect{0, 0, 200, 60}));
}

}  // namespace oxtest::chat_bubble_views_test
