#pragma once
// The screens' small additions to the platform's classes: storyboards chosen
// by device, the height of the bars above content, a label's font fitted to
// a rectangle, and the application's grey.

#include <memory>
#include <string>

#include "platform/Application.h"
#include "platform/Bundle.h"
#include "platform/ui/Label.h"
#include "platform/ui/Storyboard.h"

namespace oxgui {

class UIStoryboardAdaptive {
 public:
  // The storyboard name + "_iPad" on a tablet, name + "_iPhone" on a phone,
  // the name itself elsewhere; null when it is not registered.
  static std::shared_ptr<oxplatform::Storyboard> adaptiveStoryboardWithName(
      const std::string& name, const std::shared_ptr<oxplatform::Bundle>& bundle = nullptr);
};

class UINavigationBarInsets {
 public:
  // Top: the navigation bar (44; 32 on a phone in landscape unless its screen
  // is 414 points high there) plus 20 for a shown status bar; 0 on a system
  // below 7.0. The other sides 0.
  static oxplatform::EdgeInsets getInsetsForNavigationAndStatusBar(oxplatform::InterfaceOrientation orientation);
};

class UILabelFontThatFit {
 public:
  // The largest size from max down to min whose text (in the label's font
  // family, wrapped at the label's width) fits the rectangle's height, else
  // min; the label then takes the system font of that size.
  static void setFontThatFitsWithMin(oxplatform::Label& label, double minimum, double maximum, oxplatform::Rect rect);
};

class UIColorKindquay {
 public:
  // Red, green and blue 70 of 255, opaque.
  static oxplatform::ColorRef KQGrayColor();
};

}  // namespace oxgui
