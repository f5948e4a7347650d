#pragma once
// A view's frame that follows the status bar on systems below 8.0, which
// report frames in portrait coordinates.
#include "platform/Application.h"
#include "platform/Geometry.h"
#include "platform/ui/View.h"

namespace oxgui {

class UIViewOrientation {
 public:
  // The frame; below 8.0 with a landscape status bar, x and y exchanged and
  // width and height exchanged.
  static oxplatform::Rect frameForCurrentStatusBarOrientation(const oxplatform::View& view);
  // The rule itself, for a system below 8.0 or not and a status-bar orientation.
  static oxplatform::Rect frameForOrientation(oxplatform::Rect frame, bool systemBelow8,
                                              oxplatform::InterfaceOrientation orientation);
};

}  // namespace oxgui
