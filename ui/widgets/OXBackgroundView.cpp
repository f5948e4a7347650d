/*
 * Loads the shared image at most once and puts it in an image view that fills the background view
 * and lies behind its other subviews. Each layout pass then only picks the edge that the picture
 * sticks to.
 */
#include "ui/widgets/OXBackgroundView.h"

#include <mutex>

#include "platform/Application.h"
#include "platform/ui/Drawing.h"

namespace oxgui {
namespace {

oxplatform::ImageRef SharedBackgroundImage() {
  static std::once_flag once;
  static oxplatform::ImageRef image;
  // The flag is spent even if the load gives null, so a failed load is not tried again.
  std::call_once(once, [] { image = oxplatform::Image::imageNamed("background.png"); });
  return image;
}

}  // namespace

OXBackgroundView::OXBackgroundView(oxplatform::Rect frame) : View(frame) {
  m_backgroundView = std::make_shared<oxplatform::ImageView>(oxplatform::Rect{0, 0, frame.width, frame.height});
  m_backgroundView->setImage(SharedBackgroundImage());
  // The mask makes the image view follow size changes, because layoutSubviews sets its content
  // mode but not its frame.
  m_backgroundView->setAutoresizingMask(oxplatform::AutoresizingMask::kFlexibleWidth |
                                        oxplatform::AutoresizingMask::kFlexibleHeight);
  addSubview(m_backgroundView);
  sendSubviewToBack(m_backgroundView);
}

void OXBackgroundView::layoutSubviews() {
  const oxplatform::InterfaceOrientation orientation = oxplatform::Application::Shared().statusBarOrientation();
  const bool landscape = orientation == oxplatform::InterfaceOrientation::LandscapeRight ||
                         orientation == oxplatform::InterfaceOrientation::LandscapeLeft;
  m_backgroundView->setContentMode(landscape ? oxplatform::ContentMode::Left : oxplatform::ContentMode::Top);
}

}  // namespace oxgui
