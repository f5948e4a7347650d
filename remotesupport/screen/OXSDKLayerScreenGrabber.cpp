/*
 * Renders the application's windows into a caller's frame buffer by queueing two steps per chosen
 * window, backdrops made opaque and then drawing, over one shared bitmap context. grabScreen runs
 * on the caller's thread: it blackens the context, has the main thread choose the windows, then
 * GrabChosen queues the steps and blocks until the queue has finished or failed. Because the steps
 * share one context, their order decides which window lies on top. The recoloured backdrops
 * outlast a single grab; the destructor posts their restoration.
 */
#include "remotesupport/screen/OXSDKLayerScreenGrabber.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "core/settings/CGContextWrapper.h"
#include "core/settings/DeviceDescription.h"
#include "core/settings/LayerHistory.h"
#include "platform/Application.h"
#include "platform/GraphicsContext.h"
#include "platform/MainQueue.h"
#include "platform/ui/BackdropEffectView.h"
#include "platform/ui/Window.h"
#include "remotesupport/screen/GrabQueueUtility.h"
#include "remotesupport/screen/ScreenFrameBuffer.h"
#include "ui/bridges/SharedPointerContainer.h"
#include "ui/bridges/UIViewOrientation.h"
#include "ui/bridges/UIViewSubviews.h"

