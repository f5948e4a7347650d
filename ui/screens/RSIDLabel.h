#pragma once
// The ID badge: a background image, a hint badge with the badge text ("ID")
// on its left, and the ID right-aligned in bold blue.

#include "platform/ui/Drawing.h"
#include "platform/ui/View.h"

namespace oxgui {

class RSIDLabel : public oxplatform::View {
 public:
  explicit RSIDLabel(oxplatform::Rect frame = {});

  // The badge text given by initBadgeString until one is set.
  oxplatform::PlatformStringRef badgeString() const;
  void setBadgeString(oxplatform::PlatformStringRef text);
  oxplatform::PlatformStringRef idString() const { return m_idString; }
  oxplatform::ImageRef backgroundImage() const { return m_backgroundImage; }
  void setBackgroundImage(oxplatform::ImageRef image) { m_backgroundImage = std::move(image); }
  oxplatform::ImageRef idHintBadge() const { return m_idHintBadge; }
  void setIdHintBadge(oxplatform::ImageRef image) { m_idHintBadge = std::move(image); }
  double fontSizeOfBadgeText() const { return m_fontSizeOfBadgeText; }
  void setFontSizeOfBadgeText(double size) { m_fontSizeOfBadgeText = size; }
  double fontSizeOfID() const { return m_fontSizeOfID; }
  void setFontSizeOfID(double size) { m_fontSizeOfID = size; }

  // These three redraw.
  void setIdString(oxplatform::PlatformStringRef text);
  void setIdBadgeString(oxplatform::PlatformStringRef text);
  void setFontSizeOfLabel(double badgeSize, double idSize);

  void drawRect(oxplatform::Rect rect) override;

 protected:
  // The badge text: the translation of "IDS_KQ_MAIN_ID".
  virtual oxplatform::PlatformStringRef initBadgeString() const;

 private:
  // Taken from initBadgeString on first use: a constructor cannot reach an override.
  mutable oxplatform::PlatformStringRef m_badgeString;
  mutable bool m_badgeStringSet = false;
  oxplatform::PlatformStringRef m_idString;
  oxplatform::ImageRef m_backgroundImage;
  oxplatform::ImageRef m_idHintBadge;
  double m_fontSizeOfBadgeText = 20;
  double m_fontSizeOfID = 20;
};

}  // namespace oxgui
