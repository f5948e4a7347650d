#pragma once
// The bubble behind a chat message: a view whose tail, a triangle in a shape
// layer filled with the bubble's background colour (as it was when the view
// was made), sticks out at its bottom edge, on the left for the partner's
// messages and on the right for the user's. The view does not clip, so the
// tail shows outside it.

#include <cstdint>
#include <memory>

#include "platform/ShapeLayer.h"
#include "platform/ui/View.h"

namespace oxgui {

class OXConversationBubbleView : public oxplatform::View {
 public:
  // A storyboard's view comes with its background colour already set.
  explicit OXConversationBubbleView(oxplatform::Rect frame = {}, oxplatform::ColorRef backgroundColor = nullptr);

  const std::shared_ptr<oxplatform::ShapeLayer>& tail() const { return m_tail; }
  bool isAtLeft() const { return m_isAtLeft; }
  // Each setter rebuilds the tail's path at once; its frame follows at the
  // next layout.
  void setIsAtLeft(bool atLeft);
  std::int32_t tailWidth() const { return m_tailWidth; }
  void setTailWidth(std::int32_t width);
  std::int32_t tailHeight() const { return m_tailHeight; }
  void setTailHeight(std::int32_t height);

  // The tail at the bottom edge: nine tenths of its width outside the bubble.
  void layoutSubviews() override;

 private:
  void setupLayers();
  void setupPaths();

  std::shared_ptr<oxplatform::ShapeLayer> m_tail;
  bool m_isAtLeft = false;
  std::int32_t m_tailWidth = 0;
  std::int32_t m_tailHeight = 0;
};

}  // namespace oxgui
