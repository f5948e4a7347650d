/*
 * Filters the platform's hit test so that the view never becomes the target itself.
 */
#include "ui/widgets/TouchThroughView.h"

namespace oxgui {

std::shared_ptr<oxplatform::View> TouchThroughView::hitTest(oxplatform::Point point, const void* event) {
  std::shared_ptr<oxplatform::View> hit = View::hitTest(point, event);
  // Null tells the caller to go on searching among the views beneath.
  return hit.get() == this ? nullptr : hit;
}

}  // namespace oxgui
