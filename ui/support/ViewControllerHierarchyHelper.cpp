/*
 * Walks two chains of the user interface. One goes down from a window's root controller to the
 * controller in front, each of the three lookups handing on to the next more specific one. The
 * other goes up from a view along its responders to the controller that owns it.
 */
#include "ui/support/ViewControllerHierarchyHelper.h"

#include "platform/ui/NavigationController.h"
#include "platform/ui/TabBarController.h"

namespace oxgui {

std::shared_ptr<oxplatform::ViewController> ViewControllerHierarchyHelper::topMostViewController() {
  return topMostViewControllerInWindow(oxplatform::Window::keyWindow());
}

std::shared_ptr<oxplatform::ViewController> ViewControllerHierarchyHelper::topMostViewControllerInWindow(
    const std::shared_ptr<oxplatform::Window>& window) {
  if (!window) return nullptr;
  return topMostViewControllerWithParentViewController(window->rootViewController());
}

std::shared_ptr<oxplatform::ViewController> ViewControllerHierarchyHelper::topMostViewControllerWithParentViewController(
    const std::shared_ptr<oxplatform::ViewController>& parent) {
  std::shared_ptr<oxplatform::ViewController> current = parent;
  while (current) {
    std::shared_ptr<oxplatform::ViewController> next;
    // The containers are tested first because they are view controllers too and would otherwise be
    // asked for what they present.
    if (const auto tabBar = std::dynamic_pointer_cast<oxplatform::TabBarController>(current)) {
      next = tabBar->selectedViewController();
    } else if (const auto navigation = std::dynamic_pointer_cast<oxplatform::NavigationController>(current)) {
      next = navigation->visibleViewController();
    } else {
      next = current->presentedViewController();
    }
    // A navigation controller's visible controller may be itself when empty.
    if (!next || next == current) return current;
    current = next;
  }
  // Reached only when the parent was null, since the loop itself returns the last controller that
  // is not null.
  return current;
}

std::shared_ptr<oxplatform::ViewController> firstUIViewController(const oxplatform::View& view) {
  for (std::shared_ptr<oxplatform::Responder> responder = view.nextResponder(); responder;
       responder = responder->nextResponder()) {
    if (auto controller = std::dynamic_pointer_cast<oxplatform::ViewController>(responder)) return controller;
    // A responder that is neither controller nor view, such as a window's successor, ends the
    // search.
    if (!std::dynamic_pointer_cast<oxplatform::View>(responder)) return nullptr;
  }
  return nullptr;
}

}  // namespace oxgui
