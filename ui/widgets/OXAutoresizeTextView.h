#pragma once
// A text view whose intrinsic size is its content size, so that a layout
// grows and shrinks it with its text; made taller than its content, it shows
// its text from the top.

#include "platform/ui/TextView.h"

namespace oxgui {

class OXAutoresizeTextView : public oxplatform::TextView {
 public:
  using TextView::TextView;

  oxplatform::Size intrinsicContentSize() const override;
  // A new height (by more than the float epsilon) invalidates the intrinsic size.
  void setContentSize(oxplatform::Size size) override;
  // A new height at least as high as the content scrolls back to the top.
  void setBounds(oxplatform::Rect bounds) override;
};

}  // namespace oxgui
