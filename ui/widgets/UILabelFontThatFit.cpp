/*
 * Fits a label's font by trying sizes downward and measuring the wrapped text at each.
 */
#include "ui/widgets/UILabelFontThatFit.h"

namespace oxgui {

void UILabelFontThatFit::setFontThatFitsWithMin(oxplatform::Label& label, double minimum, double maximum,
                                                oxplatform::Rect rect) {
  double chosen = minimum;
  const oxplatform::FontRef current = label.font();
  // The first fit ends the search. With 20 down to 10 and a text that fits from 14 on, seven sizes
  // are measured; if none fits, the minimum stands.
  for (double size = maximum; size >= minimum; size -= 1) {
    const oxplatform::Size measured = current->fontWithSize(size)->boundingSizeOfText(label.text(), label.frame().width);
    if (measured.height <= rect.height) {
      chosen = size;
      break;
    }
  }
  label.setFont(oxplatform::Font::systemFontOfSize(chosen));
}

}  // namespace oxgui
