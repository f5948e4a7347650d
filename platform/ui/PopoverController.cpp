/*
 * Records how a popover was asked to be shown and, when a visible one is dismissed, marks it
 * hidden and runs its dismissal block.
 */
#include "platform/ui/PopoverController.h"

#include <utility>

#include "platform/ui/MainThreadOnly.h"
#include "platform/ui/View.h"
#include "platform/ui/ViewController.h"

namespace oxplatform {

PopoverController::PopoverController(std::shared_ptr<ViewController> contentViewController)
    : content_(std::move(contentViewController)) {}

void PopoverController::presentPopoverFromRect(Rect rect, const std::shared_ptr<View>& inView,
                                               unsigned permittedArrowDirections, bool animated) {
  OX_MAIN_THREAD_ONLY();
  rect_ = rect;
  inView_ = inView;
  directions_ = permittedArrowDirections;
  animated_ = animated;
  visible_ = true;
}

void PopoverController::dismissPopoverAnimated(bool) {
  OX_MAIN_THREAD_ONLY();
  if (!visible_) return;
  visible_ = false;
  // Taken out of the member before it runs, so the block can set a new one or dismiss again
  // without running twice.
  if (std::function<void()> block = std::move(didDismiss_)) {
    didDismiss_ = nullptr;
    block();
  }
}

}  // namespace oxplatform
