#pragma once
// The interface library's tab bar controller: an opaque tab bar on
// "tabbar-background.png", tab items rebuilt for each trait collection by the
// application's item factory, and segues handed to a transition manager.
// Neither the factory nor the transition manager belongs to this library: a
// user of the controller supplies both.

#include <memory>
#include <mutex>

#include "platform/ui/Storyboard.h"
#include "platform/ui/TabBarController.h"

namespace oxgui {

class TransitionBaseProtocol {
 public:
  virtual ~TransitionBaseProtocol() = default;
  virtual void transitionWithSegue(oxplatform::StoryboardSegue& segue, const void* sender) = 0;
};

// The tab bar item of a type (the old item's tag) for the traits.
class TabBarItemFactory {
 public:
  virtual ~TabBarItemFactory() = default;
  virtual std::shared_ptr<oxplatform::TabBarItem> createTabBarButtomItemWithType(
      int type, const oxplatform::TraitCollection& traits) = 0;
};

class OXTabBarController : public oxplatform::TabBarController {
 public:
  // The application's factory (empty: the items stay as they are).
  static void SetTabBarItemFactory(std::shared_ptr<TabBarItemFactory> factory);

  std::shared_ptr<TransitionBaseProtocol> transitionManager() const { return m_transitionManager; }
  void setTransitionManager(std::shared_ptr<TransitionBaseProtocol> manager) {
    m_transitionManager = std::move(manager);
  }

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  bool shouldAutorotate() const override { return true; }
  // Portrait only on a phone, all four elsewhere.
  unsigned supportedInterfaceOrientations() const override;
  // The items are rebuilt on a later pass of the main queue.
  void willTransitionToTraitCollection(const oxplatform::TraitCollection& collection) override;
  // Each child's tab item replaced by the factory's for its tag and traits.
  void updateTabBarItems();
  void prepareForSegue(oxplatform::StoryboardSegue& segue, const void* sender) override;
  void unwindShowTabBarController(oxplatform::StoryboardSegue& segue);

 private:
  std::shared_ptr<TransitionBaseProtocol> m_transitionManager;
};

}  // namespace oxgui
