#pragma once
// A tab bar controller: its controllers side by side, the selected one's
// view shown above a tab bar (49 points high at the bottom) of their tab bar
// items.
#include "platform/ui/Toolbar.h"
#include "platform/ui/ViewController.h"

namespace oxplatform {

class TabBarController : public ViewController {
 public:
  TabBarController();

  void setViewControllers(std::vector<std::shared_ptr<ViewController>> controllers, bool animated = false);
  std::vector<std::shared_ptr<ViewController>> viewControllers() const;
  size_t selectedIndex() const;
  void setSelectedIndex(size_t index);
  std::shared_ptr<ViewController> selectedViewController() const;
  // The bar at the bottom, 49 high; its items are the controllers' tab bar
  // items.
  std::shared_ptr<TabBar> tabBar();

  void loadView() override;

 protected:
  std::vector<std::shared_ptr<ViewController>> visibleChildViewControllers() const override;

 private:
  friend class ViewController;
  void RefreshTabBar();
  void ShowSelected();

  std::shared_ptr<TabBar> tabBar_;
  size_t selected_ = 0;
  std::shared_ptr<View> shownView_;
};

}  // namespace oxplatform
