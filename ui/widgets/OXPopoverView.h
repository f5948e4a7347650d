#pragma once
// The interface library's popover bubble: a white rounded view with a grey
// outline and a shadow, an arrow on its left (arrow direction 1) or right
// (2) side pointing at the source rectangle (none: 0), and a content view
// pinned inside it with margins of 1, 11 on the arrow's side (priority 998
// each), rounded by 7. Main thread only.

#include <memory>
#include <vector>

#include "platform/Geometry.h"
#include "platform/ui/View.h"

namespace oxplatform {
class LayoutConstraint;
}

namespace oxgui {

class OXPopoverView : public oxplatform::View {
 public:
  static constexpr double kMargin = 1;
  static constexpr double kArrowMargin = 11;
  static constexpr float kMarginPriority = 998;

  explicit OXPopoverView(oxplatform::Rect frame = {});

  // What the bubble adds around its content (14, 4).
  static oxplatform::Size getSizeInsets() { return {14, 4}; }

  std::shared_ptr<oxplatform::View> contentView() const { return m_contentView; }
  // The previous content and its constraints go; the arrow goes back to 0.
  void setContentView(const std::shared_ptr<oxplatform::View>& view);
  unsigned arrowDirection() const { return m_arrowDirection; }
  // The margin on the old arrow's side goes back to 1, the new side's becomes 11.
  void setArrowDirection(unsigned direction);
  // The source rectangle in the superview's coordinates.
  oxplatform::Rect pointToRenderFrom() const { return m_pointToRenderFrom; }
  void setPointToRenderFrom(oxplatform::Rect rect) { m_pointToRenderFrom = rect; }

  // The content view's constraints: the first the horizontal pair (leading,
  // trailing), the second the vertical pair.
  const std::vector<std::shared_ptr<oxplatform::LayoutConstraint>>& verticalConstraints() const {
    return m_verticalConstraints;
  }
  const std::vector<std::shared_ptr<oxplatform::LayoutConstraint>>& horizontalConstraints() const {
    return m_horizontalConstraints;
  }

  // The platform's, then a redraw.
  void layoutIfNeeded() override;
  // The bubble: the shadow's outline, then the outline with the arrow filled
  // white and stroked grey.
  void drawRect(oxplatform::Rect rect) override;

 private:
  std::vector<std::shared_ptr<oxplatform::LayoutConstraint>> m_verticalConstraints;
  std::vector<std::shared_ptr<oxplatform::LayoutConstraint>> m_horizontalConstraints;
  unsigned m_arrowDirection = 0;
  std::shared_ptr<oxplatform::View> m_contentView;
  oxplatform::Rect m_pointToRenderFrom;
};

}  // namespace oxgui
