#pragma once
// The grabber that draws each window with the toolkit's view-hierarchy
// drawing. It grabs as the layer grabber does, apart from what it overrides:
// the buffer is cleared (every byte 0) instead of filled black; a window is
// drawn only when its frame for the status-bar orientation lies wholly
// inside (0, 0, width, height); only "UITextEffectsWindow" counts as the
// keyboard; and windows of other screens than the main one are not drawn.
//
// Drawing one window: flip by the height of the window screen's bounds for
// the status-bar orientation, then turn (grabWindow below 8.0, grabKeyboard
// from 8.0): move to the window's centre (x and y exchanged in landscape),
// the screen's orientation matrix, back by the centre itself; grabWindow then
// applies the window's transform. The window is drawn over its bounds with
// drawViewHierarchyInRect; a drawing that fails is logged "CANNOT RENDER
// WITHOUT ERROR !!!" and the grab goes on. One point is one pixel.
#include <memory>
#include <vector>

#include "remotesupport/screen/OXSDKLayerScreenGrabber.h"

namespace oxremotesupport {

class OXSDKScreenGrabberIOS7 : public OXSDKLayerScreenGrabber {
 public:
  static std::shared_ptr<OXSDKScreenGrabberIOS7> Create(GrabbedWindows windows = {});
  ~OXSDKScreenGrabberIOS7() override;

  bool grabScreen(const oxplatform::Screen& screen, oxplatform::Size size,
                  const std::shared_ptr<oxgui::SharedPointerContainer>& buffer) override;
  void grabWindow(oxplatform::Window& window, oxplatform::GraphicsContext& context) override;
  void grabKeyboard(oxplatform::Window& window, oxplatform::GraphicsContext& context) override;
  void disableAdvancedTransparencyinWindow(oxplatform::Window& window) override;
  static void restoreAdvancedTransparency(const std::vector<std::shared_ptr<oxplatform::Window>>& windows);

 private:
  explicit OXSDKScreenGrabberIOS7(GrabbedWindows windows);
  void Draw(oxplatform::Window& window, oxplatform::GraphicsContext& context, bool keyboard);
};

}  // namespace oxremotesupport
