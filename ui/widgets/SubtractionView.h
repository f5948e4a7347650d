#pragma once
// An overlay with holes: the view's layer is masked by a shape layer that
// fills its bounds with every subtracted shape appended under the even-odd
// rule, so the view shows everywhere except inside the shapes (and where
// two shapes overlap, again). The mask is re-applied when the shapes change
// and on layout; it keeps the frame it got when the view was made.

#include <memory>
#include <vector>

#include "platform/GraphicsContext.h"
#include "platform/ui/View.h"

namespace oxgui {

class CustomShapeLayer;

// A shape subtracted from a subtraction view.
class SubtractionPath {
 public:
  virtual ~SubtractionPath() = default;
  virtual const oxplatform::Path& path() = 0;
};

class SubtractionView : public oxplatform::View {
 public:
  explicit SubtractionView(oxplatform::Rect frame = {});

  const std::vector<std::shared_ptr<SubtractionPath>>& subtractedPaths() const { return subtractedPaths_; }
  void addSubstractionPath(const std::shared_ptr<SubtractionPath>& path);
  void clearSubtractionPaths();
  void applySubstractedPaths();
  void layoutSubviews() override;

  const std::shared_ptr<CustomShapeLayer>& maskLayer() const { return maskLayer_; }

 private:
  void initializeInternal();

  std::vector<std::shared_ptr<SubtractionPath>> subtractedPaths_;
  std::shared_ptr<CustomShapeLayer> maskLayer_;
};

}  // namespace oxgui
