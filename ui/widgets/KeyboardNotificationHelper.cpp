/*
 * Brings the keyboard's end frame from screen points into a view's coordinates and measures what
 * it covers there. Both measuring functions go through convertRectFromScreen, so the rectangles
 * they compare share one coordinate space. Missing data yields the null rectangle or 0.
 */
#include "ui/widgets/KeyboardNotificationHelper.h"

#include <cmath>
#include <memory>
#include <optional>

#include "platform/ui/KeyboardFrameChange.h"
#include "platform/ui/Window.h"

namespace oxgui {

namespace {
// Slack for comparing coordinates that rounding in the conversions can leave slightly apart.
constexpr double kTolerance = 1.1920929e-7;
}  // namespace

oxplatform::Rect KeyboardNotificationHelper::convertRectFromScreen(oxplatform::Rect rect,
                                                                   const oxplatform::View& view) {
  const std::shared_ptr<oxplatform::Window> window = view.window();
  if (window) rect = rect.offsetBy(-window->frame().x, -window->frame().y);
  // From the window's (top view's) coordinates into the view's.
  const oxplatform::Rect origin = view.convertRectToView(oxplatform::Rect{}, nullptr);
  // The view's zero rectangle, converted, is its origin in the window; subtracting it moves the
  // rectangle and keeps its size. With the window at y 0 and the view at y 64, a screen y of 500
  // becomes 436.
  return rect.offsetBy(-origin.x, -origin.y);
}

oxplatform::Rect KeyboardNotificationHelper::intersectionRectFromNotification(
    const oxplatform::Notification& notification, const oxplatform::View& view) {
  const std::optional<oxplatform::Rect> end = oxplatform::KeyboardFrameChange::EndFrameFromUserInfo(notification.userInfo);
  const std::shared_ptr<oxplatform::Window> window = view.window();
  if (!end || !window) return oxplatform::RectNull();
  const oxplatform::Rect keyboard = convertRectFromScreen(*end, view);
  const oxplatform::Rect windowFrame = convertRectFromScreen(window->frame(), view);
  if (std::fabs(keyboard.maxY() - windowFrame.maxY()) > kTolerance) return oxplatform::RectNull();
  return oxplatform::RectIntersection(keyboard, windowFrame);
}

double calculateNeededOffsetForUIElement(oxplatform::ViewController& controller, const oxplatform::View& element,
                                         const oxplatform::Notification& keyboardNotification, double oldOffset) {
  const std::optional<oxplatform::Rect> end =
      oxplatform::KeyboardFrameChange::EndFrameFromUserInfo(keyboardNotification.userInfo);
  if (!end) return 0;
  const std::shared_ptr<oxplatform::View> root = controller.view();
  const oxplatform::Rect keyboard = KeyboardNotificationHelper::convertRectFromScreen(*end, *root);
  oxplatform::Rect frame = element.frame();
  if (const std::shared_ptr<oxplatform::View> superview = element.superview()) {
    frame = superview->convertRectToView(frame, root.get());
  }
  // With an old offset of 40, an element ending at 480 is measured as ending at 520.
  frame = frame.offsetBy(0, oldOffset);
  const oxplatform::Rect overlap = oxplatform::RectIntersection(keyboard, frame);
  // An element that only touches the keyboard's edge has an overlap of no height and counts as
  // uncovered.
  if (overlap.isNull() || std::fabs(overlap.height) <= kTolerance) return 0;
  // With the keyboard's top at 500 and an element from 460 to 520, the overlap ends at 520 and the
  // result is 20; it cannot exceed the keyboard's height.
  return overlap.maxY() - keyboard.minY();
}

}  // namespace oxgui
