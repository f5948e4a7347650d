/*
 * Chooses the navigation bar's white styling once, at load, by asking whether bars support a bar
 * tint; the background image is needed just for those that don't.
 */
#include "ui/widgets/RSNavigationController.h"

#include "platform/ui/Drawing.h"

namespace oxgui {

void RSNavigationController::viewDidLoad() {
  NavigationController::viewDidLoad();
  const std::shared_ptr<oxplatform::NavigationBar> bar = navigationBar();
  if (oxplatform::NavigationBar::supportsBarTintColor()) {
    bar->setBarTintColor(oxplatform::WhiteColor());
  } else {
    bar->setTintColor(oxplatform::WhiteColor());
    bar->setBackgroundImage(oxplatform::Image::imageNamed("nav_bg.png"));
  }
}

}  // namespace oxgui
