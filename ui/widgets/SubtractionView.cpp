/*
 * Cuts holes into a view through a shape mask built from the bounds and a list of shapes. Adding,
 * clearing and layout all end in the same rebuild, which asks each shape for its path again, so a
 * shape that changes by itself needs a new call of applySubstractedPaths.
 */
#include "ui/widgets/SubtractionView.h"

#include "platform/Layer.h"
#include "platform/ShapeLayer.h"
#include "ui/widgets/CustomShapeLayer.h"

namespace oxgui {

SubtractionView::SubtractionView(oxplatform::Rect frame) : View(frame) { initializeInternal(); }

void SubtractionView::initializeInternal() {
  subtractedPaths_.clear();
  maskLayer_ = std::make_shared<CustomShapeLayer>();
  maskLayer_->setFrame(bounds());
  maskLayer_->setFillColor(oxplatform::MakeColor(0, 0, 0, 1));
  // A point in the bounds alone is enclosed once and filled, inside one shape twice and left out,
  // inside two shapes three times and filled again.
  maskLayer_->setFillRule(oxplatform::FillRule::EvenOdd);
  layer().setMasksToBounds(true);
  layer().setMask(maskLayer_);
  applySubstractedPaths();
}

void SubtractionView::addSubstractionPath(const std::shared_ptr<SubtractionPath>& path) {
  // The rebuild dereferences each entry unchecked, so null must not enter the list.
  if (!path) return;
  subtractedPaths_.push_back(path);
  applySubstractedPaths();
}

void SubtractionView::clearSubtractionPaths() {
  subtractedPaths_.clear();
  applySubstractedPaths();
}

void SubtractionView::applySubstractedPaths() {
  oxplatform::Path path;
  path.addRect(bounds());
  for (const auto& shape : subtractedPaths_) path.append(shape->path());
  maskLayer_->setPath(std::move(path));
}

void SubtractionView::layoutSubviews() {
  View::layoutSubviews();
  applySubstractedPaths();
}

}  // namespace oxgui
