/*
 * Gives the tab bar its look at load and keeps the children's tab items in step with their traits.
 * Items are rebuilt at each appearance and after a trait change, through one factory shared by all
 * controllers; segues go both ways through the transition manager and are ignored without one.
 */
#include "ui/widgets/OXTabBarController.h"

#include "core/settings/DeviceDescription.h"
#include "platform/MainQueue.h"

namespace oxgui {
namespace {

std::mutex g_factoryMutex;
std::shared_ptr<TabBarItemFactory> g_factory;

// Returns a copy taken under the lock, so the factory stays alive during a rebuild even if it is
// replaced meanwhile, and is called without the lock held.
std::shared_ptr<TabBarItemFactory> Factory() {
  std::lock_guard lock(g_factoryMutex);
  return g_factory;
}

}  // namespace

void OXTabBarController::SetTabBarItemFactory(std::shared_ptr<TabBarItemFactory> factory) {
  std::lock_guard lock(g_factoryMutex);
  g_factory = std::move(factory);
}

void OXTabBarController::viewDidLoad() {
  TabBarController::viewDidLoad();
  tabBar()->setTranslucent(false);
  tabBar()->setBackgroundImage(oxplatform::Image::imageNamed("tabbar-background.png"));
}

void OXTabBarController::viewWillAppear(bool animated) {
  TabBarController::viewWillAppear(animated);
  updateTabBarItems();
}

unsigned OXTabBarController::supportedInterfaceOrientations() const {
  return UIDeviceDeviceType::isIPhone() ? oxplatform::InterfaceOrientationMask::kPortrait
                                        : oxplatform::InterfaceOrientationMask::kAll;
}

void OXTabBarController::willTransitionToTraitCollection(const oxplatform::TraitCollection& collection) {
  TabBarController::willTransitionToTraitCollection(collection);
  const std::weak_ptr<OXTabBarController> weak = SharedAs<OXTabBarController>();
  // The children's own traits are read in the rebuild, and they are still the old ones during this
  // call. The weak pointer lets a controller that is gone by then be skipped.
  oxplatform::PostToMainQueue([weak] {
    if (const auto self = weak.lock()) self->updateTabBarItems();
  });
}

void OXTabBarController::updateTabBarItems() {
  const std::shared_ptr<TabBarItemFactory> factory = Factory();
  if (!factory) return;
  for (const auto& child : viewControllers()) {
    const std::shared_ptr<oxplatform::TabBarItem> old = child->tabBarItem();
    // The type is read back from the current item's tag, so the factory's items must carry their
    // type as tag for the next rebuild. A child without an item asks for type 0; an empty result
    // keeps the old item.
    if (auto item = factory->createTabBarButtomItemWithType(old ? old->tag() : 0, child->traitCollection())) {
      child->setTabBarItem(std::move(item));
    }
  }
}

void OXTabBarController::prepareForSegue(oxplatform::StoryboardSegue& segue, const void* sender) {
  if (m_transitionManager) m_transitionManager->transitionWithSegue(segue, sender);
}

void OXTabBarController::unwindShowTabBarController(oxplatform::StoryboardSegue& segue) {
  if (m_transitionManager) m_transitionManager->transitionWithSegue(segue, nullptr);
}

}  // namespace oxgui
