/*
 * Presents the popover at once, or does nothing if the popover controller or the anchor view is
 * null.
 */
#include "ui/widgets/OXCellPrototypePopoverSegue.h"

namespace oxgui {

void OXCellPrototypePopoverSegue::perform() {
  if (!popoverController || !anchorView) return;
  popoverController->presentPopoverFromRect(
      anchorView->bounds(), anchorView,
      oxplatform::PopoverArrowDirection::kUp | oxplatform::PopoverArrowDirection::kDown, true);
}

}  // namespace oxgui
