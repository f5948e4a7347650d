/*
 * Keeps one child controller filling the container and exchanges it as segues fire. Loading
 * performs the preset segue; prepareForSegue then embeds the first child or hands over to the
 * swap, and records the identifier that later segues are compared with.
 */
#include "ui/widgets/SwappableViewController.h"

#include "platform/Geometry.h"
#include "platform/ui/View.h"

namespace oxgui {

void SwappableViewController::viewDidLoad() {
  ViewController::viewDidLoad();
  if (!currentSegueIdentifier_.empty()) performSegueWithIdentifier(currentSegueIdentifier_, this);
}

void SwappableViewController::prepareForSegue(oxplatform::StoryboardSegue& segue, const void*) {
  const std::string identifier = segue.identifier();
  const std::shared_ptr<oxplatform::ViewController> destination = segue.destinationViewController();
  // Runs ahead of the checks below, so the callback also hears of a repeated segue and may get a
  // null destination.
  if (swapCallback_) swapCallback_(identifier, destination);
  if (!destination) return;
  // Must come before the identifier comparison: the segue performed on load already equals
  // currentSegueIdentifier_, and would otherwise be taken for a repeat and show nothing.
  if (childViewControllers().empty()) {
    addChildViewController(destination);
    const oxplatform::Rect own = view()->frame();
    destination->view()->setFrame(oxplatform::Rect{0, 0, own.width, own.height});
    view()->addSubview(destination->view());
    destination->didMoveToParentViewController(this);
    currentSegueIdentifier_ = identifier;
    return;
  }
  if (identifier == currentSegueIdentifier_) return;
  const std::shared_ptr<oxplatform::ViewController> from = childViewControllers().front();
  swapFromViewController(from, destination);
  currentSegueIdentifier_ = identifier;
}

void SwappableViewController::swapFromViewController(const std::shared_ptr<oxplatform::ViewController>& from,
                                                     const std::shared_ptr<oxplatform::ViewController>& to) {
  const oxplatform::Rect own = view()->frame();
  to->view()->setFrame(oxplatform::Rect{0, 0, own.width, own.height});
  // Containment order: the old child is told that it leaves and the new one is added before the
  // transition, which needs both as children; removal and didMove follow on completion.
  from->willMoveToParentViewController(nullptr);
  addChildViewController(to);
  // The completion holds both children strongly but the container weakly, so a pending transition
  // does not keep the container alive.
  const std::weak_ptr<oxplatform::ViewController> weakSelf = SharedAs<oxplatform::ViewController>();
  transitionFromViewController(from, to, 0, 0, {}, [weakSelf, from, to](bool) {
    from->removeFromParentViewController();
    if (const auto self = weakSelf.lock()) to->didMoveToParentViewController(self.get());
  });
}

}  // namespace oxgui
