/*
 * Has the base navigation controller build a bar with a segmented control, then hands segment,
 * selection and delegate calls on to that bar.
 */
#include "ui/widgets/NavigationControllerWithSegmentedControl.h"

namespace oxgui {

NavigationControllerWithSegmentedControl::NavigationControllerWithSegmentedControl()
    : NavigationController([](oxplatform::Rect frame) -> std::shared_ptr<oxplatform::NavigationBar> {
        return std::make_shared<NavigationBarWithSegmentedControl>(frame);
      }) {}

std::shared_ptr<NavigationBarWithSegmentedControl> NavigationControllerWithSegmentedControl::segmentedNavigationBar() {
  // The cast is unchecked and relies on the constructor's factory making this bar type; a factory
  // returning another type would break each forwarding method.
  return std::static_pointer_cast<NavigationBarWithSegmentedControl>(navigationBar());
}

void NavigationControllerWithSegmentedControl::insertSegmentItemWithTitle(const std::string& title, bool animated) {
  segmentedNavigationBar()->insertSegmentedControlItem(title, animated);
}

void NavigationControllerWithSegmentedControl::setSelectedIndex(long index) {
  segmentedNavigationBar()->setSelectedIndex(index);
}

void NavigationControllerWithSegmentedControl::setSegmentedControlDelegate(
    const std::shared_ptr<SegmentedControlDelegate>& delegate) {
  // Also kept here, weakly, for this class's own getter; a delegate set directly on the bar does
  // not show up there.
  segmentedControlDelegate_ = delegate;
  segmentedNavigationBar()->setSegmentedControlDelegate(delegate);
}

}  // namespace oxgui
