/*
 * Clears the background and turns opacity off, so that what lies behind shows through.
 */
#include "ui/widgets/OXBarButtonItemContainer.h"

#include "platform/ui/Drawing.h"

namespace oxgui {

OXBarButtonItemContainer::OXBarButtonItemContainer(oxplatform::Rect frame) : Toolbar(frame) {
  setBackgroundColor(oxplatform::ClearColor());
  setOpaque(false);
  setTranslucent(true);
}

}  // namespace oxgui
