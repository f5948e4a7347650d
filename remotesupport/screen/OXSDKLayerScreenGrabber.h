#pragma once
// The layer grabber: one frame of the application's own windows into a
// ScreenFrameBuffer, through each window's layer.
//
// grabScreen (not on the main thread): a bitmap context over the buffer
// (device RGB, 8 bits, 4 bytes a pixel, little-endian with the first byte
// skipped, origin at the bottom left as the platform's bitmaps have it) is
// filled opaque black over the screen's bounds. On the main thread the
// windows are chosen: the application's list (key window inserted at its
// level's place when missing), each one not hidden, on the given screen,
// whose frame for the status-bar orientation meets (0, 0, width, height).
// For each, two steps: its backdrop views made opaque, then the window drawn
// (grabKeyboard for "UITextEffectsWindow" and
// "_UIAlertNormalizingOverlayWindow", else grabWindow). Each step holds the
// window and the grabber weakly and does nothing once either is gone. Then
// the final step, and the caller waits.
//
// grabWindow flips the picture to the toolkit's top-left origin by the
// window screen's height and, below system version 8.0, turns it: by half of
// S1, the screen's orientation matrix, then back by half of S2 (S1 the
// screen's bounds exchanged in landscape, S2 the bounds); then the layer is
// rendered. grabKeyboard draws windows of the main screen only, flipped by
// the window's own height, never turned.
//
// Backdrop views ("_UIBackdropEffectView") keep their first recorded colour
// (CALayerHistory) and are drawn opaque from the first grab until the
// grabber goes, when their colours are restored on the main queue.
#include <memory>
#include <string>
#include <vector>

#include "remotesupport/screen/OXSDKScreenGrabberBase.h"

class CGContextWrapper;

namespace oxplatform {
class GraphicsContext;
class Window;
}  // namespace oxplatform

namespace oxremotesupport {

class OXSDKLayerScreenGrabber : public OXSDKScreenGrabberBase {
 public:
  static constexpr const char* kKeyboardWindowClass = "UITextEffectsWindow";
  static constexpr const char* kAlertOverlayWindowClass = "_UIAlertNormalizingOverlayWindow";

  static std::shared_ptr<OXSDKLayerScreenGrabber> Create(GrabbedWindows windows = {});
  ~OXSDKLayerScreenGrabber() override;

  bool grabScreen(const oxplatform::Screen& screen, oxplatform::Size size,
                  const std::shared_ptr<oxgui::SharedPointerContainer>& buffer) override;
  // Main thread.
  virtual void grabWindow(oxplatform::Window& window, oxplatform::GraphicsContext& context);
  virtual void grabKeyboard(oxplatform::Window& window, oxplatform::GraphicsContext& context);
  virtual void disableAdvancedTransparencyinWindow(oxplatform::Window& window);
  // Every window's recorded backdrop colours back (main thread).
  static void restoreAdvancedTransparency(const std::vector<std::shared_ptr<oxplatform::Window>>& windows);

 protected:
  explicit OXSDKLayerScreenGrabber(GrabbedWindows windows);

  // A window chosen for a grab.
  struct Chosen {
    std::weak_ptr<oxplatform::Window> window;
    bool keyboard = false;
  };
  // The grab's steps over the chosen windows, with the context made and
  // prepared by the caller; false when the windows could not be chosen.
  bool GrabChosen(const std::vector<Chosen>& chosen, const std::shared_ptr<CGContextWrapper>& context);
  // A bitmap context over the container's ScreenFrameBuffer; null without one.
  static oxplatform::GraphicsContext* CreateContext(const std::shared_ptr<oxgui::SharedPointerContainer>& buffer);
  // Backdrop views of the window made opaque, their colour recorded once.
  static void DisableBackdrops(oxplatform::Window& window);
  // Schedules the restoration of every window's backdrops on the main queue.
  void ScheduleRestore() const;
};

}  // namespace oxremotesupport
