/*
 * Computes one rectangle for both shown and edited text, and builds the square action button that
 * narrows it.
 */
#include "ui/widgets/OXTextFieldBase.h"

namespace oxgui {

OXTextFieldBase::OXTextFieldBase(oxplatform::Rect frame, oxplatform::ImageRef background) : LocalizedTextField(frame) {
  setBackground(std::move(background));
}

oxplatform::Rect OXTextFieldBase::rectForBounds(oxplatform::Rect bounds) const {
  oxplatform::Rect rect{bounds.x + 10, bounds.y, bounds.width - 20, bounds.height};
  // Room is kept as soon as the button exists, shown or not. With bounds 200 wide, an image 30
  // wide and a space of 5, the width is 200 - 20 - 35 = 145.
  if (m_rightActionButton) {
    rect.width -= (m_buttonImage ? m_buttonImage->size().width : 0) + spaceBetweenTextAndButton();
  }
  return rect;
}

oxplatform::Rect OXTextFieldBase::textRectForBounds(oxplatform::Rect bounds) const { return rectForBounds(bounds); }

oxplatform::Rect OXTextFieldBase::editingRectForBounds(oxplatform::Rect bounds) const {
  return rectForBounds(bounds);
}

void OXTextFieldBase::addRightActionButton(oxplatform::ImageRef image) {
  m_buttonImage = std::move(image);
  const oxplatform::Rect own = bounds();
  const double side = textRectForBounds(own).height;
  // In a field of 200 by 40 with all three subclass values 0, the button is 40 by 40 at x 160.
  auto button = std::make_shared<oxplatform::Button>(
      oxplatform::ButtonType::Custom, oxplatform::Rect{own.width - side - rightInsets(), topInsets(), side, side});
  button->setAutoresizingMask(oxplatform::AutoresizingMask::kFlexibleRightMargin);
  button->setImage(m_buttonImage, oxplatform::ControlState::kNormal);
  m_rightActionButton = button;
  setRightView(button);
  setRightViewMode(oxplatform::TextFieldViewMode::Never);
}

}  // namespace oxgui
