/*
 * Keeps one gradient layer in step with two optional colours. The constructor makes the layer, so
 * the setters and layout can use it without a null check; a colour change rebuilds the whole
 * colour list, and layout resizes the layer.
 */
#include "ui/widgets/OXGradientView.h"

#include <vector>

#include "platform/ui/Drawing.h"

namespace oxgui {

OXGradientView::OXGradientView(oxplatform::Rect frame) : View(frame) { setupGradients(); }

void OXGradientView::setupGradients() {
  m_gradientLayer = std::make_shared<oxplatform::GradientLayer>();
  m_gradientLayer->setFrame(bounds());
  m_gradientLayer->setStartPoint({0, 0.5});
  m_gradientLayer->setEndPoint({1, 0.5});
  layer().addSublayer(m_gradientLayer);
  layer().setMasksToBounds(true);
}

void OXGradientView::layoutSubviews() {
  View::layoutSubviews();
  // A sublayer does not resize with the view by itself, so its frame is set again on each layout.
  m_gradientLayer->setFrame(bounds());
}

void OXGradientView::setColor0(oxplatform::ColorRef color) {
  m_color0 = std::move(color);
  updateGradient();
}

void OXGradientView::setColor1(oxplatform::ColorRef color) {
  m_color1 = std::move(color);
  updateGradient();
}

// Builds two parallel lists, one location for each colour. With only color1 set they hold that
// colour and 1.0; with neither set both are empty.
void OXGradientView::updateGradient() {
  std::vector<oxplatform::ColorRef> colors;
  std::vector<double> locations;
  if (m_color0) {
    colors.push_back(m_color0);
    locations.push_back(0.0);
  }
  if (m_color1) {
    colors.push_back(m_color1);
    locations.push_back(1.0);
  }
  m_gradientLayer->setColors(std::move(colors));
  m_gradientLayer->setLocations(std::move(locations));
  setNeedsLayout();
}

void OXGradientView::prepareForInterfaceBuilder() {
  // The fields are written directly so that the gradient is rebuilt once, after both defaults are
  // in place.
  if (!m_color0) m_color0 = oxplatform::MakeColor(0, 0, 1, 1);
  if (!m_color1) m_color1 = oxplatform::BlackColor();
  updateGradient();
}

}  // namespace oxgui
