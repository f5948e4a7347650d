/*
 * Keeps a stack of controllers, which is the child controller list itself with the last child on
 * top, and shows the top one's view behind the navigation bar. Pushing, popping and replacing
 * change that list and then call ShowTop with the controller that was on top before; it swaps the
 * views, refreshes the bar's items and sends appearance changes. The bar is made on first request
 * and the root view in loadView, so a stack can be built before either exists.
 */
#include "platform/ui/NavigationController.h"

#include "platform/PlatformException.h"
#include "platform/Screen.h"
#include "platform/ui/MainThreadOnly.h"

#include <algorithm>
#include <utility>

namespace oxplatform {

NavigationController::NavigationController() = default;

NavigationController::NavigationController(NavigationBarFactory barFactory) : barFactory_(std::move(barFactory)) {}

void NavigationController::loadView() {
  OX_MAIN_THREAD_ONLY();
  const Rect screen = Screen::mainScreen().bounds();
  auto root = std::make_shared<View>(screen);
  root->setAutoresizingMask(AutoresizingMask::kFlexibleWidth | AutoresizingMask::kFlexibleHeight);
  // Adopted before ShowTop runs, because ShowTop places the top view only when isViewLoaded()
  // holds.
  AdoptView(root);
  root->addSubview(navigationBar());
  if (const auto top = topViewController()) ShowTop(nullptr, false);
}

std::shared_ptr<NavigationBar> NavigationController::navigationBar() {
  OX_MAIN_THREAD_ONLY();
  if (!bar_) {
    const Rect frame{0, 20, Screen::mainScreen().bounds().width, 44};
    if (barFactory_) bar_ = barFactory_(frame);
    // Also covers a factory that returned null, so the result is never null.
    if (!bar_) bar_ = std::make_shared<NavigationBar>(frame);
    bar_->setAutoresizingMask(AutoresizingMask::kFlexibleWidth);
    // The bar may have been hidden before it was made; the stored flag is applied here.
    bar_->setHidden(barHidden_);
    // This controller owns the bar, so the back action holds it weakly to avoid a cycle.
    const std::weak_ptr<Responder> weak = weak_from_this();
    bar_->setBackAction([weak] {
      if (const auto self = weak.lock()) static_cast<NavigationController&>(*self).popViewControllerAnimated(true);
    });
    UpdateBar();
  }
  return bar_;
}

void NavigationController::UpdateBar() {
  // Changes to the stack before the bar exists are not lost: navigationBar() calls this once it
  // has made the bar.
  if (!bar_) return;
  std::vector<std::shared_ptr<NavigationItem>> items;
  for (const auto& controller : childViewControllers()) items.push_back(controller->navigationItem());
  bar_->setItems(std::move(items));
}

// Expects the stack to be changed already. The old controller is told that it disappears before
// its view is taken out, and the new one that it appears after its view is in place. When both are
// the same controller, its view stays and it gets no disappearance.
void NavigationController::ShowTop(const std::shared_ptr<ViewController>& previous, bool animated) {
  const auto top = topViewController();
  if (previous && previous != top && isAppeared()) previous->setAppearance(false, animated);
  if (isViewLoaded()) {
    const auto root = view();
    if (previous && previous != top && previous->isViewLoaded()) previous->view()->removeFromSuperview();
    if (top) {
      const auto content = top->view();
      content->setFrame(root->bounds());
      content->setAutoresizingMask(AutoresizingMask::kFlexibleWidth | AutoresizingMask::kFlexibleHeight);
      // Index 0 puts the content behind the bar; it fills the whole root, including the area under
      // the bar.
      root->insertSubviewAtIndex(content, 0);
    }
  }
  UpdateBar();
  if (top && isAppeared()) top->setAppearance(true, animated);
}

void NavigationController::pushViewController(const std::shared_ptr<ViewController>& controller, bool animated) {
  OX_MAIN_THREAD_ONLY();
  if (!controller) return;
  const auto stack = childViewControllers();
  // Checked before anything changes, so the stack is intact when this throws.
  if (std::find(stack.begin(), stack.end(), controller) != stack.end()) {
    throw PlatformException(kInvalidArgumentException,
                            "a controller pushed that is already on the navigation stack: " + controller->className());
  }
  // Read before the child is added; afterwards the new controller would be the top.
  const auto previous = topViewController();
  addChildViewController(controller);
  ShowTop(previous, animated);
  controller->didMoveToParentViewController(this);
}

std::shared_ptr<ViewController> NavigationController::popViewControllerAnimated(bool animated) {
  OX_MAIN_THREAD_ONLY();
  const auto stack = childViewControllers();
  // The root is never popped, and an empty stack gives null too.
  if (stack.size() < 2) return nullptr;
  const auto popped = stack.back();
  // Told while it is still on the stack, before it loses its parent.
  if (isAppeared()) popped->setAppearance(false, animated);
  popped->willMoveToParentViewController(nullptr);
  popped->removeFromParentViewController();
  ShowTop(popped, animated);
  return popped;
}

std::vector<std::shared_ptr<ViewController>> NavigationController::popToViewController(
    const std::shared_ptr<ViewController>& controller, bool animated) {
  OX_MAIN_THREAD_ONLY();
  const auto stack = childViewControllers();
  const auto at = std::find(stack.begin(), stack.end(), controller);
  // Nothing is popped when the controller is not on the stack or is already the top.
  if (at == stack.end() || at + 1 == stack.end()) return {};
  // With A, B, C, D and the target B this holds C and D. The loop below removes D first, then C,
  // and the copied pointers keep them alive meanwhile.
  std::vector<std::shared_ptr<ViewController>> popped(at + 1, stack.end());
  const auto previous = stack.back();
  // Only the old top was on show, so the controllers between it and the target get no appearance
  // change.
  if (isAppeared()) previous->setAppearance(false, animated);
  for (auto it = popped.rbegin(); it != popped.rend(); ++it) {
    (*it)->willMoveToParentViewController(nullptr);
    (*it)->removeFromParentViewController();
  }
  ShowTop(previous, animated);
  return popped;
}

std::vector<std::shared_ptr<ViewController>> NavigationController::popToRootViewControllerAnimated(bool animated) {
  const auto stack = viewControllers();
  if (stack.empty()) return {};
  return popToViewController(stack.front(), animated);
}

void NavigationController::setViewControllers(std::vector<std::shared_ptr<ViewController>> controllers,
                                              bool animated) {
  OX_MAIN_THREAD_ONLY();
  // Needed by ShowTop after the list has changed, even if this controller is no longer in it.
  const auto previous = topViewController();
  for (const auto& old : childViewControllers()) {
    // Going from A, B to A, C removes only B here; A keeps its place as a child.
    if (std::find(controllers.begin(), controllers.end(), old) == controllers.end()) {
      if (old == previous && isAppeared()) old->setAppearance(false, animated);
      if (old->isViewLoaded()) old->view()->removeFromSuperview();
      old->removeFromParentViewController();
    }
  }
  for (const auto& controller : controllers) addChildViewController(controller);
  ShowTop(previous, animated);
}

std::vector<std::shared_ptr<ViewController>> NavigationController::viewControllers() const {
  OX_MAIN_THREAD_ONLY();
  return childViewControllers();
}

std::shared_ptr<ViewController> NavigationController::topViewController() const {
  OX_MAIN_THREAD_ONLY();
  const auto& stack = childViewControllers();
  return stack.empty() ? nullptr : stack.back();
}

std::shared_ptr<ViewController> NavigationController::visibleViewController() const {
  OX_MAIN_THREAD_ONLY();
  if (auto presented = presentedViewController()) return presented;
  return topViewController();
}

bool NavigationController::isNavigationBarHidden() const {
  OX_MAIN_THREAD_ONLY();
  return barHidden_;
}

void NavigationController::setNavigationBarHidden(bool hidden, bool animated) {
  OX_MAIN_THREAD_ONLY();
  barHidden_ = hidden;
  // The flag is only recorded: the bar hides or shows at once.
  lastBarChangeAnimated_ = animated;
  if (bar_) bar_->setHidden(hidden);
}

bool NavigationController::lastNavigationBarChangeAnimated() const {
  OX_MAIN_THREAD_ONLY();
  return lastBarChangeAnimated_;
}

// The lower controllers do not count, as their views are out of the hierarchy while another is on
// top.
std::vector<std::shared_ptr<ViewController>> NavigationController::visibleChildViewControllers() const {
  const auto top = topViewController();
  if (!top) return {};
  return {top};
}

}  // namespace oxplatform
