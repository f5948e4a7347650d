/*
 * Draws a linear gradient along the vertical line through the middle of the bounds, so the colour
 * varies with height alone; without a current graphics context nothing is drawn.
 */
#include "ui/widgets/KQBackgroundView.h"

#include "platform/ui/Drawing.h"

namespace oxgui {

void KQBackgroundView::drawRect(oxplatform::Rect) {
  oxplatform::GraphicsContext* context = oxplatform::CurrentGraphicsContext();
  if (!context) return;
  const oxplatform::Rect area = bounds();
  oxplatform::Gradient gradient;
  gradient.colors = {oxplatform::ColorWithRGB255(5, 100, 200), oxplatform::ColorWithRGB255(20, 165, 250)};
  gradient.locations = {0, 1};
  const double middle = area.x + area.width / 2;
  context->drawLinearGradient(gradient, {middle, area.y}, {middle, area.y + area.height});
}

}  // namespace oxgui
