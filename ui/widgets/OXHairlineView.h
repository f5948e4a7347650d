#pragma once
// A one-pixel outline: the view's background colour becomes the colour of
// its layer's border, one device pixel wide, moved half a point to the right
// so that a line on a point boundary falls on whole pixels; the background
// itself becomes clear. A storyboard gives the view its line colour as its
// background colour and calls awakeFromNib.

#include <memory>

#include "platform/ui/View.h"

namespace oxgui {

class OXHairlineView : public oxplatform::View {
 public:
  // As a storyboard makes it, before awakeFromNib.
  explicit OXHairlineView(oxplatform::Rect frame = {});
  // Made in code: the colour (when given) is the line's colour, set as the
  // background colour before the outline is made from it.
  static std::shared_ptr<OXHairlineView> initWithFrame(oxplatform::Rect frame, oxplatform::ColorRef color);

  void awakeFromNib();

 private:
  void MakeOutline();
};

}  // namespace oxgui
