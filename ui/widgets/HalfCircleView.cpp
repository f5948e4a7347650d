/*
 * Draws a control of two half discs standing on the middle of the bottom edge, and limits touches
 * to its shape. Layout computes the four arcs and the layer's mask from the frame, drawing fills
 * these arcs, and hit testing asks the mask. The mask functions also work on other views, and the
 * dragging code uses them for its first touch.
 */
#include "ui/widgets/HalfCircleView.h"

#include <numbers>

#include "platform/Layer.h"
#include "platform/ShapeLayer.h"
#include "platform/ui/Drawing.h"

namespace oxgui {

namespace {

oxplatform::Path HalfDisc(oxplatform::Point center, double radius) {
  return oxplatform::Path::arc(center, radius, std::numbers::pi, 0, true);
}

// Null when the layer has no mask as well as when its mask is of another kind. The layer keeps
// ownership, so the pointer must not outlive the mask.
const oxplatform::ShapeLayer* ShapeMask(const oxplatform::View& view) {
  return dynamic_cast<const oxplatform::ShapeLayer*>(view.layer().mask().get());
}

}  // namespace

bool HasShapeMask(const oxplatform::View& view) { return ShapeMask(view) != nullptr; }

bool PointWithinShapeMask(const oxplatform::View& view, oxplatform::Point point) {
  const oxplatform::ShapeLayer* mask = ShapeMask(view);
  // A view without a shape mask takes points everywhere.
  if (!mask) return true;
  const oxplatform::Rect frame = view.frame();
  const oxplatform::Point bottomMiddle{frame.width / 2, frame.height};
  // The scaling keeps the bottom middle in place. In a frame of 200 by 100 with a mask of radius
  // 100, the radius becomes 80: (100, 30) is inside, (100, 10) is not.
  return mask->path().scaled(0.8, bottomMiddle).containsPoint(point, true);
}

void HalfCircleView::layoutSubviews() {
  View::layoutSubviews();
  setBackgroundColor(oxplatform::MakeColor(0, 0, 0, 0));
  const oxplatform::Rect own = frame();
  const oxplatform::Point c{own.width / 2, own.height};
  const double h = own.height;
  // Each line arc is slightly larger than the arc filled over it, which leaves a white rim. At a
  // height of 100 the radii are 100 and 98 outside, 50 and 48 inside.
  bezierOuterLineArc_ = HalfDisc(c, h);
  bezierOuterArc_ = HalfDisc(c, 0.98 * h);
  bezierInnerLineArc_ = HalfDisc(c, 0.5 * h);
  bezierInnerArc_ = HalfDisc(c, 0.48 * h);
  compressedSize_ = h;
  layer().setMasksToBounds(true);
  auto mask = std::make_shared<oxplatform::ShapeLayer>();
  mask->setFrame(bounds());
  // Collapsed, the mask shows only the inner disc, and touches shrink with it.
  mask->setPath(expanded_ ? bezierOuterLineArc_ : bezierInnerLineArc_);
  layer().setMask(mask);
  setNeedsDisplay();
}

void HalfCircleView::drawRect(oxplatform::Rect) {
  oxplatform::GraphicsContext* context = oxplatform::CurrentGraphicsContext();
  if (!context) return;
  const auto fill = [context](const oxplatform::Path& path, oxplatform::ColorRef color, oxplatform::BlendMode mode) {
    context->setBlendMode(mode);
    context->setFillColor(std::move(color));
    context->addPath(path);
    context->fillPath();
  };
  const oxplatform::ColorRef white = oxplatform::MakeColor(1, 1, 1, 1);
  if (expanded_) {
    fill(bezierOuterLineArc_, white, oxplatform::BlendMode::Normal);
    // Copy replaces the white below instead of blending with it, so the disc stays see-through at
    // 0.75; normal blending would give an opaque grey.
    fill(bezierOuterArc_, oxplatform::MakeColor(0, 0, 0, 0.75), oxplatform::BlendMode::Copy);
  }
  // The inner disc comes last because it lies on top of the outer one.
  fill(bezierInnerLineArc_, white, oxplatform::BlendMode::Normal);
  fill(bezierInnerArc_, oxplatform::MakeColor(0, 0, 0, 1), oxplatform::BlendMode::Normal);
}

std::shared_ptr<oxplatform::View> HalfCircleView::hitTest(oxplatform::Point point, const void* event) {
  // Null lets the touch pass on to whatever lies behind the corners.
  if (HasShapeMask(*this) && !PointWithinShapeMask(*this, point)) return nullptr;
  return View::hitTest(point, event);
}

}  // namespace oxgui
