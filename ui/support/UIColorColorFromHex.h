#pragma once
// Colours from hexadecimal text: exactly six characters, no prefix; the pairs
// are red, green and blue (each of 255), opaque. A pair that is no
// hexadecimal number counts as 0 (as far as its leading digits go); any other
// length gives none.

#include <string_view>

#include "platform/Layer.h"

namespace oxgui {

class UIColorColorFromHex {
 public:
  static oxplatform::ColorRef colorWithHexString(std::string_view text);
};

}  // namespace oxgui
