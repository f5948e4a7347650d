/*
 * Prepares a loaded view for a container's constraints.
 */
#include "ui/widgets/ViewControllerForAutoResizing.h"

#include "platform/ui/View.h"

namespace oxgui {

void ViewControllerForAutoResizing::viewDidLoad() {
  ViewController::viewDidLoad();
  // Constraints made from the mask would conflict with the container's own.
  view()->setTranslatesAutoresizingMaskIntoConstraints(false);
}

}  // namespace oxgui
