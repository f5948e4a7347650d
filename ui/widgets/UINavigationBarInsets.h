#pragma once
// The height of the bars above a screen's content.

#include "platform/Application.h"
#include "platform/Geometry.h"

namespace oxgui {

class UINavigationBarInsets {
 public:
  // Top: the navigation bar (44; 32 on a phone in landscape unless its screen
  // is 414 points high there) plus 20 for a shown status bar; 0 on a system
  // below 7.0. The other sides 0.
  static oxplatform::EdgeInsets getInsetsForNavigationAndStatusBar(oxplatform::InterfaceOrientation orientation);
};

}  // namespace oxgui
