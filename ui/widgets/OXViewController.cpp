/*
 * Translates the view tree once the base class has finished loading.
 */
#include "ui/widgets/OXViewController.h"

#include "ui/support/ViewTranslation.h"

namespace oxgui {

void OXViewController::viewDidLoad() {
  ViewController::viewDidLoad();
  Translate(*view());
}

}  // namespace oxgui
