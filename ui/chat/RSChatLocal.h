#pragma once
// A label on the partner's bubble ("chat_local.png", stretched): the bubble
// over the whole label, the text inside it. Available to interface files; no
// code of the application makes one.

#include "platform/ui/Label.h"

namespace oxgui {

class RSChatLocal : public oxplatform::Label {
 public:
  explicit RSChatLocal(oxplatform::Rect frame = {});

  const oxplatform::ImageRef& bgImage() const { return m_bgImage; }
  // The bubble over the rectangle, the text in (x + 10, y + 10, width - 15, height - 35).
  void drawRect(oxplatform::Rect rect) override;

 private:
  oxplatform::ImageRef m_bgImage;
};

}  // namespace oxgui