namespace oxremotesupport {

std::shared_ptr<OXSDKLayerScreenGrabber> OXSDKLayerScreenGrabber::Create(GrabbedWindows windows) {
  return std::shared_ptr<OXSDKLayerScreenGrabber>(new OXSDKLayerScreenGrabber(std::move(windows)));
}

OXSDKLayerScreenGrabber::OXSDKLayerScreenGrabber(GrabbedWindows windows) : OXSDKScreenGrabberBase(std::move(windows)) {}

OXSDKLayerScreenGrabber::~OXSDKLayerScreenGrabber() { ScheduleRestore(); }

void OXSDKLayerScreenGrabber::ScheduleRestore() const {
  // The block copies the window readers and never captures this, because it runs after the
  // destructor that posted it may have finished.
  oxplatform::PostToMainQueue([windows = Windows()] {
    auto all = windows.windows ? windows.windows() : oxplatform::Window::windows();
    const auto key = windows.keyWindow ? windows.keyWindow() : oxplatform::Window::keyWindow();
    // The key window may simply go to the end here, since restoring colours does not depend on the
    // stacking order.
    if (key && std::find(all.begin(), all.end(), key) == all.end()) all.push_back(key);
    restoreAdvancedTransparency(all);
  });
}

oxplatform::GraphicsContext* OXSDKLayerScreenGrabber::CreateContext(
    const std::shared_ptr<oxgui::SharedPointerContainer>& buffer) {
  const auto frame = buffer ? buffer->sharedPointerAs<ScreenFrameBuffer>() : nullptr;
  if (!frame) return nullptr;
  oxplatform::BitmapLayout layout;
  layout.data = frame->pixels();
  layout.width = frame->width();
  layout.height = frame->height();
  layout.bitsPerComponent = 8;
  // Four bytes a pixel and no row padding, so a frame 320 pixels wide has rows of 1280 bytes; the
  // ScreenFrameBuffer must be laid out the same way.
  layout.bytesPerRow = layout.width * 4;
  layout.colorSpace = oxplatform::CreateDeviceRGBColorSpace();
  layout.bitmapInfo = oxplatform::BitmapInfo::kByteOrder32Little | oxplatform::BitmapInfo::kAlphaNoneSkipFirst;
  layout.originAtBottomLeft = true;
  return oxplatform::GraphicsContext::CreateBitmap(layout);
}

bool OXSDKLayerScreenGrabber::grabScreen(const oxplatform::Screen& screen, oxplatform::Size size,
                                         const std::shared_ptr<oxgui::SharedPointerContainer>& buffer) {
  if (RefusedOnMainThread()) return false;
  oxplatform::GraphicsContext* context = CreateContext(buffer);
  if (!context) return false;
  const auto wrapper = std::make_shared<CGContextWrapper>(context);
  // Gives up the creation reference only after the wrapper exists. The raw pointer used below
  // stays valid through the wrapper, which the queued drawing steps also share.
  oxplatform::ContextRelease(context);  // the wrapper keeps it

  oxplatform::PushCurrentContext(context);
  // The saved state keeps the black fill colour from leaking into the window drawing, which uses
  // the same context later.
  context->saveGState();
  context->setFillColor(oxplatform::MakeColor(0, 0, 0, 1));
  context->fillRect(UIScreenScreenFrame::boundsForCurrentStatusBarOrientation());
  context->restoreGState();
  oxplatform::PopCurrentContext();

  std::vector<Chosen> chosen;
  const oxplatform::Rect area{0, 0, size.width, size.height};
  // The block may capture locals by reference because this thread waits for it. A false result
  // means the choice was not made, so the grab stops before queueing anything.
  const bool chose = oxplatform::PerformOnMainThreadAndWait([&] {
    const bool below8 = SystemVersionBelow8();
    const auto orientation = oxplatform::Application::Shared().statusBarOrientation();
    for (const auto& window : WindowsWithKeyWindow()) {
      if (window->isHidden() || !(window->screen() == screen)) continue;
      const oxplatform::Rect frame = oxgui::UIViewOrientation::frameForOrientation(window->frame(), below8, orientation);
      // Overlapping the area is enough: with an area of 320 by 568, a window at y 548 and 40 high
      // is still chosen and drawn in part.
      if (!frame.intersects(area)) continue;
      const std::string name = window->className();
      chosen.push_back({window, name == kKeyboardWindowClass || name == kAlertOverlayWindowClass});
    }
  });
  if (!chose) return false;
  return GrabChosen(chosen, wrapper);
}

bool OXSDKLayerScreenGrabber::GrabChosen(const std::vector<Chosen>& chosen,
                                         const std::shared_ptr<CGContextWrapper>& context) {
  // The queue belongs to the grabber, so blocks holding it strongly would keep it alive through
  // its own queue. The cast is needed because shared_from_this yields the base type.
  const std::weak_ptr<OXSDKLayerScreenGrabber> weakSelf =
      std::static_pointer_cast<OXSDKLayerScreenGrabber>(shared_from_this());
  // The windows come back to front, so a later one paints over an earlier one. With no window
  // chosen, only the final step runs and the frame stays black.
  for (const Chosen& one : chosen) {
    grabQueueUtility()->addBlockToQueue([weakSelf, window = one.window] {
      const auto self = weakSelf.lock();
      const auto target = window.lock();
      if (self && target) self->disableAdvancedTransparencyinWindow(*target);
    });
    // Queued after the window's backdrop step, so that the layer is already opaque when it is
    // rendered. The context is captured by shared pointer and lives as long as the block needs it.
    grabQueueUtility()->addBlockToQueue([weakSelf, window = one.window, keyboard = one.keyboard, context] {
      const auto self = weakSelf.lock();
      const auto target = window.lock();
      if (!self || !target || !context->context()) return;
      if (keyboard) {
        self->grabKeyboard(*target, *context->context());
      } else {
        self->grabWindow(*target, *context->context());
      }
    });
  }
  return waitUntilGrabbingFinished();
}

void OXSDKLayerScreenGrabber::grabWindow(oxplatform::Window& window, oxplatform::GraphicsContext& context) {
  oxplatform::PushCurrentContext(&context);
  context.saveGState();
  const auto orientation = oxplatform::Application::Shared().statusBarOrientation();
  const oxplatform::Rect screenBounds = window.screen().bounds();
  // Moving by the height and negating y maps y to height - y: with a height of 568, y 0 lands on
  // 568 and y 100 on 468.
  context.translateCTM(0, screenBounds.height);
  context.scaleCTM(1, -1);
  if (SystemVersionBelow8()) {
    oxplatform::Size s1 = screenBounds.size();
    const oxplatform::Size s2 = screenBounds.size();
    if (oxplatform::IsLandscape(orientation)) s1 = {screenBounds.height, screenBounds.width};
    // The transform added last acts first on a point. For 320 by 568 bounds in landscape, the
    // centre (160, 284) is moved to the origin, the orientation matrix is applied there, and the
    // origin then moves to (284, 160), the centre of the exchanged size.
    context.translateCTM(s1.width / 2, s1.height / 2);
    context.concatCTM(UIScreenScreenFrame::orientationMatrix(orientation));
    context.translateCTM(-s2.width / 2, -s2.height / 2);
  }
  window.renderInContext(context);
  context.restoreGState();
  oxplatform::PopCurrentContext();
}

void OXSDKLayerScreenGrabber::grabKeyboard(oxplatform::Window& window, oxplatform::GraphicsContext& context) {
  if (!window.screen().isMainScreen()) return;
  oxplatform::PushCurrentContext(&context);
  context.saveGState();
  context.translateCTM(0, window.bounds().height);
  context.scaleCTM(1, -1);
  window.renderInContext(context);
  context.restoreGState();
  oxplatform::PopCurrentContext();
}

void OXSDKLayerScreenGrabber::disableAdvancedTransparencyinWindow(oxplatform::Window& window) {
  DisableBackdrops(window);
}

void OXSDKLayerScreenGrabber::DisableBackdrops(oxplatform::Window& window) {
  for (const auto& view :
       oxgui::UIViewSubviews::getSubviewsWithClassName(window, oxplatform::BackdropEffectView::kClassName)) {
    oxplatform::Layer& layer = view->layer();
    // Records once only. A second grab finds the colour already opaque, and recording that would
    // lose the translucent one that has to come back.
    if (!CALayerHistory::didRecordBackgroundColorState(layer)) CALayerHistory::recordCurrentBackgroundColorState(layer);
    const oxplatform::ColorRef color = layer.backgroundColor();
    // A colour with alpha 0.3 keeps its components and gets alpha 1.0; a layer without a
    // background colour becomes opaque white.
    layer.setBackgroundColor(color ? oxplatform::ColorCopyWithAlpha(color, 1.0) : oxplatform::MakeColor(1, 1, 1, 1));
  }
}

void OXSDKLayerScreenGrabber::restoreAdvancedTransparency(
    const std::vector<std::shared_ptr<oxplatform::Window>>& windows) {
  for (const auto& window : windows) {
    for (const auto& view :
         oxgui::UIViewSubviews::getSubviewsWithClassName(*window, oxplatform::BackdropEffectView::kClassName)) {
      oxplatform::Layer& layer = view->layer();
      // Layers without a record were not recoloured here, so they are left as they are.
      if (CALayerHistory::didRecordBackgroundColorState(layer)) CALayerHistory::restoreLastBackgroundColorState(layer);
    }
  }
}

}  // namespace oxremotesupport
