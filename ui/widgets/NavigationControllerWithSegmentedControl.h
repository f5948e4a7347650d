#pragma once
// A navigation controller whose bar carries a segmented control
// (NavigationBarWithSegmentedControl); it forwards the segments, the
// selection and the delegate to its bar.

#include <memory>
#include <string>

#include "platform/ui/NavigationController.h"
#include "ui/widgets/NavigationBarWithSegmentedControl.h"

namespace oxgui {

class NavigationControllerWithSegmentedControl : public oxplatform::NavigationController {
 public:
  NavigationControllerWithSegmentedControl();

  std::shared_ptr<NavigationBarWithSegmentedControl> segmentedNavigationBar();
  void insertSegmentItemWithTitle(const std::string& title, bool animated);
  void setSelectedIndex(long index);
  std::shared_ptr<SegmentedControlDelegate> segmentedControlDelegate() const {
    return segmentedControlDelegate_.lock();
  }
  void setSegmentedControlDelegate(const std::shared_ptr<SegmentedControlDelegate>& delegate);

 private:
  std::weak_ptr<SegmentedControlDelegate> segmentedControlDelegate_;
};

}  // namespace oxgui
