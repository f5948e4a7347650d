#pragma once
// A navigation controller: a stack of controllers, the top one's view shown
// under a navigation bar (20 points from the top, 44 high) that shows the
// top controller's navigation item. Pushes and pops change the appearance of
// the controllers involved when the navigation controller is on screen.
#include "platform/ui/Toolbar.h"
#include "platform/ui/ViewController.h"

#include <functional>
#include <memory>

namespace oxplatform {

class NavigationController : public ViewController {
 public:
  NavigationController();
  // Makes its navigation bar with the factory (given the bar's frame): a
  // navigation controller of a bar class of its own.
  using NavigationBarFactory = std::function<std::shared_ptr<NavigationBar>(Rect frame)>;
  explicit NavigationController(NavigationBarFactory barFactory);
  // A navigation controller (of the class T) with the root controller.
  template <class T = NavigationController>
  static std::shared_ptr<T> withRootViewController(const std::shared_ptr<ViewController>& root) {
    auto navigation = std::make_shared<T>();
    navigation->pushViewController(root, false);
    return navigation;
  }

  // Pushing a controller that is already on the stack raises.
  void pushViewController(const std::shared_ptr<ViewController>& controller, bool animated);
  // The popped controller; null when only the root is left.
  std::shared_ptr<ViewController> popViewControllerAnimated(bool animated);
  // The popped controllers, lowest first.
  std::vector<std::shared_ptr<ViewController>> popToRootViewControllerAnimated(bool animated);
  std::vector<std::shared_ptr<ViewController>> popToViewController(const std::shared_ptr<ViewController>& controller,
                                                                   bool animated);
  void setViewControllers(std::vector<std::shared_ptr<ViewController>> controllers, bool animated);
  std::vector<std::shared_ptr<ViewController>> viewControllers() const;
  std::shared_ptr<ViewController> topViewController() const;
  // What the user sees: a controller presented over the navigation
  // controller, else the top one.
  std::shared_ptr<ViewController> visibleViewController() const;

  std::shared_ptr<NavigationBar> navigationBar();
  bool isNavigationBarHidden() const;
  void setNavigationBarHidden(bool hidden, bool animated);
  // The animated flag of the last change of the bar's visibility.
  bool lastNavigationBarChangeAnimated() const;

  void loadView() override;

 protected:
  std::vector<std::shared_ptr<ViewController>> visibleChildViewControllers() const override;

 private:
  void ShowTop(const std::shared_ptr<ViewController>& previous, bool animated);
  void UpdateBar();

  NavigationBarFactory barFactory_;
  std::shared_ptr<NavigationBar> bar_;
  bool barHidden_ = false;
  bool lastBarChangeAnimated_ = false;
};

}  // namespace oxplatform
