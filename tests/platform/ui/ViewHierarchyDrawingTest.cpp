/*
 * Checks drawing a view tree into a graphics context, and which screen a window belongs to. The
 * drawing test pushes a context, draws, pops it and then reads the recorded operations, so both
 * geometry and order can be compared. The screen test starts from a window with no screen set and
 * then moves it to another.
 */
#include "tests/support/UiDriver.h"

#include <gtest/gtest.h>

#include <memory>

#include "platform/GraphicsContext.h"
#include "platform/Screen.h"
#include "platform/ui/BackdropEffectView.h"
#include "platform/ui/Drawing.h"
#include "platform/ui/Window.h"

namespace oxtest::view_hierarchy_drawing_test {

using namespace oxplatform;

// The tree is drawn into the thread's current context, its bounds scaled
// into the rectangle; without a current context nothing is drawn.
TEST(ViewHierarchyDrawingTest, TheTreeIsDrawnIntoTheCurrentContextScaledIntoTheRectangle) {
  UiDriver driver;
  const auto view = std::make_shared<View>(Rect{0, 0, 10, 20});
  view->setBackgroundColor(MakeColor(1, 0, 0, 1));
  const auto child = std::make_shared<View>(Rect{5, 0, 5, 10});
  child->setBackgroundColor(MakeColor(0, 1, 0, 1));
  view->addSubview(child);

  // No context has been pushed yet, so the call must report false.
  EXPECT_FALSE(view->drawViewHierarchyInRect({0, 0, 20, 40}, false));
  GraphicsContext* context = GraphicsContext::Create();
  PushCurrentContext(context);
  // Bounds of 10 by 20 go into 20 by 40, a scale of 2: the child at x 5 lands at 100 + 5 * 2 =
  // 110, sized 10 by 20.
  EXPECT_TRUE(view->drawViewHierarchyInRect({100, 0, 20, 40}, true));
  PopCurrentContext();
  ASSERT_EQ(context->operations().size(), 2u);
  EXPECT_EQ(context->operations()[0].rect, (Rect{100, 0, 20, 40}));
  EXPECT_EQ(context->operations()[1].rect, (Rect{110, 0, 10, 20}));
  // Drawing must leave the context's transform as it found it, or later drawing would be shifted
  // and scaled.
  EXPECT_EQ(context->currentTransform(), AffineTransform{});
  const auto empty = std::make_shared<View>(Rect{0, 0, 0, 5});
  // With a context current again, the false result can only come from the view's zero width.
  PushCurrentContext(context);
  EXPECT_FALSE(empty->drawViewHierarchyInRect({0, 0, 5, 5}, false));
  PopCurrentContext();
  ContextRelease(context);
}

TEST(ViewHierarchyDrawingTest, WindowsShowOnTheMainScreenUnlessGivenAnother) {
  UiDriver driver;
  const auto window = std::make_shared<Window>();
  EXPECT_TRUE(window->screen().isMainScreen());
  EXPECT_TRUE(window->screen() == Screen::mainScreen());
  window->setScreen(Screen::screenWithNumber(1));
  EXPECT_FALSE(window->screen().isMainScreen());
  EXPECT_FALSE(window->screen() == Screen::mainScreen());
  EXPECT_EQ(window->screen().bounds(), Screen::mainScreen().bounds());
  const auto backdrop = std::make_shared<BackdropEffectView>(Rect{0, 0, 1, 1});
  EXPECT_EQ(backdrop->className(), "_UIBackdropEffectView");
  EXPECT_EQ(window->className(), "Window");
}

}  // namespace oxtest::view_hierarchy_drawing_test
