#pragma once
// A label of white text in "HelveticaNeue-Light" of 17 points.

#include "platform/ui/Label.h"

namespace oxgui {

class NoteLabel : public oxplatform::Label {
 public:
  explicit NoteLabel(oxplatform::Rect frame = {});
};

}  // namespace oxgui
