#pragma once
// Where the user is in the controller stack: the controller on top, found by
// descending from a window's root. Alerts are presented on it. Main thread only.
#include <memory>

#include "platform/ui/View.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"

namespace oxgui {

class ViewControllerHierarchyHelper {
 public:
  // From the key window's root; null without a key window or root.
  static std::shared_ptr<oxplatform::ViewController> topMostViewController();
  static std::shared_ptr<oxplatform::ViewController> topMostViewControllerInWindow(
      const std::shared_ptr<oxplatform::Window>& window);
  // A tab bar controller goes on with its selected controller, a navigation
  // controller with its visible one, any other with what it presents; one
  // that presents nothing is the answer.
  static std::shared_ptr<oxplatform::ViewController> topMostViewControllerWithParentViewController(
      const std::shared_ptr<oxplatform::ViewController>& parent);
};

// The controller a view belongs to: the first view controller on the view's
// responder chain, passing through views only; null otherwise.
std::shared_ptr<oxplatform::ViewController> firstUIViewController(const oxplatform::View& view);

}  // namespace oxgui
