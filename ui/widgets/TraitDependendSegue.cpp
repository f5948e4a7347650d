/*
 * Picks the presentation when performed, from the source's size class and the anchor. The
 * popover's lifetime hangs on the source view's layer, which holds it until the dismissal block
 * clears the entry.
 */
#include "ui/widgets/TraitDependendSegue.h"

#include <any>

#include "platform/ui/ViewController.h"

namespace oxgui {

void TraitDependendSegue::perform() {
  const std::shared_ptr<oxplatform::ViewController> source = sourceViewController();
  if (!source) return;
  // A popover needs a view to point at, so without an anchor even a wide layout presents modally.
  if (source->traitCollection().horizontalSizeClass != oxplatform::SizeClass::Regular || !anchorView) {
    source->presentViewController(destinationViewController(), false);
    return;
  }
  auto popover = std::make_shared<oxplatform::PopoverController>(destinationViewController());
  const std::shared_ptr<oxplatform::View> sourceView = source->view();
  if (sourceView) {
    sourceView->layer().setAssociatedObject(kPopoverKey, popover);
    // The view's layer holds the popover and the popover holds this block; a strong view here
    // would close a reference cycle.
    const std::weak_ptr<oxplatform::View> holder = sourceView;
    popover->setDidDismiss([holder] {
      if (const auto view = holder.lock()) view->layer().setAssociatedObject(kPopoverKey, std::any());
    });
  }
  popover->presentPopoverFromRect(anchorView->bounds(), anchorView, oxplatform::PopoverArrowDirection::kDown, true);
}

}  // namespace oxgui
