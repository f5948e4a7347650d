#pragma once
// A label's font fitted to a rectangle.

#include "platform/ui/Label.h"

namespace oxgui {

class UILabelFontThatFit {
 public:
  // The largest size from max down to min whose text (in the label's font
  // family, wrapped at the label's width) fits the rectangle's height, else
  // min; the label then takes the system font of that size.
  static void setFontThatFitsWithMin(oxplatform::Label& label, double minimum, double maximum, oxplatform::Rect rect);
};

}  // namespace oxgui
