/*
 * Places a segmented control inside a navigation bar and reports its value changes to a delegate.
 * The constructor creates the control, so the layout and segment methods can use it without a null
 * check. A change runs from the control's action through segmentedControlDidTouch to the delegate,
 * which is held weakly and skipped once gone.
 */
#include "ui/widgets/NavigationBarWithSegmentedControl.h"

#include "platform/ui/Control.h"

namespace oxgui {

NavigationBarWithSegmentedControl::NavigationBarWithSegmentedControl(oxplatform::Rect frame) : NavigationBar(frame) {
  initialize();
}

void NavigationBarWithSegmentedControl::initialize() {
  segmentedControl_ = std::make_shared<oxplatform::SegmentedControl>();
  addSubview(segmentedControl_);
  // The bar holds the control: the action must not hold the bar.
  segmentedControl_->addAction(
      [this](oxplatform::Control&) { segmentedControlDidTouch(); }, oxplatform::ControlEvent::kValueChanged);
}

void NavigationBarWithSegmentedControl::layoutSubviews() {
  NavigationBar::layoutSubviews();
  // A bar 320 wide gives a control 300 wide.
  segmentedControl_->setFrame(oxplatform::Rect{10, 10, frame().width - 20, 29});
}

oxplatform::Size NavigationBarWithSegmentedControl::sizeThatFits(oxplatform::Size size) const {
  oxplatform::Size fitting = NavigationBar::sizeThatFits(size);
  // A fitting height of 32 becomes 80, and one of 44 becomes 82.
  fitting.height += fitting.height < 38 ? 48 : 38;
  return fitting;
}

void NavigationBarWithSegmentedControl::insertSegmentedControlItem(const std::string& title, bool animated) {
  // The current count is the index just past the last segment: with two segments, the new one goes
  // in at 2.
  segmentedControl_->insertSegmentWithTitle(title, segmentedControl_->numberOfSegments(), animated);
}

void NavigationBarWithSegmentedControl::setSelectedIndex(long index) {
  segmentedControl_->setSelectedSegmentIndex(index);
}

void NavigationBarWithSegmentedControl::segmentedControlDidTouch() {
  if (const auto delegate = segmentedControlDelegate()) {
    delegate->segemtedControllDidSelectAtIndex(segmentedControl_->selectedSegmentIndex());
  }
}

}  // namespace oxgui
