#pragma once
// A background of a two-colour gradient from the left edge (color0) to the
// right edge (color1), in a gradient layer that follows the view's bounds;
// a colour that is not set is left out. The view masks to its bounds.

#include <memory>

#include "platform/GradientLayer.h"
#include "platform/ui/View.h"

namespace oxgui {

class OXGradientView : public oxplatform::View {
 public:
  explicit OXGradientView(oxplatform::Rect frame = {});

  oxplatform::ColorRef color0() const { return m_color0; }
  void setColor0(oxplatform::ColorRef color);
  oxplatform::ColorRef color1() const { return m_color1; }
  void setColor1(oxplatform::ColorRef color);
  const std::shared_ptr<oxplatform::GradientLayer>& gradientLayer() const { return m_gradientLayer; }

  void layoutSubviews() override;
  // For the design-time preview: blue and black where no colour is set.
  void prepareForInterfaceBuilder();

 private:
  void setupGradients();
  void updateGradient();

  oxplatform::ColorRef m_color0;
  oxplatform::ColorRef m_color1;
  std::shared_ptr<oxplatform::GradientLayer> m_gradientLayer;
};

}  // namespace oxgui
