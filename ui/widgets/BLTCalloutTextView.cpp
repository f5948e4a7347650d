/*
 * Rebuilds the pointer from scratch at each layout: the old layer goes first, then a new one is
 * made if the reference view is still alive and lies above, and last the text view does its own
 * layout.
 */
#include "ui/widgets/BLTCalloutTextView.h"

namespace oxgui {

void BLTCalloutTextView::layoutSubviews() {
  if (m_pointerLayer) {
    m_pointerLayer->removeFromSuperlayer();
    m_pointerLayer.reset();
  }
  if (const std::shared_ptr<oxplatform::View> reference = m_pointOfReference.lock()) {
    const oxplatform::Rect r = reference->convertRectToView(reference->bounds(), nullptr);
    const oxplatform::Rect t = convertRectToView(bounds(), nullptr);
    // With the reference ending at y = 100 and this view starting at 200, s is 90: the triangle
    // spans 110 to 200 and leaves a gap of 10.
    const double s = (t.minY() - r.maxY()) * 0.9;
    if (s > 0) {
      // The tip, (middle of R, top of T), in this view's coordinates.
      const oxplatform::Point origin = convertRectToView({}, nullptr).origin();
      const oxplatform::Point tip{r.midX() - origin.x, t.minY() - origin.y};
      oxplatform::Path path;
      path.moveTo({0, s});
      path.addLineTo({s / 2, 0});
      path.addLineTo({s, s});
      path.closeSubpath();
      auto pointer = std::make_shared<oxplatform::ShapeLayer>();
      pointer->setPath(std::move(path));
      pointer->setBackgroundColor(nullptr);
      pointer->setFillColor(backgroundColor());
      pointer->setFrame({tip.x - s / 2, tip.y - s, s, s});
      // The pointer lies above the view's top edge and would be cut off by masking.
      layer().setMasksToBounds(false);
      layer().addSublayer(pointer);
      m_pointerLayer = std::move(pointer);
    }
  }
  TextView::layoutSubviews();
}

}  // namespace oxgui
