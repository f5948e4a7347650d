/*
 * Gathers the view's frame, the system version and the status bar orientation, and hands them to a
 * rule that depends on its arguments alone.
 */
#include "ui/bridges/UIViewOrientation.h"

#include "core/settings/DeviceDescription.h"
#include "platform/Application.h"

#include <utility>

namespace oxgui {

oxplatform::Rect UIViewOrientation::frameForCurrentStatusBarOrientation(const oxplatform::View& view) {
  return frameForOrientation(view.frame(), UIDeviceOSVersion::systemVersionIsLessThan(8, 0),
                             oxplatform::Application::Shared().statusBarOrientation());
}

oxplatform::Rect UIViewOrientation::frameForOrientation(oxplatform::Rect frame, bool systemBelow8,
                                                        oxplatform::InterfaceOrientation orientation) {
  // For example, {10, 20, 300, 400} becomes {20, 10, 400, 300}.
  if (systemBelow8 && oxplatform::IsLandscape(orientation)) {
    std::swap(frame.x, frame.y);
    std::swap(frame.width, frame.height);
  }
  return frame;
}

}  // namespace oxgui
