/*
 * Sets the colour and font once, at construction; later setter calls can replace them.
 */
#include "ui/widgets/NoteLabel.h"

namespace oxgui {

NoteLabel::NoteLabel(oxplatform::Rect frame) : Label(frame) {
  setTextColor(oxplatform::WhiteColor());
  setFont(oxplatform::Font::fontWithName("HelveticaNeue-Light", 17));
}

}  // namespace oxgui
