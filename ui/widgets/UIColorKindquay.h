#pragma once
// The application's grey.

#include "platform/Layer.h"

namespace oxgui {

class UIColorKindquay {
 public:
  // Red, green and blue 70 of 255, opaque.
  static oxplatform::ColorRef KQGrayColor();
};

}  // namespace oxgui
