#pragma once
// The platform's popover controller: shows a content controller in a bubble
// whose arrow points at a rectangle of a view, the arrow's directions chosen
// from a mask (1 up, 2 down, 4 left, 8 right). Here it records what it was
// asked (the rectangle, the view, the mask, animated) and whether it is
// visible; the one who presents it keeps it while it is shown. Main thread
// only.
#include "platform/Geometry.h"

#include <functional>
#include <memory>

namespace oxplatform {

class View;
class ViewController;

namespace PopoverArrowDirection {
inline constexpr unsigned kUp = 1;
inline constexpr unsigned kDown = 2;
inline constexpr unsigned kLeft = 4;
inline constexpr unsigned kRight = 8;
inline constexpr unsigned kAny = 15;
}  // namespace PopoverArrowDirection

class PopoverController {
 public:
  explicit PopoverController(std::shared_ptr<ViewController> contentViewController);

  const std::shared_ptr<ViewController>& contentViewController() const { return content_; }
  void presentPopoverFromRect(Rect rect, const std::shared_ptr<View>& inView, unsigned permittedArrowDirections,
                              bool animated);
  // Runs the dismissal block (once per showing).
  void dismissPopoverAnimated(bool animated);
  bool isPopoverVisible() const { return visible_; }
  // Runs when the popover is dismissed.
  void setDidDismiss(std::function<void()> block) { didDismiss_ = std::move(block); }

  // What the last presentation asked for.
  Rect presentedRect() const { return rect_; }
  std::shared_ptr<View> presentedInView() const { return inView_.lock(); }
  unsigned permittedArrowDirections() const { return directions_; }
  bool presentedAnimated() const { return animated_; }

 private:
  std::shared_ptr<ViewController> content_;
  Rect rect_;
  std::weak_ptr<View> inView_;
  unsigned directions_ = 0;
  bool animated_ = false;
  bool visible_ = false;
  std::function<void()> didDismiss_;
};

}  // namespace oxplatform
