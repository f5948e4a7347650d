/*
 * Draws the badge by hand from two stretchable images and two texts. Changing the ID or the font
 * sizes asks for a redraw, and drawRect then places both texts by their measured sizes.
 */
#include "ui/screens/RSIDLabel.h"

#include "core/runtime/NSStringTranslation.h"

namespace oxgui {

RSIDLabel::RSIDLabel(oxplatform::Rect frame) : View(frame) {
  if (const auto image = oxplatform::Image::imageNamed("id.png")) {
    m_backgroundImage = image->stretchableImageWithLeftCapWidth(5, 5);
  }
  if (const auto image = oxplatform::Image::imageNamed("idBadge.png")) {
    m_idHintBadge = image->stretchableImageWithLeftCapWidth(5, 0);
  }
  setFontSizeOfLabel(20, 20);
}

oxplatform::PlatformStringRef RSIDLabel::initBadgeString() const { return oxhelper::TLN("IDS_KQ_MAIN_ID"); }

oxplatform::PlatformStringRef RSIDLabel::badgeString() const {
  // A flag rather than a null check, so a null caption also counts as set and is not fetched
  // again.
  if (!m_badgeStringSet) {
    m_badgeString = initBadgeString();
    m_badgeStringSet = true;
  }
  return m_badgeString;
}

// Stores the caption without a redraw; setIdBadgeString adds one.
void RSIDLabel::setBadgeString(oxplatform::PlatformStringRef text) {
  m_badgeString = std::move(text);
  m_badgeStringSet = true;
}

void RSIDLabel::setIdString(oxplatform::PlatformStringRef text) {
  m_idString = std::move(text);
  setNeedsDisplay();
}

void RSIDLabel::setIdBadgeString(oxplatform::PlatformStringRef text) {
  setBadgeString(std::move(text));
  setNeedsDisplay();
}

void RSIDLabel::setFontSizeOfLabel(double badgeSize, double idSize) {
  m_fontSizeOfBadgeText = badgeSize;
  m_fontSizeOfID = idSize;
  setNeedsDisplay();
}

void RSIDLabel::drawRect(oxplatform::Rect rect) {
  const oxplatform::PlatformStringRef badgeText = badgeString();
  const double height = rect.height;
  oxplatform::DrawImageInRect(m_backgroundImage, rect);

  oxplatform::TextAttributes badge;
  badge.font = oxplatform::Font::systemFontOfSize(m_fontSizeOfBadgeText);
  badge.color = oxplatform::WhiteColor();
  const oxplatform::Size badgeSize = oxplatform::SizeOfText(badgeText, badge);
  // The image is 20 wider than the caption. At height 50 it is 42 high, and a caption 24 high
  // starts at (50 - 8 - 24) / 2 + 4 = 13.
  oxplatform::DrawImageInRect(m_idHintBadge, {rect.x + 4, rect.y + 4, badgeSize.width + 20, height - 8});
  oxplatform::DrawTextInRect(badgeText,
                             {rect.x + 7, (height - 8 - badgeSize.height) / 2 + 4, badgeSize.width, badgeSize.height},
                             badge);

  oxplatform::TextAttributes id;
  id.font = oxplatform::Font::boldSystemFontOfSize(m_fontSizeOfID);
  id.color = oxplatform::ColorWithRGB255(5, 100, 200);
  id.alignment = oxplatform::TextAlignment::Right;
  const oxplatform::Size idSize = oxplatform::SizeOfText(m_idString, id);
  // Leaves 8 points on the right: at width 280, an ID 120 wide runs from 152 to 272.
  oxplatform::DrawTextInRect(m_idString,
                             {rect.width - idSize.width - 8, (height - 8 - idSize.height) / 2 + 4, idSize.width, idSize.height},
                             id);
}

}  // namespace oxgui
