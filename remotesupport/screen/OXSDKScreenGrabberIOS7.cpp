/*
 * Grabs windows by drawing their view hierarchy, reusing the layer grabber's queue and its opaque
 * backdrops. grabScreen prepares a cleared context and chooses the windows on the main thread; the
 * inherited GrabChosen then calls back into the virtual methods overridden here. Both drawing
 * methods end in Draw, where the keyboard flag and the system version decide which transforms
 * apply.
 */
#include "remotesupport/screen/OXSDKScreenGrabberIOS7.h"

#include <string>
#include <utility>
#include <vector>

#include "core/runtime/PlatformHelpers.h"
#include "core/settings/CGContextWrapper.h"
#include "core/settings/DeviceDescription.h"
#include "platform/Application.h"
#include "platform/GraphicsContext.h"
#include "platform/MainQueue.h"
#include "platform/ui/Window.h"
#include "ui/bridges/UIViewOrientation.h"

namespace oxremotesupport {
namespace {

bool Contains(const oxplatform::Rect& outer, const oxplatform::Rect& inner) {
  // Shared edges count as inside. For an outer 320 by 568, an inner rectangle of the same size
  // passes, while one at y 548 and 40 high ends at 588 and fails; an empty one is refused.
  return !inner.isEmpty() && inner.minX() >= outer.minX() && inner.minY() >= outer.minY() &&
         inner.maxX() <= outer.maxX() && inner.maxY() <= outer.maxY();
}

}  // namespace

std::shared_ptr<OXSDKScreenGrabberIOS7> OXSDKScreenGrabberIOS7::Create(GrabbedWindows windows) {
  return std::shared_ptr<OXSDKScreenGrabberIOS7>(new OXSDKScreenGrabberIOS7(std::move(windows)));
}

OXSDKScreenGrabberIOS7::OXSDKScreenGrabberIOS7(GrabbedWindows windows) : OXSDKLayerScreenGrabber(std::move(windows)) {}

// The base's destructor schedules the restoration of the backdrops.
OXSDKScreenGrabberIOS7::~OXSDKScreenGrabberIOS7() = default;

bool OXSDKScreenGrabberIOS7::grabScreen(const oxplatform::Screen& screen, oxplatform::Size size,
                                        const std::shared_ptr<oxgui::SharedPointerContainer>& buffer) {
  if (RefusedOnMainThread()) return false;
  oxplatform::GraphicsContext* context = CreateContext(buffer);
  if (!context) return false;
  const auto wrapper = std::make_shared<CGContextWrapper>(context);
  oxplatform::ContextRelease(context);  // the wrapper keeps it

  const oxplatform::Rect area{0, 0, size.width, size.height};
  // Areas that no window covers stay zero, and nothing of an earlier frame in the same buffer
  // shows through there.
  context->clearRect(area);

  std::vector<Chosen> chosen;
  const bool chose = oxplatform::PerformOnMainThreadAndWait([&] {
    const bool below8 = SystemVersionBelow8();
    const auto orientation = oxplatform::Application::Shared().statusBarOrientation();
    for (const auto& window : WindowsWithKeyWindow()) {
      if (window->isHidden() || !(window->screen() == screen)) continue;
      const oxplatform::Rect frame = oxgui::UIViewOrientation::frameForOrientation(window->frame(), below8, orientation);
      if (!Contains(area, frame)) continue;
      // The flag selects grabKeyboard. The alert overlay window is not flagged here, so it goes
      // through grabWindow, unlike in the layer grabber.
      chosen.push_back({window, window->className() == kKeyboardWindowClass});
    }
  });
  if (!chose) return false;
  return GrabChosen(chosen, wrapper);
}

void OXSDKScreenGrabberIOS7::grabWindow(oxplatform::Window& window, oxplatform::GraphicsContext& context) {
  Draw(window, context, false);
}

void OXSDKScreenGrabberIOS7::grabKeyboard(oxplatform::Window& window, oxplatform::GraphicsContext& context) {
  Draw(window, context, true);
}

void OXSDKScreenGrabberIOS7::Draw(oxplatform::Window& window, oxplatform::GraphicsContext& context, bool keyboard) {
  // Returns before the context is pushed or saved, so the push and pop stay balanced.
  if (!window.screen().isMainScreen()) return;
  oxplatform::PushCurrentContext(&context);
  context.saveGState();
  context.translateCTM(0, window.screen().bounds().height);
  context.scaleCTM(1, -1);
  // True for an ordinary window below 8.0 and for the keyboard from 8.0 on; the other two
  // combinations are drawn without the turn.
  if (keyboard != SystemVersionBelow8()) {
    const auto orientation = oxplatform::Application::Shared().statusBarOrientation();
    const oxplatform::Point center = window.center();
    // In landscape a centre of (160, 284) gives the target (284, 160). Points are first moved back
    // by the centre, then go through the matrix, then move to the target.
    const oxplatform::Point to = oxplatform::IsLandscape(orientation) ? oxplatform::Point{center.y, center.x} : center;
    context.translateCTM(to.x, to.y);
    context.concatCTM(UIScreenScreenFrame::orientationMatrix(orientation));
    context.translateCTM(-center.x, -center.y);
  }
  // Added last, so the window's own transform acts on its coordinates before the turn and the
  // flip.
  if (!keyboard) context.concatCTM(window.transform());
  // A failure is only logged: the step still ends normally, the context state is restored, and
  // grabScreen can report success.
  if (!window.drawViewHierarchyInRect(window.bounds(), false)) oxhelper::SystemLog(L"CANNOT RENDER WITHOUT ERROR !!!");
  context.restoreGState();
  oxplatform::PopCurrentContext();
}

void OXSDKScreenGrabberIOS7::disableAdvancedTransparencyinWindow(oxplatform::Window& window) {
  DisableBackdrops(window);
}

void OXSDKScreenGrabberIOS7::restoreAdvancedTransparency(const std::vector<std::shared_ptr<oxplatform::Window>>& windows) {
  // A static method hides the base's and does not override it; the restoration posted by the base
  // destructor calls the base's version directly.
  OXSDKLayerScreenGrabber::restoreAdvancedTransparency(windows);
}

}  // namespace oxremotesupport
