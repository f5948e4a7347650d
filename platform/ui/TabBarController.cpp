/*
 * Shows one child controller's view at a time above a bar of the children's items. The children
 * live in the base class; this class adds only the selected index, the bar and the view now shown.
 * A change of selection runs in a fixed order: the old controller is told it disappears, the index
 * changes, ShowSelected swaps the views, RefreshTabBar updates the bar, and the new controller is
 * told it appears.
 */
#include "platform/ui/TabBarController.h"

#include "platform/Screen.h"
#include "platform/ui/MainThreadOnly.h"

#include <algorithm>

namespace oxplatform {

TabBarController::TabBarController() = default;

void TabBarController::loadView() {
  OX_MAIN_THREAD_ONLY();
  auto root = std::make_shared<View>(Screen::mainScreen().bounds());
  root->setAutoresizingMask(AutoresizingMask::kFlexibleWidth | AutoresizingMask::kFlexibleHeight);
  // ShowSelected returns early while no view is loaded, so the root is adopted before it is
  // called.
  AdoptView(root);
  root->addSubview(tabBar());
  ShowSelected();
}

std::shared_ptr<TabBar> TabBarController::tabBar() {
  OX_MAIN_THREAD_ONLY();
  if (!tabBar_) {
    const Rect screen = Screen::mainScreen().bounds();
    tabBar_ = std::make_shared<TabBar>(Rect{0, screen.height - 49, screen.width, 49});
    tabBar_->setAutoresizingMask(AutoresizingMask::kFlexibleWidth | AutoresizingMask::kFlexibleTopMargin);
    // Controllers may have been set before the bar existed; this gives the new bar their items.
    // tabBar_ is assigned first because RefreshTabBar does nothing without it.
    RefreshTabBar();
  }
  return tabBar_;
}

void TabBarController::RefreshTabBar() {
  if (!tabBar_) return;
  std::vector<std::shared_ptr<TabBarItem>> items;
  for (const auto& controller : childViewControllers()) items.push_back(controller->tabBarItem());
  tabBar_->setItems(items);
  tabBar_->setSelectedItem(selected_ < items.size() ? items[selected_] : nullptr);
}

void TabBarController::ShowSelected() {
  if (!isViewLoaded()) return;
  const auto root = view();
  if (shownView_) shownView_->removeFromSuperview();
  shownView_.reset();
  if (const auto selected = selectedViewController()) {
    // Asking for the view may load it, so a tab's view is first needed here, when it is selected
    // while the root is loaded.
    shownView_ = selected->view();
    const Rect own = root->bounds();
    // The bar's 49 points are left free: a root 480 high gives the child a height of 431.
    shownView_->setFrame({0, 0, own.width, own.height - 49});
    shownView_->setAutoresizingMask(AutoresizingMask::kFlexibleWidth | AutoresizingMask::kFlexibleHeight);
    // Index 0 puts the view behind the tab bar, which stays on top.
    root->insertSubviewAtIndex(shownView_, 0);
  }
}

void TabBarController::setViewControllers(std::vector<std::shared_ptr<ViewController>> controllers, bool animated) {
  OX_MAIN_THREAD_ONLY();
  const auto previous = selectedViewController();
  if (previous && isAppeared()) previous->setAppearance(false, animated);
  for (const auto& old : childViewControllers()) old->removeFromParentViewController();
  for (const auto& controller : controllers) addChildViewController(controller);
  // The old index may not exist among the new controllers; with an empty list, 0 simply selects
  // nothing.
  selected_ = 0;
  ShowSelected();
  RefreshTabBar();
  if (const auto selected = selectedViewController(); selected && isAppeared()) selected->setAppearance(true, animated);
}

std::vector<std::shared_ptr<ViewController>> TabBarController::viewControllers() const {
  OX_MAIN_THREAD_ONLY();
  return childViewControllers();
}

size_t TabBarController::selectedIndex() const {
  OX_MAIN_THREAD_ONLY();
  return selected_;
}

void TabBarController::setSelectedIndex(size_t index) {
  OX_MAIN_THREAD_ONLY();
  // Choosing the current tab again returns here, so its controller gets no second round of
  // appearance calls.
  if (index >= childViewControllers().size() || index == selected_) return;
  const auto previous = selectedViewController();
  if (previous && isAppeared()) previous->setAppearance(false, false);
  selected_ = index;
  ShowSelected();
  RefreshTabBar();
  if (const auto selected = selectedViewController(); selected && isAppeared()) selected->setAppearance(true, false);
}

std::shared_ptr<ViewController> TabBarController::selectedViewController() const {
  OX_MAIN_THREAD_ONLY();
  const auto& children = childViewControllers();
  return selected_ < children.size() ? children[selected_] : nullptr;
}

std::vector<std::shared_ptr<ViewController>> TabBarController::visibleChildViewControllers() const {
  const auto selected = selectedViewController();
  if (!selected) return {};
  return {selected};
}

}  // namespace oxplatform
