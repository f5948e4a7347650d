/*
 * Sets up a resizing background image view and the text insets at construction; drawing then only
 * shrinks the rectangle given to the text.
 */
#include "ui/widgets/RSNoteLabel.h"

#include "core/settings/DeviceDescription.h"

namespace oxgui {

RSNoteLabel::RSNoteLabel(oxplatform::Rect frame) : Label(frame) {
  const oxplatform::ImageRef image = oxplatform::Image::imageNamed("info.png");
  auto background = std::make_shared<oxplatform::ImageView>(bounds());
  // The left 65 and top 5 points keep their size when the image stretches, so its artwork there
  // isn't distorted.
  if (image) background->setImage(image->stretchableImageWithLeftCapWidth(65, 5));
  background->setAutoresizingMask(oxplatform::AutoresizingMask::kFlexibleWidth |
                                  oxplatform::AutoresizingMask::kFlexibleHeight);
  addSubview(background);
  sendSubviewToBack(background);
  m_textInset = oxplatform::EdgeInsets{UIDeviceDeviceType::isIPad() ? 5.0 : 2.0, 10, 20, 5};
}

// With the phone insets, {0, 0, 200, 60} becomes {10, 2, 185, 38}.
void RSNoteLabel::drawRect(oxplatform::Rect rect) { drawTextInRect(oxplatform::InsetRect(rect, m_textInset)); }

}  // namespace oxgui
