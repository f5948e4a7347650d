#pragma once
// A navigation bar that carries a segmented control under the title, at
// (10, 10) across the bar less 10 points on each side, 29 high; it asks for
// the room (48 points more than a compact bar below 38, else 38). A user's
// selection of a segment is told to the delegate; one set in code is not.

#include <memory>
#include <string>

#include "platform/Geometry.h"
#include "platform/ui/SegmentedControl.h"
#include "platform/ui/Toolbar.h"

namespace oxgui {

class SegmentedControlDelegate {
 public:
  virtual ~SegmentedControlDelegate() = default;
  virtual void segemtedControllDidSelectAtIndex(long index) = 0;
};

class NavigationBarWithSegmentedControl : public oxplatform::NavigationBar {
 public:
  explicit NavigationBarWithSegmentedControl(oxplatform::Rect frame = {});

  const std::shared_ptr<oxplatform::SegmentedControl>& segmentedControl() const { return segmentedControl_; }
  std::shared_ptr<SegmentedControlDelegate> segmentedControlDelegate() const {
    return segmentedControlDelegate_.lock();
  }
  void setSegmentedControlDelegate(const std::shared_ptr<SegmentedControlDelegate>& delegate) {
    segmentedControlDelegate_ = delegate;
  }

  void layoutSubviews() override;
  oxplatform::Size sizeThatFits(oxplatform::Size size) const override;

  // Appends a segment with the title.
  void insertSegmentedControlItem(const std::string& title, bool animated);
  void setSelectedIndex(long index);

 private:
  void initialize();
  void segmentedControlDidTouch();

  std::shared_ptr<oxplatform::SegmentedControl> segmentedControl_;
  std::weak_ptr<SegmentedControlDelegate> segmentedControlDelegate_;
};

}  // namespace oxgui
