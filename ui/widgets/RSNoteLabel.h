#pragma once
// A label on a note background ("info.png", stretched behind it), its text
// drawn inside the text insets: top 5 on a tablet and 2 elsewhere, left 10,
// bottom 20, right 5.

#include "platform/ui/Label.h"

namespace oxgui {

class RSNoteLabel : public oxplatform::Label {
 public:
  explicit RSNoteLabel(oxplatform::Rect frame = {});

  oxplatform::EdgeInsets textInset() const { return m_textInset; }
  void setTextInset(oxplatform::EdgeInsets inset) { m_textInset = inset; }

  void drawRect(oxplatform::Rect rect) override;

 private:
  oxplatform::EdgeInsets m_textInset;
};

}  // namespace oxgui
