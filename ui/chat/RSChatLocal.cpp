/*
 * Draws a label as a stretched bubble image with its text on top; the image is prepared once in
 * the constructor.
 */
#include "ui/chat/RSChatLocal.h"

#include "platform/ui/Drawing.h"

namespace oxgui {

RSChatLocal::RSChatLocal(oxplatform::Rect frame) : Label(frame) {
  if (const oxplatform::ImageRef image = oxplatform::Image::imageNamed("chat_local.png")) {
    m_bgImage = image->stretchableImageWithLeftCapWidth(40, 5);
  }
}

void RSChatLocal::drawRect(oxplatform::Rect rect) {
  oxplatform::DrawImageInRect(m_bgImage, rect);
  // Drawn after the image, which would otherwise cover it. A 200 by 80 rectangle leaves 185 by 45
  // for the text.
  oxplatform::DrawTextInRect(text(), {rect.x + 10, rect.y + 10, rect.width - 15, rect.height - 35},
                             oxplatform::TextAttributes{font(), textColor(), textAlignment()});
}

}  // namespace oxgui
