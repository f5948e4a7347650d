#pragma once
// A half-disc control anchored at the middle C of its frame's bottom edge,
// compressed (only the inner half-disc, radius h / 2, shows) or expanded
// (the whole, radius h). A touch passes through unless it lies within 80 %
// of the shown half-disc (its mask's path scaled by 0.8 about C).

#include <memory>

#include "platform/GraphicsContext.h"
#include "platform/ui/View.h"

namespace oxgui {

class HalfCircleView : public oxplatform::View {
 public:
  using View::View;

  bool expanded() const { return expanded_; }
  void setExpanded(bool expanded) { expanded_ = expanded; }
  double compressedSize() const { return compressedSize_; }
  void setCompressedSize(double size) { compressedSize_ = size; }

  const oxplatform::Path& bezierOuterLineArc() const { return bezierOuterLineArc_; }
  const oxplatform::Path& bezierOuterArc() const { return bezierOuterArc_; }
  const oxplatform::Path& bezierInnerLineArc() const { return bezierInnerLineArc_; }
  const oxplatform::Path& bezierInnerArc() const { return bezierInnerArc_; }

  void layoutSubviews() override;
  void drawRect(oxplatform::Rect rect) override;
  std::shared_ptr<oxplatform::View> hitTest(oxplatform::Point point, const void* event) override;

 private:
  bool expanded_ = false;
  double compressedSize_ = 0;
  oxplatform::Path bezierOuterLineArc_;
  oxplatform::Path bezierOuterArc_;
  oxplatform::Path bezierInnerLineArc_;
  oxplatform::Path bezierInnerArc_;
};

// Whether the point lies within 80 % of the view's shape-layer mask (its
// path scaled by 0.8 about the middle of the view's bottom edge, even-odd);
// true when the view's layer has no shape-layer mask.
bool PointWithinShapeMask(const oxplatform::View& view, oxplatform::Point point);
bool HasShapeMask(const oxplatform::View& view);

}  // namespace oxgui
