/*
 * Draws the bubble's tail as one shape layer made in the constructor. The setters change its
 * shape, and layout places it from the current size and side. Tail width and height start at 0, so
 * no tail shows until both are set.
 */
#include "ui/widgets/OXConversationBubbleView.h"

namespace oxgui {

OXConversationBubbleView::OXConversationBubbleView(oxplatform::Rect frame, oxplatform::ColorRef backgroundColor)
    : View(frame) {
  // Must come before setupLayers, which copies the background colour into the tail's fill.
  if (backgroundColor) setBackgroundColor(std::move(backgroundColor));
  setupLayers();
}

void OXConversationBubbleView::setupLayers() {
  layer().setMasksToBounds(false);
  m_tail = std::make_shared<oxplatform::ShapeLayer>();
  m_tail->setBackgroundColor(nullptr);
  m_tail->setFillColor(backgroundColor());
  layer().addSublayer(m_tail);
}

// Builds the triangle in the tail layer's own coordinates, y growing downwards. With width 20 and
// height 10 the left tail is (0,10), (20,0), (20,10).
void OXConversationBubbleView::setupPaths() {
  const double w = m_tailWidth;
  const double h = m_tailHeight;
  oxplatform::Path path;
  if (m_isAtLeft) {
    // The vertical side at the right joins the bubble; the tip points down and out to the left.
    path.moveTo({0, h});
    path.addLineTo({w, 0});
    path.addLineTo({w, h});
  } else {
    path.moveTo({0, 0});
    path.addLineTo({w, h});
    path.addLineTo({0, h});
  }
  path.closeSubpath();
  m_tail->setPath(std::move(path));
}

void OXConversationBubbleView::setIsAtLeft(bool atLeft) {
  m_isAtLeft = atLeft;
  setupPaths();
}

void OXConversationBubbleView::setTailWidth(std::int32_t width) {
  m_tailWidth = width;
  setupPaths();
}

void OXConversationBubbleView::setTailHeight(std::int32_t height) {
  m_tailHeight = height;
  setupPaths();
}

void OXConversationBubbleView::layoutSubviews() {
  View::layoutSubviews();
  const oxplatform::Rect own = bounds();
  const double w = m_tailWidth;
  const double h = m_tailHeight;
  // In a bubble 100 wide, a tail 20 wide spans -18 to 2 on the left or 98 to 118 on the right; the
  // overlap of 2 joins it to the bubble.
  const double x = m_isAtLeft ? -0.9 * w : own.width - 0.1 * w;
  m_tail->setFrame({x, own.height - h, w, h});
}

}  // namespace oxgui
