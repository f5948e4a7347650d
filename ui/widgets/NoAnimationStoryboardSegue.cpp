/*
 * Does nothing when the segue has no source or the source is in no navigation controller.
 */
#include "ui/widgets/NoAnimationStoryboardSegue.h"

#include "platform/ui/NavigationController.h"

namespace oxgui {

void NoAnimationStoryboardSegue::perform() {
  if (!sourceViewController()) return;
  if (const auto navigation = sourceViewController()->navigationController()) {
    navigation->pushViewController(destinationViewController(), false);
  }
}

}  // namespace oxgui
