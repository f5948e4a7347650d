#pragma once
// Device IDs: up to ten digits grouped in threes from the right with a space
// (d ddd ddd ddd).
#include "ui/support/OXIDFormatterBase.h"

namespace oxgui {

class OXIDFormatter : public OXIDFormatterBase {
 public:
  OXIDFormatter();

  std::u16string separator() const override { return u" "; }
  size_t firstSeparatorIndex() const override { return 3; }
  size_t secondSeparatorIndex() const override { return 6; }
  size_t thirdSeparatorIndex() const override { return 9; }
  size_t maximumIDLength() const override { return 10; }
  std::u16string baseIDString() const override { return std::u16string(); }
};

}  // namespace oxgui
