#pragma once
// A text view with a triangular pointer on its top edge towards another view
// (its point of reference, held weakly), drawn in a shape layer of the text
// view's background colour at each layout: nine tenths of the gap between
// the two views high and wide, its tip under the middle of the reference
// view. Without a reference view (or with one that is not above it) there
// is no pointer.

#include <memory>

#include "platform/ShapeLayer.h"
#include "platform/ui/TextView.h"

namespace oxgui {

class BLTCalloutTextView : public oxplatform::TextView {
 public:
  using TextView::TextView;

  std::shared_ptr<oxplatform::View> pointOfReference() const { return m_pointOfReference.lock(); }
  void setPointOfReference(const std::shared_ptr<oxplatform::View>& view) { m_pointOfReference = view; }
  // The pointer drawn by the last layout; null when there is none.
  const std::shared_ptr<oxplatform::ShapeLayer>& pointerLayer() const { return m_pointerLayer; }

  void layoutSubviews() override;

 private:
  std::weak_ptr<oxplatform::View> m_pointOfReference;
  std::shared_ptr<oxplatform::ShapeLayer> m_pointerLayer;
};

}  // namespace oxgui
