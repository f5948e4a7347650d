/*
 * Pins one content view inside a bubble and draws that bubble, with an arrow aimed at a source
 * rectangle. setContentView makes the margin constraints, setArrowDirection widens the margin on
 * the arrow's side, and drawRect moves the bubble's edge inwards on that same side. They share the
 * arrow direction, which new content resets, so the direction has to be set after the content. A
 * new source rectangle takes effect at the next drawing.
 */
#include "ui/widgets/OXPopoverView.h"

#include <cmath>
#include <cstdio>
#include <map>
#include <string>

#include "platform/GraphicsContext.h"
#include "platform/ui/Drawing.h"
#include "platform/ui/LayoutConstraint.h"

namespace oxgui {

namespace {

constexpr double kPi = 3.14159265358979323846;

// A rectangle with corners rounded by the radius, clockwise from the top left.
oxplatform::Path RoundedRect(oxplatform::Rect r, double radius) {
  oxplatform::Path path;
  path.moveTo({r.x + radius, r.y});
  path.addLineTo({r.maxX() - radius, r.y});
  // Angles are measured with y growing downwards: -kPi / 2 points up and 0 points right, so this
  // quarter turn ends at {maxX, y + radius}, where the next edge starts.
  path.addArc({r.maxX() - radius, r.y + radius}, radius, -kPi / 2, 0, true);
  path.addLineTo({r.maxX(), r.maxY() - radius});
  path.addArc({r.maxX() - radius, r.maxY() - radius}, radius, 0, kPi / 2, true);
  path.addLineTo({r.x + radius, r.maxY()});
  path.addArc({r.x + radius, r.maxY() - radius}, radius, kPi / 2, kPi, true);
  path.addLineTo({r.x, r.y + radius});
  path.addArc({r.x + radius, r.y + radius}, radius, kPi, 3 * kPi / 2, true);
  path.closeSubpath();
  return path;
}

// The format with its two margins filled.
std::string Filled(const char* format, double first, double second) {
  char text[128];
  std::snprintf(text, sizeof text, format, first, second);
  return text;
}

}  // namespace

OXPopoverView::OXPopoverView(oxplatform::Rect frame) : View(frame) {
  layer().setShadowColor(oxplatform::ColorWithRGB255(69, 69, 69));
  layer().setShadowOffset({0, 0});
  layer().setShadowRadius(1);
  layer().setShadowOpacity(1);
  // The shadow reaches past the layer's bounds, and masking would cut it off.
  layer().setMasksToBounds(false);
}

void OXPopoverView::setContentView(const std::shared_ptr<oxplatform::View>& view) {
  if (m_contentView) {
    m_contentView->removeFromSuperview();
    removeConstraints(m_verticalConstraints);
    removeConstraints(m_horizontalConstraints);
    m_verticalConstraints.clear();
    m_horizontalConstraints.clear();
  }
  // The new constraints start with the plain margin on both sides. Without this reset, asking
  // again for the earlier direction would return early in setArrowDirection and leave the content
  // under the arrow.
  m_arrowDirection = 0;
  m_contentView = view;
  if (!view) return;
  view->layer().setCornerRadius(7);
  view->layer().setMasksToBounds(true);
  view->setTranslatesAutoresizingMaskIntoConstraints(false);
  addSubview(view);
  const std::map<std::string, std::shared_ptr<oxplatform::View>> views = {{"_contentView", view}};
  // Priority 998 is below required, so the margins can give way to a required constraint instead
  // of conflicting with it. The name in the format must match the key in views.
  m_verticalConstraints = oxplatform::LayoutConstraint::constraintsWithVisualFormat(
      Filled("H:|-(%f@998)-[_contentView]-(%f@998)-|", kMargin, kMargin), {}, views);
  m_horizontalConstraints = oxplatform::LayoutConstraint::constraintsWithVisualFormat(
      Filled("V:|-(%f@998)-[_contentView]-(%f@998)-|", kMargin, kMargin), {}, views);
  addConstraints(m_verticalConstraints);
  addConstraints(m_horizontalConstraints);
  bringSubviewToFront(view);
}

void OXPopoverView::setArrowDirection(unsigned direction) {
  if (direction == m_arrowDirection) return;
  // The horizontal pair: leading (the left arrow's side), trailing (the right's).
  const auto sideOf = [this](unsigned arrow) -> std::shared_ptr<oxplatform::LayoutConstraint> {
    if (m_verticalConstraints.size() != 2) return nullptr;
    if (arrow == 1) return m_verticalConstraints[0];
    if (arrow == 2) return m_verticalConstraints[1];
    return nullptr;
  };
  // The old side is restored before the new one is widened: going from 1 to 2 takes leading from
  // 11 to 1, then trailing from 1 to 11. Without content there is no pair, and just the direction
  // is stored.
  if (const auto old = sideOf(m_arrowDirection)) old->setConstant(kMargin);
  m_arrowDirection = direction;
  if (const auto now = sideOf(direction)) now->setConstant(kArrowMargin);
  setNeedsLayout();
}

void OXPopoverView::layoutIfNeeded() {
  View::layoutIfNeeded();
  // The bubble's outline depends on the view's size, so a layout asks for a new drawing.
  setNeedsDisplay();
}

void OXPopoverView::drawRect(oxplatform::Rect rect) {
  oxplatform::GraphicsContext* context = oxplatform::CurrentGraphicsContext();
  oxplatform::Rect source = m_pointToRenderFrom;
  if (const auto super = superview()) source = super->convertRectToView(m_pointToRenderFrom, this);
  source.y -= 1;
  const double middle = source.midY();

  // Half a point inwards puts the one point wide stroke on whole points. For a rect 314 wide at x
  // 0 with a left arrow, left is 10.5, the stroke covers 10 to 11 and the content starts at 11;
  // the arrow's tip is at 0.5.
  double top = rect.y + 0.5;
  double left = rect.x + 0.5;
  const double bottom = rect.y + rect.height - 0.5;
  double right = rect.x + rect.width - 0.5;
  if (m_arrowDirection == 1) {
    left += 10;
  } else if (m_arrowDirection == 2) {
    right -= 10;
  } else {
    top += 10;
  }

  oxplatform::Rect shadow = rect;
  if (m_arrowDirection == 1) {
    shadow.x += 10;
    shadow.width -= 10;
  } else if (m_arrowDirection == 2) {
    shadow.width -= 10;
  }
  // With a left arrow, a rect of {0, 0, 314, 44} gives {12, 3, 300, 42}: two points inside the
  // bubble's body at the sides, one point below the view at the bottom.
  shadow = {shadow.x + 2, shadow.y + 1 + 2, shadow.width - 4, shadow.height - 2};
  layer().setShadowPath(std::make_shared<const oxplatform::Path>(RoundedRect(shadow, 7)));

  const double radius = 8;
  oxplatform::Path bubble;
  bubble.moveTo({left + radius, top});
  bubble.addLineTo({right - radius, top});
  bubble.addArc({right - radius, top + radius}, radius, -kPi / 2, 0, true);
  if (m_arrowDirection == 2) {
    bubble.addLineTo({right, middle - 10});
    bubble.addLineTo({right + 10, middle});
    bubble.addLineTo({right, middle + 10});
  }
  bubble.addLineTo({right, bottom - radius});
  bubble.addArc({right - radius, bottom - radius}, radius, 0, kPi / 2, true);
  bubble.addLineTo({left + radius, bottom});
  bubble.addArc({left + radius, bottom - radius}, radius, kPi / 2, kPi, true);
  // The path runs clockwise and so climbs the left side, which is why the arrow's lower corner
  // comes first here and its upper one on the right side.
  if (m_arrowDirection == 1) {
    bubble.addLineTo({left, middle + 10});
    bubble.addLineTo({left - 10, middle});
    bubble.addLineTo({left, middle - 10});
  }
  bubble.addLineTo({left, top + radius});
  bubble.addArc({left + radius, top + radius}, radius, kPi, 3 * kPi / 2, true);
  bubble.closeSubpath();
  // The shadow path is set by now, even when there is no context to draw in.
  if (!context) return;
  context->setStrokeColor(oxplatform::ColorWithRGB255(234, 234, 234));
  context->setLineWidth(1);
  context->setFillColor(oxplatform::WhiteColor());
  context->addPath(bubble);
  context->fillPath();
  context->addPath(bubble);
  context->strokePath();
}

}  // namespace oxgui
